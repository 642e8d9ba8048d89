// The bytes of written and normalised files, pinned: the writer, the compression and the
// normalisation may get faster, but no output byte may change. The fingerprints were
// taken from the files these steps wrote before they were tuned for speed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "audio/CAudioFileSource.h"
#include "audio/CAudioWaveFile.h"
#include "convert/CPeakScanJob.h"
#include "convert/FileConversion.h"
#include "convert/OutputFormat.h"

using namespace trackmend;
using trackmend::test::TempDir;
using trackmend::test::readFile;
using trackmend::test::writeFile;

namespace {

std::uint64_t fingerprint(const std::vector<unsigned char>& bytes)
{
    std::uint64_t hash = 14695981039346656037ull;   // 64-bit FNV-1a
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    return hash;
}

// 7.3 s of two decaying tones with a tremolo and hiss, clicks that swing from -26000 to
// 26000 and a quiet tail: music-like parts, the largest steps (overshooting to full scale)
// and the smallest, and a gain above 100 for the normalisation. Integers only, so that
// every compiler makes the same samples.
std::vector<std::int16_t> musicLike()
{
    const std::size_t frames = 322000;
    std::vector<std::int16_t> pcm(frames * 2);
    // Two integer oscillators (x' = x - ky, y' = y + kx'), about 220 and 330 Hz, and a slow one.
    std::int64_t ax = 1 << 20, ay = 0, bx = 1 << 20, by = 0, tx = 1 << 20, ty = 0;
    const std::int64_t ka = 2055, kb = 3083, kt = 28;   // 2 pi f / 44100 in 1/65536
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < frames; ++i) {
        ax -= (ay * ka) >> 16; ay += (ax * ka) >> 16;
        bx -= (by * kb) >> 16; by += (bx * kb) >> 16;
        tx -= (ty * kt) >> 16; ty += (tx * kt) >> 16;
        const std::int64_t decay = 65536 - std::int64_t(i % 30870) * 2;    // 1 down to about 0.06
        const std::int64_t tremolo = 39322 + ((ty * 26214) >> 20);          // 0.6 +- 0.4
        noise = noise * 1664525u + 1013904223u;
        const std::int64_t hiss = std::int64_t(noise >> 16) % 301 - 150;
        std::int64_t left = ((((ax * 20000) >> 20) * decay >> 16) * tremolo >> 16) + hiss;
        std::int64_t right = (((bx * 15000) >> 20) * decay >> 16) - hiss;
        if (i > 280000) {
            left /= 500;
            right /= 1000;
        }
        if (i % 50000 < 6) {
            left = (i & 1) ? 26000 : -26000;
            right = (i & 2) ? -26000 : 26000;
        }
        pcm[2 * i] = static_cast<std::int16_t>(std::clamp<std::int64_t>(left, -32768, 32767));
        pcm[2 * i + 1] = static_cast<std::int16_t>(std::clamp<std::int64_t>(right, -32768, 32767));
    }
    return pcm;
}

// Writes the samples in pieces of uneven sizes, as the conversion's adapter hands them on;
// returns the peak the writer kept.
AudioPeak writeWave(const std::string& path, int option, const std::vector<std::int16_t>& pcm)
{
    CAudioWaveFile wave;
    auto format = BuildFormatBlock(option);
    wave.initWrite(path.c_str(), format.get());
    wave.TrackPeak();
    const auto* bytes = reinterpret_cast<const unsigned char*>(pcm.data());
    const std::size_t total = pcm.size() * 2;
    const std::size_t pieces[] = {32768, 4, 30000, 1, 65537, 8163};
    std::size_t at = 0;
    for (std::size_t k = 0; at < total; ++k) {
        const std::size_t n = std::min(pieces[k % 6], total - at);
        wave.Write(bytes + at, static_cast<long>(n));
        at += n;
    }
    wave.exitWrite();
    return wave.GetWrittenPeak().value_or(AudioPeak{});
}

// The peak scan a normalisation runs when it is not told the peak.
AudioPeak scanPeak(const std::string& path)
{
    CAudioFileSource source;
    source.Open(path.c_str());
    CPeakScanJob scan;
    scan.Prepare(&source, nullptr);
    scan.Run();
    scan.Close();
    return AudioPeak{scan.GetPeak(), scan.GetScannedBytes()};
}

}  // namespace

TEST(OutputBytes, WrittenAndNormalisedFilesKeepTheirBytes)
{
    TempDir dir;
    const std::vector<std::int16_t> pcm = musicLike();
    struct Case { int option; std::uint64_t written; std::uint64_t normalised; };
    const Case cases[] = {
        {0, 0xe9ace4eb8f19a25cull, 0x955e53c92ae6cad3ull},
        {1, 0xaa5c961665dba674ull, 0x5f0e199a8d2b44c3ull},   // with the "fact" chunk
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.option == 0 ? "pcm.wav" : "ima.wav");
        const AudioPeak kept = writeWave(path, c.option, pcm);
        EXPECT_EQ(fingerprint(readFile(path)), c.written) << "option " << c.option;
        // The peak kept while writing is the one the scan finds.
        const AudioPeak scanned = scanPeak(path);
        EXPECT_EQ(kept.peak, scanned.peak) << "option " << c.option;
        EXPECT_EQ(kept.bytes, scanned.bytes) << "option " << c.option;
        const std::string copy = dir.file(c.option == 0 ? "pcm-copy.wav" : "ima-copy.wav");
        writeFile(copy, readFile(path));
        ConversionSettings settings;
        settings.destination = dir.path();
        settings.option = c.option;
        FileConversion conversion(settings, ConversionHost{});
        ASSERT_TRUE(conversion.NormalizeFile(path, path)) << "option " << c.option;
        EXPECT_EQ(fingerprint(readFile(path)), c.normalised) << "option " << c.option;
        // Told the peak, the normalisation writes the same bytes without the scan.
        ASSERT_TRUE(conversion.NormalizeFile(copy, copy, kept)) << "option " << c.option;
        EXPECT_EQ(fingerprint(readFile(copy)), c.normalised) << "option " << c.option;
    }
}
