// trackmend-cli decode and info as a user runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "TestSupport.h"
#include "cli/CliRunner.h"
#include "mpeg/MpegFixtures.h"

namespace {

using namespace trackmend::test;
using trackmend::test::dec::decodeAll;
using trackmend::test::dec::makeLayer2File;

// Reads four bytes, lowest first, so 00 7D 00 00 gives 32000. There is no bounds check: the caller
// has to make sure that at + 4 does not exceed the size.
std::uint32_t le32(const std::vector<unsigned char>& b, std::size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Gives each test its own folder with a one second Layer II file, mono at 32 kHz and 96 kbit/s,
// together with the samples decodeAll gets from it as the reference.
class DecodeInfoCli : public testing::Test {
protected:
    void SetUp() override
    {
        auto made = makeLayer2File(m_dir.path(), "mono.mp2", 1.0, 32000, 1, 96);
        if (!made)
            GTEST_FAIL() << "sox and twolame are needed for these fixtures (scripts/setup installs the tools)";
        m_path = *made;
        m_pcm = decodeAll(m_path);
        // An empty reference would let the comparisons pass for a program that writes nothing.
        ASSERT_FALSE(m_pcm.empty());
    }
    TempDir m_dir;
    std::string m_path;
    std::vector<unsigned char> m_pcm;
};

TEST_F(DecodeInfoCli, DecodeWritesTheReadersBytes)
{
    std::string raw = m_dir.file("out.raw");
    CliResult result = runCli("decode " + quote(m_path) + " -o " + quote(raw));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readFile(raw), m_pcm);
    // With -o the samples go to the file alone; without it, as in the next run, they go to
    // standard output.
    EXPECT_TRUE(result.out.empty());

    result = runCli("decode " + quote(m_path));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(std::vector<unsigned char>(result.out.begin(), result.out.end()), m_pcm);
    // A stream without a header frame or encoder tag is the same with every frame kept.
    result = runCli("decode --no-gapless " + quote(m_path));
    EXPECT_EQ(std::vector<unsigned char>(result.out.begin(), result.out.end()), m_pcm);
}

TEST_F(DecodeInfoCli, WaveHeaderStatesTheTrueFormat)
{
    std::string wav = m_dir.file("out.wav");
    ASSERT_EQ(runCli("decode --wav " + quote(m_path) + " -o " + quote(wav)).status, 0);
    // The same request with the option after the path and no -o has to give identical bytes,
    // header sizes included.
    CliResult piped = runCli("decode " + quote(m_path) + " --wav");
    ASSERT_EQ(piped.status, 0);
    auto bytes = readFile(wav);
    EXPECT_EQ(std::vector<unsigned char>(piped.out.begin(), piped.out.end()), bytes);
    // Has to hold before the fixed offsets below are read and before the last memcmp runs over the
    // samples.
    ASSERT_EQ(bytes.size(), 44 + m_pcm.size());
    EXPECT_EQ(std::memcmp(bytes.data(), "RIFF", 4), 0);
    // The RIFF size leaves out its own first 8 bytes: 44 bytes of header less 8 is 36, plus the
    // samples.
    EXPECT_EQ(le32(bytes, 4), 36 + m_pcm.size());
    EXPECT_EQ(std::memcmp(bytes.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(le32(bytes, 16), 16u);
    EXPECT_EQ(bytes[20] | bytes[21] << 8, 1);          // PCM
    EXPECT_EQ(bytes[22] | bytes[23] << 8, 1);          // channels
    EXPECT_EQ(le32(bytes, 24), 32000u);                // rate
    // 32000 samples per second times one channel times two bytes.
    EXPECT_EQ(le32(bytes, 28), 64000u);                // bytes per second
    EXPECT_EQ(bytes[32] | bytes[33] << 8, 2);          // block align
    EXPECT_EQ(bytes[34] | bytes[35] << 8, 16);
    EXPECT_EQ(std::memcmp(bytes.data() + 36, "data", 4), 0);
    EXPECT_EQ(le32(bytes, 40), m_pcm.size());
    EXPECT_EQ(std::memcmp(bytes.data() + 44, m_pcm.data(), m_pcm.size()), 0);
}

TEST_F(DecodeInfoCli, TheOutputNeverTakesAnotherFilesPlace)
{
    // The input itself (also through a link or a hard link) is refused; a link to another
    // file is replaced, never followed; a write that fails (a file-size limit here) keeps
    // the earlier output as it was. No private file is left in any case.
    struct Case {
        const char* name;
        std::function<std::string(const TempDir&, const std::string&)> prepare;   // the -o path
        // Shell text run before the program. The limit of 8 means 8192 bytes, far less than a
        // second of this audio needs, and with XFSZ ignored the write fails with an error instead
        // of ending the program.
        std::string limit;
        int status;
        const char* error;
    } cases[] = {
        {"the input", [](const TempDir&, const std::string& in) { return in; }, "", 2, "is the file being decoded"},
        {"link to the input", [](const TempDir& d, const std::string& in) { std::filesystem::create_symlink(in, d.file("link.wav")); return d.file("link.wav"); }, "", 2, "is the file being decoded"},
        {"hard link to the input", [](const TempDir& d, const std::string& in) { std::filesystem::create_hard_link(in, d.file("hard.wav")); return d.file("hard.wav"); }, "", 2, "is the file being decoded"},
        {"link to another file", [](const TempDir& d, const std::string&) { std::filesystem::create_symlink(d.file("other"), d.file("link.wav")); return d.file("link.wav"); }, "", 0, ""},
        {"full disk over an earlier output", [](const TempDir& d, const std::string&) { writeFile(d.file("out.wav"), {'o', 'l', 'd'}); return d.file("out.wav"); }, "trap '' XFSZ; ulimit -f 8; ", 2, "File too large"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string in = dir.file("in.mp2");
        std::filesystem::copy_file(m_path, in);
        writeFile(dir.file("other"), {'x'});
        const std::string out = c.prepare(dir, in);
        // Read after prepare(), so it holds the earlier output where there is one. is_regular_file
        // follows links, so for a link this is the content of its target.
        const auto before = std::filesystem::is_regular_file(out) ? readFile(out) : std::vector<unsigned char>{};
        // Counts the entries with the obstacle already in place. Standard error goes to the
        // fixture's folder instead, so a changed count can only come from the program's own files.
        const auto entries = std::distance(std::filesystem::directory_iterator(dir.path()), {});
        std::string command = c.limit + "exec env LC_ALL=C " + quote(TRACKMEND_CLI_PATH) + " decode --wav " + quote(in) +
                              " -o " + quote(out) + " 2>" + quote(m_dir.file("err"));
        EXPECT_EQ(runCommand("bash -c " + quote(command)), c.status) << c.name;
        const std::string err = readText(m_dir.file("err"));
        EXPECT_NE(err.find(c.error), std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(readFile(in), readFile(m_path)) << c.name;
        EXPECT_EQ(readText(dir.file("other")), "x") << c.name;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), entries) << c.name;
        if (c.status == 0) {
            // A regular file must now stand where the link was; together with the unchanged "x"
            // this shows that the link was not followed.
            EXPECT_FALSE(std::filesystem::is_symlink(out)) << c.name;
            // Checks for a complete file: the 44 byte header and all samples of the reference.
            EXPECT_EQ(readFile(out).size(), 44 + m_pcm.size()) << c.name;
        } else if (!before.empty()) {
            EXPECT_EQ(readFile(out), before) << c.name;
        }
    }
}

TEST_F(DecodeInfoCli, AudioAfterALargeHoleIsStillAudio)
{
    // The sync search skips what cannot begin a header (runs of 0xFF, zeros) quickly and
    // never gives up before the end: the audio before and after a hole of megabytes decodes.
    const auto mp2 = readFile(m_path);
    // Sizes of the two parts of the hole, where 3 << 20 is 3145728 bytes. The last case puts the
    // zeros straight after the 0xFF bytes, so the search has to pass from one kind to the other.
    struct Case {
        const char* name;
        std::size_t ffBytes, zeroBytes;
    } cases[] = {{"0xFF", 3 << 20, 0}, {"zeros", 0, 3 << 20}, {"both", 1 << 20, 1 << 20}};
    for (const auto& c : cases) {
        std::vector<unsigned char> bytes(mp2);
        bytes.insert(bytes.end(), c.ffBytes, 0xFF);
        bytes.insert(bytes.end(), c.zeroBytes, 0x00);
        bytes.insert(bytes.end(), mp2.begin(), mp2.end());
        writeFile(m_dir.file("holed.mp2"), bytes);
        CliResult result = runCli("decode " + quote(m_dir.file("holed.mp2")));
        ASSERT_EQ(result.status, 0) << c.name << result.err;
        // Exactly twice the reference: both copies decode in full and the hole adds no samples.
        // The bytes are then compared for the first copy.
        ASSERT_EQ(result.out.size(), 2 * m_pcm.size()) << c.name;
        EXPECT_EQ(std::memcmp(result.out.data(), m_pcm.data(), m_pcm.size()), 0) << c.name;
    }
}

TEST_F(DecodeInfoCli, InfoLinesInOrder)
{
    std::string text = m_dir.file("text.mp3");
    // A run of the letter a contains no 0xFF byte, so no frame header can begin anywhere in it.
    writeFile(text, std::vector<unsigned char>(3000, 'a'));
    CliResult result = runCli("info " + quote(m_path) + " " + quote(text));
    // One unreadable file makes the status 1, yet the block of the good file is still printed
    // ahead of it.
    EXPECT_EQ(result.status, 1);
    // A Layer II frame has 1152 samples, which is 2304 bytes in 16-bit mono. At 32 kHz it lasts 36
    // ms, so 28 frames would be listed as 1008 ms.
    const std::size_t frames = m_pcm.size() / 2304;
    const std::string expected = "path: " + m_path +
                                 "\nlayer: II\nversion: MPEG-1\nbitrate: 96 kbit/s\nfrequency: 32 kHz\n"
                                 "mode: Single channel\nlength_ms: " +
                                 std::to_string(static_cast<unsigned>(static_cast<float>(frames) * 36.0f)) +
                                 "\nframes: " + std::to_string(frames) + "\ntitle: \nartist: \n\npath: " + text +
                                 "\nerror: not MPEG audio\n\n";
    EXPECT_EQ(result.out, expected);
}

TEST_F(DecodeInfoCli, ExitStatuses)
{
    std::string text = m_dir.file("text.mp3");
    writeFile(text, std::vector<unsigned char>(3000, 'a'));
    CliResult result = runCli("decode " + quote(text) + " -o " + quote(m_dir.file("x.raw")));
    // A file that exists but holds no MPEG audio gives 1; a path that cannot be read or written,
    // or is not given at all, gives 2 in the checks that follow.
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("not MPEG audio"), std::string::npos);

    result = runCli("decode " + quote(m_dir.file("missing.mp3")));
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("no such file"), std::string::npos);
    // A folder exists but cannot be decoded, and is refused like a missing file.
    result = runCli("decode " + quote(m_dir.path()));
    EXPECT_EQ(result.status, 2);
    result = runCli("decode");
    EXPECT_EQ(result.status, 2);
    // The input is fine here; the output's parent folder does not exist, and the message has to
    // say that writing is the problem.
    result = runCli("decode " + quote(m_path) + " -o " + quote(m_dir.file("no/such/folder.raw")));
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("cannot write"), std::string::npos);

