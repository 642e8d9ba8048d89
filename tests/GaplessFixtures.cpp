/*
 * Builds a cached set of noise recordings and their MP3 encodings, and offers the measuring tools
 * to compare decoded audio with its source. GaplessFixtures::get encodes into a private folder,
 * renames it into place, then lists the encodings that exist together with the facts of their
 * source. Tests can read samples with readWavePcm, pass them to bestLag or bestEndLag to see how
 * far the start or end has shifted, and use frameSpans to locate frames in the encoded bytes.
 */
#include "GaplessFixtures.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unistd.h>

#include "TestSupport.h"
#include "mpeg/MP3_Header.h"

namespace trackmend::test {

namespace {

struct Source {
    const char* name;
    int rate;
    int channels;
    long samples;
};

constexpr Source kSources[] = {
    {"s44.wav", 44100, 2, 100001}, {"m44.wav", 44100, 1, 90007}, {"s48.wav", 48000, 2, 100003},
    {"s22.wav", 22050, 2, 50021},  {"m24.wav", 24000, 1, 50023}, {"m16.wav", 16000, 1, 40009},
};

// `source` must equal a name in kSources, as get() joins the two tables by it; an entry without a
// match would be encoded but yield no case.
struct Encoding {
    const char* name;
    const char* source;
    const char* tool;    // "lame", "ffmpeg" or "shine"
    const char* options;
    bool trusted;
    bool header = true;
};

constexpr Encoding kEncodings[] = {
    {"lame-cbr.mp3", "s44.wav", "lame", "-b 128", true},
    {"lame-vbr.mp3", "s44.wav", "lame", "-V 2", true},
    {"lame-abr.mp3", "s44.wav", "lame", "--abr 160", true},
    {"lame-mono.mp3", "m44.wav", "lame", "-m m -b 96", true},
    {"lame-48.mp3", "s48.wav", "lame", "-b 192", true},
    {"lame-lsf22.mp3", "s22.wav", "lame", "-b 64", true},
    {"lame-lsf24m.mp3", "m24.wav", "lame", "-V 4", true},
    {"lame-lsf16m.mp3", "m16.wav", "lame", "-b 48", true},
    {"lame-notag.mp3", "m16.wav", "lame", "-b 32", false, false},
    {"ffmpeg-cbr.mp3", "s44.wav", "ffmpeg", "-c:a libmp3lame -b:a 128k", true},
    {"ffmpeg-vbr.mp3", "s44.wav", "ffmpeg", "-c:a libmp3lame -q:a 4", true},
    {"ffmpeg-48.mp3", "s48.wav", "ffmpeg", "-c:a libmp3lame -b:a 160k", true},
    {"shine.mp3", "s44.wav", "ffmpeg", "-c:a libshine -b:a 128k", false},
};

bool sh(const std::string& command)
{
    return runCommand(command + " >/dev/null 2>&1") == 0;
}

}  // namespace

const GaplessCase* GaplessFixtures::find(const std::string& name) const
{
    for (const auto& c : m_cases)
        if (c.name == name)
            return &c;
    return nullptr;
}

const GaplessFixtures* GaplessFixtures::get()
{
    static std::unique_ptr<GaplessFixtures> fixtures;
    static bool tried = false;
    // The outcome of the first call holds for the process: a later call returns the same set, or
    // null again, without another attempt.
    if (tried)
        return fixtures.get();
    tried = true;
    if (!haveProgram("lame") || !haveProgram("sox"))
        return nullptr;
    const std::string dir = std::string(TRACKMEND_BINARY_DIR) + "/test-fixtures-gapless-1";
    if (!std::filesystem::exists(dir + "/complete")) {
        // The process id keeps test programs that run at the same time out of each other's
        // half-made files.
        const std::string work = dir + ".tmp" + std::to_string(::getpid());
        std::filesystem::create_directories(work);
        bool ok = true;
        // Once a command fails, `ok` stays false and the && skips the remaining sox calls.
        for (const auto& s : kSources) {
            // Pink noise: its cross-correlation with a shifted copy has one sharp peak.
            ok = ok && sh("sox -R -r " + std::to_string(s.rate) + " -c " + std::to_string(s.channels) + " -n -b 16 " +
                          work + "/" + s.name + " synth " + std::to_string(s.samples) + "s pinknoise vol 0.4");
        }
        const bool ffmpeg = haveProgram("ffmpeg");
        for (const auto& e : kEncodings) {
            if (!ok)
                break;
            const std::string in = work + "/" + e.source;
            const std::string out = work + "/" + e.name;
            // A lame failure spoils the whole set, while a failed ffmpeg command is ignored and
            // its file simply gets no case further down.
            if (std::strcmp(e.tool, "lame") == 0)
                ok = sh(std::string("lame --quiet ") + e.options + " " + in + " " + out);
            else if (ffmpeg)
                sh("ffmpeg -nostdin -loglevel error -y -i " + in + " " + e.options + " " + out);  // libshine may be absent
        }
        if (ok) {
            // The marker is written last and moves with the folder, so its presence in `dir` means
            // that the steps before it were finished.
            writeFile(work + "/complete", {});
            std::error_code ec;
            // If another process has already put its full folder there, the rename fails and `ec`
            // swallows the error. The check for the marker below then accepts the other set, and
            // this one's work folder is removed.
            std::filesystem::rename(work, dir, ec);
        }
        std::error_code ec;
        std::filesystem::remove_all(work, ec);
        if (!std::filesystem::exists(dir + "/complete"))
            return nullptr;
    }
    fixtures = std::make_unique<GaplessFixtures>();
    fixtures->m_dir = dir;
    for (const auto& e : kEncodings) {
        // Looks at the files and not at what was just encoded, since the set may come from an
        // earlier process that had other programs installed.
        if (!std::filesystem::exists(dir + "/" + e.name))
            continue;
        for (const auto& s : kSources)
            if (std::strcmp(s.name, e.source) == 0)
                fixtures->m_cases.push_back({e.name, s.name, s.rate, s.channels, s.samples, e.trusted, e.header});
    }
    return fixtures.get();
}

std::vector<short> readWavePcm(const std::string& path)
{
    auto bytes = readFile(path);
    // The first chunk follows the 12 bytes of "RIFF", the size and "WAVE".
    std::size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        std::uint32_t size = static_cast<std::uint32_t>(bytes[pos + 4]) | static_cast<std::uint32_t>(bytes[pos + 5]) << 8 |
                             static_cast<std::uint32_t>(bytes[pos + 6]) << 16 |
                             static_cast<std::uint32_t>(bytes[pos + 7]) << 24;
        if (std::memcmp(bytes.data() + pos, "data", 4) == 0) {
            // A size field larger than the file is cut to the bytes present, and an odd last byte
            // is dropped: 7 bytes give 3 samples.
            std::size_t n = std::min<std::size_t>(size, bytes.size() - pos - 8) / 2;
            std::vector<short> pcm(n);
            std::memcpy(pcm.data(), bytes.data() + pos + 8, n * 2);
            return pcm;
        }
        // Chunks are padded to an even length that the size field leaves out, so a chunk of size 5
        // takes 8 + 5 + 1 = 14 bytes.
        pos += 8 + size + (size & 1);
    }
    return {};
}

