// Runs of sound frames are taken in one go where each single step's sync search would stop
// at once in bytes the source already holds. Checked against the single-step walk (a source
// that lends no bytes) on damaged, mixed and random streams, in memory and on disk: the
// same verdicts, step counts, progress, positions and records.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "run/CJobDialog.h"
#include "check/CMp3Checker.h"
#include "check/MpegFrames.h"
#include "platform/ByteSource.h"
#include "platform/FileOps.h"

using namespace trackmend;
using namespace trackmend::test;

namespace {

// Passes every call on but lends no held bytes: the scanner then takes each step singly.
class SingleStepSource final : public ByteSource {
public:
    // The call that lends held bytes is left out on purpose. Forwarding it would let this source
    // take runs too, and the comparisons below would then set the fast path against itself.
    explicit SingleStepSource(ByteSource& inner) : m_inner(inner) {}
    std::size_t read(void* buffer, std::size_t length) override { return m_inner.read(buffer, length); }
    bool seek(std::int64_t position) override { return m_inner.seek(position); }
    std::int64_t position() const override { return m_inner.position(); }
    std::int64_t size() const override { return m_inner.size(); }
    bool failed() const override { return m_inner.failed(); }
    const unsigned char* peek(std::int64_t offset, std::size_t length) override { return m_inner.peek(offset, length); }

private:
    // Borrowed, not owned: the inner source must outlive the wrapper, and reads through either one
    // move the same position.
    ByteSource& m_inner;
};

std::string describe(const CMp3FrameInfo* r)
{
    // A missing record gets a text of its own, so two walks agree when both lack it and differ
    // when only one does.
    if (r == nullptr)
        return "none";
    std::ostringstream out;
    out << "index " << r->GetIndex() << " start " << r->GetSearchStart() << " payload " << r->GetPayloadLength()
        << " decoded " << r->HasHeaderFields() << " fields " << r->m_nVersion << r->m_nLayer << r->m_nProtection
        << ' ' << r->m_nBitrateIndex << ' ' << r->m_nSampleRateIndex << r->m_nPadding << r->m_nMode
        << r->m_nModeExtension << int(r->m_bCopyright) << int(r->m_bOriginal);
    return out.str();
}

// What two walks of the same stream must agree on. The records are kept as text, so a Verdict
// stays valid after its checker is gone.
struct Verdict {
    int code;
    int steps;
    std::vector<int> progress;
    std::string first, last;
    // The defaulted comparison covers each member, so a field added later is compared without
    // further work.
    bool operator==(const Verdict&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Verdict& v)
{
    // Used by the test framework when a comparison fails. Only the number of progress reports is
    // printed, so two verdicts that differ just in the reported values look alike in the message.
    out << "code " << v.code << ", " << v.steps << " steps, " << v.progress.size() << " reports, first {" << v.first
        << "}, last {" << v.last << "}";
    return out;
}

Verdict verdictOf(CMp3Checker& checker)
{
    checker.SetPauseAfterProgress(false);
    ProgressRecorder recorder;
    // Must come first: the step count, the recorder's calls and the frame records are read after
    // it. The last record has index steps - 1, because records count from 0.
    const int code = checker.Analyze(&recorder);
    return {code, checker.GetStepCount(), recorder.calls, describe(checker.GetFrame(0)),
            describe(checker.GetFrame(checker.GetStepCount() - 1))};
}

Verdict inRuns(ByteSource& source)
{
    CMp3Checker checker;
    checker.OpenSource(&source);
    return verdictOf(checker);
}

Verdict singly(ByteSource& source)
{
    // The wrapper is a local that the checker points to, so the verdict is taken before this
    // function returns.
    SingleStepSource stepwise(source);
    CMp3Checker checker;
    checker.OpenSource(&stepwise);
    return verdictOf(checker);
}

const FrameSpec kMp3{};

// Streams that leave the plain run of frames in every way a step can.
std::vector<std::pair<std::string, std::vector<unsigned char>>> streams()
{
    std::vector<std::pair<std::string, std::vector<unsigned char>>> out;
    out.emplace_back("clean", frames(kMp3, 1000));
    {
        std::vector<unsigned char> b;
        FrameSpec padded = kMp3;
        padded.padding = 1;
        // Frames 0, 3, 6 and so on are 418 bytes long and the others 417, so a run cannot assume
        // one fixed distance between headers.
        for (int i = 0; i < 900; ++i)
            append(b, frame(i % 3 == 0 ? padded : kMp3));
        out.emplace_back("padding", b);
    }
    {
        auto b = frames(kMp3, 400);
        std::vector<unsigned char> junk(3000, 0x33);
        // The stride of 211 is odd, so i is odd and even in turn: 5 gets 0xFB, 216 gets 0x1F, 427
        // gets 0xFB. After 0xFB the filler 0x33 reads as bit-rate index 3 and frequency index 0, a
        // header that decodes; 0x1F lacks the upper sync bits.
        for (std::size_t i = 5; i + 2 < junk.size(); i += 211) {
            junk[i] = 0xFF;
            junk[i + 1] = static_cast<unsigned char>(i % 2 ? 0xFB : 0x1F);   // a false sync, and a near one
        }
        append(b, junk);
        append(b, frames(kMp3, 400));
        out.emplace_back("junk inside", b);
    }
    // Neither index gives a frame length, so a run of sound frames has to end at this header.
    for (int bitrate : {0, 15}) {
        auto b = frames(kMp3, 300);
        FrameSpec odd = kMp3;
        odd.bitrateIndex = bitrate;
        append(b, frameHeader(odd));
        append(b, frames(kMp3, 300));
        out.emplace_back("bit-rate index " + std::to_string(bitrate) + " inside", b);
    }
    {
        auto b = frames(kMp3, 500);
        FrameSpec reserved = kMp3;
        reserved.sampleRateIndex = 3;
        append(b, frameHeader(reserved));
        append(b, frames(kMp3, 100));
        out.emplace_back("reserved frequency inside", b);
    }
    {
        std::vector<unsigned char> b;
        // The fields are version, layer, bit-rate index, frequency index, padding and mode. Each
        // spec is kept for 37 frames: frames 0 to 36 use the first, 37 to 73 the second, and frame
        // 185 returns to the first.
        const FrameSpec specs[] = {kMp3, {1, 2, 8, 1, 0, 0}, {0, 3, 8, 1, 1, 3}, {1, 1, 4, 2, 0, 2}, {0, 2, 5, 0, 0, 1}};
        for (int i = 0; i < 1200; ++i)
            append(b, frame(specs[(i / 37) % 5]));
        out.emplace_back("layers and rates mixed", b);
    }
    {
        auto b = frames(kMp3, 700);
        b.resize(b.size() - 200);
        out.emplace_back("last frame cut", b);
    }
    {
        auto b = frames(kMp3, 650);
        std::vector<unsigned char> v1(128, 0xFF);
        v1[0] = 'T', v1[1] = 'A', v1[2] = 'G';
        append(b, v1);
        out.emplace_back("ID3v1 tag", b);
    }
    // Random damage to a clean stream: bytes overwritten, some with sync-like values.
    std::mt19937 random(20261218);
    // The generator has a fixed seed and its sequence is set by the C++ standard, so each call of
    // streams() damages the same bytes and a failing name can be reproduced. Adding or moving a
    // draw changes the streams after it.
    for (int n = 0; n < 40; ++n) {
        auto b = frames(kMp3, 300 + static_cast<int>(random() % 700));
        const int hits = 1 + static_cast<int>(random() % 6);
        for (int h = 0; h < hits; ++h) {
            const std::size_t at = random() % b.size();
            const unsigned values[] = {0xFF, 0xF3, 0xFB, 0x00, static_cast<unsigned>(random() & 0xFF)};
            b[at] = static_cast<unsigned char>(values[random() % 5]);
            // Roughly one hit in three also sets the next byte to 0xF0 to 0xFF, which completes a
            // sync where the first byte became 0xFF. The bound keeps a hit on the last byte inside
            // the buffer.
            if (random() % 3 == 0 && at + 1 < b.size())
                b[at + 1] = static_cast<unsigned char>(0xF0 | (random() & 0x0F));
        }
        out.emplace_back("damaged " + std::to_string(n), b);
    }
    return out;
}

}  // namespace

TEST(FrameWalk, RunsInMemoryMatchTheSingleSteps)
{
    for (const auto& [name, bytes] : streams()) {
        // Each walk moves the position of its source, so each gets one of its own.
        MemorySource a(bytes), b(bytes);
        EXPECT_EQ(inRuns(a), singly(b)) << name;
    }
}

TEST(FrameWalk, ScannerStateAfterEachRunMatchesTheSingleSteps)
{
    std::mt19937 random(7);
    for (const auto& [name, bytes] : streams()) {
        MemorySource a(bytes), b(bytes);
        SingleStepSource stepwise(b);
        CMp3FrameScanner runs, steps;
        runs.UseSource(&a);
        steps.UseSource(&stepwise);
        runs.SetFrameCounter(-1);
        steps.SetFrameCounter(-1);
        // The bound is needed for termination: on a header with bit-rate index 15 the scan steps
        // back onto the same header again and again and never returns 0.
        for (int guard = 0; guard < 3000; ++guard) {
            // Run limits from 1 to 300 make the runs stop at varied places, so state is also
            // compared in the middle of sound stretches.
            const std::int64_t taken = runs.SkipSoundFrames(1 + static_cast<std::int64_t>(random() % 300));
            int result = 1;
            // A run of 0 means that no frame could be taken in one go, and both scanners then make
            // one ordinary step. After a run of, say, 120 frames the stepwise scanner makes 120
            // steps to catch up.
            if (taken == 0) {
                result = runs.ScanNextFrame();
                ASSERT_EQ(steps.ScanNextFrame(), result) << name;
            }
            for (std::int64_t i = 0; i < taken; ++i)
                ASSERT_EQ(steps.ScanNextFrame(), 1) << name;
            ASSERT_EQ(runs.GetPosition(), steps.GetPosition()) << name;
            ASSERT_EQ(runs.GetFrameCounter(), steps.GetFrameCounter()) << name;
            ASSERT_EQ(runs.GetRecordCount(), steps.GetRecordCount()) << name;
            ASSERT_EQ(describe(runs.GetFrame(runs.GetRecordCount() - 1)),
                      describe(steps.GetFrame(steps.GetRecordCount() - 1)))
                << name;
            // Still 1 after a run, so only a single step that found nothing ends the stream.
            if (result == 0)
                break;
        }
    }
}

TEST(FrameWalk, RunsOnDiskMatchTheSingleStepsAcrossBufferRefillsAndReadErrors)
{
    TempDir dir;
    for (const auto& [name, bytes] : streams()) {
        const std::string path = dir.file("walk.mp3");
        writeFile(path, bytes);
        // 0 stands for no read error. With 150000 the clean stream of 417000 bytes breaks off
        // inside its 360th frame.
        for (std::uint64_t failAfter : {std::uint64_t{0}, std::uint64_t{150000}}) {
            // Set before either source opens the file, so that both walks meet the same error.
            fileOpsTestHooks().failReadsOf = failAfter > 0 ? "walk.mp3" : "";
            fileOpsTestHooks().failReadsAfterBytes = failAfter;
            CMp3Checker checker;
            checker.Open(path);
            const Verdict fromFile = verdictOf(checker);

            BufferedFileSource file;   // the buffer size the check takes for a file of this size
            ASSERT_TRUE(file.open(path));
            EXPECT_EQ(fromFile, singly(file)) << name << ", read error after " << failAfter;
        }
    }
    // The hooks are shared by the whole process; left set, they would reach into later tests.
    fileOpsTestHooks() = FileOpsTestHooks{};
}

TEST(FrameWalk, LongFilesThroughTheLargerBufferMatchTheSingleSteps)
{
    // Over 16 MB: the check reads through its larger buffer. Damage lies around the ends of
    // its windows and between them.
    auto bytes = frames(kMp3, 42000);
    std::mt19937 random(99);
    for (std::size_t boundary = 1; boundary <= 64; ++boundary) {
        // Each hit lands from 6 bytes before to 5 bytes after a multiple of 256 KB, so damaged
        // headers also straddle the boundary. The last multiple, 64 * 262144, is still well inside
        // the file.
        const std::size_t at = boundary * 262144 - 6 + random() % 12;
        bytes[at] = static_cast<unsigned char>(random() % 2 ? 0xFF : 0x00);
        bytes[at + 1] = static_cast<unsigned char>(0xF0 | (random() & 0x0F));
    }
    TempDir dir;
    const std::string path = dir.file("long.mp3");
    writeFile(path, bytes);
    CMp3Checker checker;
    checker.Open(path);
    const Verdict fromFile = verdictOf(checker);
    MemorySource memory(bytes);
    EXPECT_EQ(fromFile, singly(memory));
    // Guards against an empty success: two walks that both gave up early would also be equal.
    EXPECT_GT(fromFile.steps, 40000);
}