    // A missing path is refused before any file is looked at.
    result = runCli("info " + quote(m_path) + " " + quote(m_dir.file("missing.mp3")));
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(result.out.empty());

    // The option stands before the command here. The message is translated, while the "error:"
    // label keeps its English form.
    result = runCli("--lang de info " + quote(text));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("error: kein MPEG-Audio"), std::string::npos) << result.out;
}

}  // namespace

namespace {

// The first Ctrl-C ends decode and info also while the search for frames crosses a hole that
// would take minutes to read (256 GiB, sparse): exit 130 at once, no output under its name,
// no private file left, no lines for the file at hand. The signal comes once the program
// has the file open; a build that ignores it is killed after a minute rather than hang.
TEST_F(DecodeInfoCli, FirstInterruptEndsTheSearchAcrossAHole)
{
    const auto clip = readFile(m_path);
    struct Case {
        const char* name;
        bool leading;
        std::string command;   // after the program's path; the output goes to out.raw
    };
    const std::string in = m_dir.file("holed.mp2");
    const std::string raw = m_dir.file("out.raw");
    const Case cases[] = {
        {"decode, hole first", true, "decode " + quote(in) + " -o " + quote(raw)},
        {"decode, hole between frames", false, "decode " + quote(in) + " -o " + quote(raw)},
        {"info", true, "info " + quote(m_path) + " " + quote(in) + " " + quote(m_path)},
    };
    // info: the lines of the file done before it, and none of the file at hand or after it.
    const std::string done = runCli("info " + quote(m_path)).out;
    ASSERT_NE(done, "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> head(clip.begin(), clip.begin() + (c.leading ? 0 : static_cast<long>(clip.size() / 2)));
        writeFile(in, head);
        ASSERT_EQ(runCommand("truncate -s +256G " + quote(in) + " && cat " + quote(m_path) + " >> " + quote(in)), 0);
        const std::string command = "LC_ALL=C " + quote(TRACKMEND_CLI_PATH) + " " + c.command + " >" +
                                    quote(m_dir.file("stdout")) + " 2>" + quote(m_dir.file("stderr")) + " & pid=$!; " +
                                    "until ls -l /proc/$pid/fd 2>/dev/null | grep -q holed.mp2; do sleep 0.01; done; " +
                                    "kill -INT $pid; " +
                                    "for i in $(seq 6000); do kill -0 $pid 2>/dev/null || break; sleep 0.01; done; " +
                                    "kill -KILL $pid 2>/dev/null; wait $pid";
        EXPECT_EQ(runCommand("bash -c " + quote(command)), 130) << readText(m_dir.file("stderr"));
        EXPECT_FALSE(std::filesystem::exists(raw));
        EXPECT_EQ(readText(m_dir.file("stdout")), c.command.starts_with("info") ? done : "");
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.path()))
            left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"holed.mp2", "mono.mp2", "mono.mp2.wav", "stderr", "stdout"}));
        std::filesystem::remove(in);
    }
}

}  // namespace

namespace {

// Another stream joined on (here 44.1 kHz stereo after 32 kHz mono, no header frame that
// counts the frames): info counts the first stream's frames and length, decode gives its audio.
TEST_F(DecodeInfoCli, InfoAndDecodeTakeTheFirstOfTwoJoinedStreams)
{
    auto other = makeLayer2File(m_dir.path(), "stereo.mp2", 1.0, 44100, 2, 192);
    ASSERT_TRUE(other);
    auto joined = readFile(m_path);
    const auto second = readFile(*other);
    joined.insert(joined.end(), second.begin(), second.end());
    const std::string path = m_dir.file("joined.mp2");
    writeFile(path, joined);

    const std::string alone = runCli("info " + quote(m_path)).out;
    CliResult info = runCli("info " + quote(path));
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out.substr(info.out.find('\n')), alone.substr(alone.find('\n')));
    CliResult decoded = runCli("decode " + quote(path));
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(decoded.out.size(), m_pcm.size());
    EXPECT_EQ(std::memcmp(decoded.out.data(), m_pcm.data(), m_pcm.size()), 0);
}

}  // namespace