// Tries each lag and keeps the one with the largest sum of products. A positive lag means `got` is
// late: with 100 extra samples in front, want[0] meets got[100] and the result is 100. The work
// grows with maxLag times window. `channels` must not be 0.
int bestLag(const std::vector<short>& want, const std::vector<short>& got, int channels, int maxLag, int window)
{
    const long wantFrames = static_cast<long>(want.size()) / channels;
    const long gotFrames = static_cast<long>(got.size()) / channels;
    int best = 0;
    double bestScore = -1e300;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double score = 0;
        for (long i = 0; i < window && i < wantFrames; ++i) {
            long j = i + lag;
            // Positions outside `got` add nothing to the sum, so a lag with little overlap tends
            // to score low.
            if (j < 0 || j >= gotFrames)
                continue;
            score += static_cast<double>(want[static_cast<std::size_t>(i * channels)]) *
                     got[static_cast<std::size_t>(j * channels)];
        }
        // On a tie the smallest lag stays; when either input is empty every score is 0 and the
        // result is -maxLag.
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

int bestEndLag(const std::vector<short>& want, const std::vector<short>& got, int channels, int maxLag, int window)
{
    auto tail = [&](const std::vector<short>& pcm) {
        // Keeps more than `window` samples so that shifted positions still find data, and the
        // whole input where it is shorter.
        const std::size_t n = std::min<std::size_t>(pcm.size(), static_cast<std::size_t>(window + 2 * maxLag) * channels);
        return std::vector<short>(pcm.end() - static_cast<std::ptrdiff_t>(n), pcm.end());
    };
    // Both tails end at their ends: the lag is measured from there.
    std::vector<short> a = tail(want);
    std::vector<short> b = tail(got);
    // With both tails reversed, their ends become starts and bestLag can do the search. The
    // direction flips too, hence the minus sign in the result: 5 extra samples at the end of `got`
    // give lag 5 here and -5 for the caller.
    std::reverse(a.begin(), a.end());
    std::reverse(b.begin(), b.end());
    // Reversed, interleaved channels swap places; channel 0 of the reversed data is the
    // last channel, the same in both.
    return -bestLag(a, b, channels, maxLag, window);
}

std::vector<std::pair<std::size_t, std::size_t>> frameSpans(const std::vector<unsigned char>& bytes)
{
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    std::size_t at = 0;
    if (bytes.size() >= 10 && std::memcmp(bytes.data(), "ID3", 3) == 0)
        at = 10 + (static_cast<std::size_t>(bytes[6]) << 21 | bytes[7] << 14 | bytes[8] << 7 | bytes[9]);
    // The walk ends at the first byte that is not 0xFF, such as the "T" of an ID3v1 tag after the
    // last frame.
    while (at + 4 <= bytes.size() && bytes[at] == 0xFF) {
        MP3_Header header;
        header.decode(static_cast<std::uint32_t>(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3]);
        const std::size_t length = static_cast<std::size_t>(header.framesize()) + 4;
        // A frame without a body would hardly move the walk on, and one that runs past the end of
        // the file is not listed.
        if (length <= 4 || at + length > bytes.size())
            break;
        spans.emplace_back(at, length);
        at += length;
    }
    return spans;
}

}  // namespace trackmend::test
