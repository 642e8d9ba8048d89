// The check reads each file once: the tracker takes its bytes from the walk's buffer
// (SideReader) as the walk goes. Checked against the walk alone and the tracker alone, each
// on a fresh reading of the file: the same verdicts and the same problems, across the
// buffer's refills and with read errors anywhere.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "check/CMp3Checker.h"
#include "check/Diagnosis.h"
#include "check/FileAnalysis.h"
#include "check/MpegFrames.h"
#include "platform/ByteSource.h"
#include "platform/Executor.h"

using namespace trackmend;
using namespace trackmend::test;

namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::size_t kCheckBuffer = 256 * 1024;   // the buffer the check reads files through
const FrameSpec kMp3{};                             // 417 bytes

std::string describe(const Diagnosis& d)
{
    std::ostringstream out;
    if (d.stream)
        out << "stream " << d.stream->mpeg1 << d.stream->layer << ' ' << d.stream->sampleRate << ' '
            << d.stream->channels << ' ' << d.stream->bitrateKbps << ' ' << d.stream->vbr << ' '
            << d.stream->frames << ' ' << d.stream->durationMs << '\n';
    for (const Problem& p : d.problems)
        out << problemKindName(p.kind) << ' ' << static_cast<int>(p.detail) << " byte " << p.byte << " bytes "
            << p.bytes << " frame " << p.frame << " time " << p.timeMs << " frames " << p.frames << ' ' << p.first
            << ' ' << p.second << '\n';
    out << "damage " << d.damage << " read failed " << d.readFailed;
    return out.str();
}

struct Walk {
    int code;
    int steps;
    int error;
    std::vector<int> progress;
    bool operator==(const Walk&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Walk& w)
{
    return out << "code " << w.code << ", " << w.steps << " steps, error " << w.error << ", "
               << w.progress.size() << " reports";
}

Walk walkAlone(const std::string& path)
{
    CMp3Checker checker;
    checker.SetPauseAfterProgress(false);
    checker.Open(path);
    ProgressRecorder recorder;
    const int code = checker.Analyze(&recorder);
    return {code, checker.GetStepCount(), checker.GetInputError(), recorder.calls};
}

// Files longer than the buffer, with damage of every kind the tracker reports lying across
// and between the buffer's ends.
std::vector<std::pair<std::string, Bytes>> longStreams()
{
    std::vector<std::pair<std::string, Bytes>> out;
    out.emplace_back("clean", frames(kMp3, 2000));
    {
        Bytes b = frames(kMp3, 2000);
        std::fill(b.begin() + kCheckBuffer - 900, b.begin() + kCheckBuffer + 700, 0);   // a hole at an end
        out.emplace_back("hole across a refill", b);
    }
    {
        Bytes b = frames(kMp3, 1500);
        std::mt19937 random(7);
        for (std::size_t end = kCheckBuffer; end + 600 < b.size(); end += kCheckBuffer - 7000)
            for (std::size_t i = end - 300; i < end + 300; i += 1 + random() % 90)
                b[i] = static_cast<unsigned char>(random() % 3 == 0 ? 0xFF : random());
        out.emplace_back("random damage around the ends", b);
    }
    {
        Bytes b = frames(kMp3, 620);
        Bytes junk(40000, 0x33);
        for (std::size_t i = 11; i + 2 < junk.size(); i += 613) {
            junk[i] = 0xFF;
            junk[i + 1] = 0xFB;   // lone headers inside the junk
        }
        append(b, junk);
        append(b, frames(kMp3, 900));
        out.emplace_back("junk across a refill", b);
    }
    {
        Bytes b = frames(kMp3, 628);
        Bytes tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x20, 0};   // 4096 bytes of body
        tag.resize(10 + 4096, 0xFF);
        append(b, tag);
        append(b, frames(kMp3, 700));
        out.emplace_back("tag inside at a refill", b);
    }
    {
        Bytes b = frames(kMp3, 1000);
        append(b, frames(FrameSpec{1, 3, 9, 1, 0, 1}, 400));   // 48 kHz after 44.1 kHz
        out.emplace_back("format change", b);
    }
    // Frames the walk steps over but the tracker takes otherwise, in the middle of long
    // runs of plain frames: another bit rate, channel mode, emphasis; bit rates it does
    // not take; a frame that reads as a stream's info frame.
    {
        Bytes b = frames(kMp3, 700);
        append(b, frames(FrameSpec{1, 3, 11, 0, 0, 1}, 5));   // 192 kbit/s
        append(b, frames(FrameSpec{1, 3, 9, 0, 1, 1}, 3));    // padded
        append(b, frames(FrameSpec{1, 3, 9, 0, 0, 3}, 2));    // one channel
        append(b, frames(FrameSpec{1, 3, 9, 0, 0, 0}, 2));    // plain stereo
        append(b, frames(kMp3, 900));
        out.emplace_back("other frames inside a run", b);
    }
    {
        // Behind an Info frame that counts the audio frames, so that the count the
        // tracker finds shows.
        Bytes b = frames(kMp3, 2001);
        const std::size_t length = static_cast<std::size_t>(frameLength(kMp3));
        const unsigned char info[] = {'I', 'n', 'f', 'o', 0, 0, 0, 1, 0, 0, 0x07, 0xD0};
        std::memcpy(b.data() + 36, info, sizeof info);
        b[300 * length + 3] |= 2;                               // reserved emphasis
        b[600 * length + 2] |= 0xF0;                            // bit rate index 15
        b[900 * length + 2] &= 0x0F;                            // free format
        out.emplace_back("odd headers inside a run", b);
        for (const char* tag : {"Info", "Xing", "VBRI"}) {
            Bytes joined = frames(kMp3, 2001);
            std::memcpy(joined.data() + 36, info, sizeof info);
            std::memcpy(joined.data() + 1200 * length + 36, tag, 4);   // a second stream's header frame
            out.emplace_back(std::string("a ") + tag + " frame inside a run", joined);
        }
    }
    {
        Bytes b = frames(kMp3, 1300);
        b.resize(b.size() - 200);
        b.insert(b.end(), 3000, 0x41);
        out.emplace_back("cut frame, trailing junk", b);
    }
    return out;
}

}  // namespace

TEST(SideReader, SeesWhatAFreshReadingSeesAndLeavesTheFirstReadersBytes)
{
    TempDir dir;
    const std::string path = dir.file("side.mp3");
    Bytes bytes(700000);
    std::mt19937 random(3);
    for (auto& b : bytes)
        b = static_cast<unsigned char>(random());
    writeFile(path, bytes);
    struct Access {
        std::int64_t offset;
        std::size_t length;
    };
    const Access accesses[] = {{0, 4},          {262140, 10},     {262144, 4},     {300000, 262144},
                               {299990, 20},    {699990, 10},     {699990, 11},    {700000, 1},
                               {150000 - 8, 8}, {150000 - 8, 9},  {149000, 65536}, {10, 262145},
                               {524288, 175712}};
    for (std::int64_t failAfter : {std::int64_t{-1}, std::int64_t{150000}, std::int64_t{524290}}) {
        SCOPED_TRACE("read error after " + std::to_string(failAfter));
        fileOpsTestHooks().failReadsOf = failAfter >= 0 ? "side.mp3" : "";
        fileOpsTestHooks().failReadsAfterBytes = static_cast<std::uint64_t>(std::max<std::int64_t>(failAfter, 0));
        for (std::int64_t firstHolds : {std::int64_t{0}, std::int64_t{262000}, std::int64_t{600000}}) {
            BufferedFileSource first(kCheckBuffer);
            ASSERT_TRUE(first.open(path));
            const unsigned char* held = first.peek(firstHolds, 64);
            const Bytes heldBefore = held != nullptr ? Bytes(held, held + 64) : Bytes{};
            const bool failedBefore = first.failed();
            const int errorBefore = first.lastError();
            SideReader side(first);
            for (const Access& a : accesses) {
                SCOPED_TRACE("at " + std::to_string(a.offset) + ", " + std::to_string(a.length) + " bytes");
                BufferedFileSource fresh(kCheckBuffer);
                ASSERT_TRUE(fresh.open(path));
                const unsigned char* seen = side.peek(a.offset, a.length);
                const unsigned char* expected = fresh.peek(a.offset, a.length);
                ASSERT_EQ(seen != nullptr, expected != nullptr);
                if (seen != nullptr) {
                    EXPECT_EQ(Bytes(seen, seen + a.length), Bytes(expected, expected + a.length));
                }
                Bytes readSide(a.length), readFresh(a.length);
                ASSERT_TRUE(side.seek(a.offset) && fresh.seek(a.offset));
                const std::size_t gotSide = side.read(readSide.data(), a.length);
                ASSERT_EQ(gotSide, fresh.read(readFresh.data(), a.length));
                EXPECT_EQ(side.position(), fresh.position());
                EXPECT_TRUE(std::equal(readSide.begin(), readSide.begin() + static_cast<long>(gotSide), readFresh.begin()));
                // The first reader's bytes are where they were, unchanged, and so is its state.
                if (held != nullptr) {
                    std::size_t available = 0;
                    EXPECT_EQ(first.held(firstHolds, available), held);
                    EXPECT_EQ(Bytes(held, held + 64), heldBefore);
                }
                EXPECT_EQ(first.failed(), failedBefore);
                EXPECT_EQ(first.lastError(), errorBefore);
            }
        }
    }
    fileOpsTestHooks() = FileOpsTestHooks{};
}

TEST(OneReading, WalkAndProblemsAreThoseOfSeparateReadingsAcrossRefillsAndReadErrors)
{
    TempDir dir;
    for (const auto& [name, bytes] : longStreams()) {
        const std::string path = dir.file("long.mp3");
        writeFile(path, bytes);
        for (std::uint64_t failAfter : {std::uint64_t{0}, std::uint64_t{300000}, std::uint64_t{524300}}) {
            fileOpsTestHooks().failReadsOf = failAfter > 0 ? "long.mp3" : "";
            fileOpsTestHooks().failReadsAfterBytes = failAfter;
            for (bool deep : {false, true}) {
                SCOPED_TRACE(name + (deep ? ", deep" : "") + ", read error after " + std::to_string(failAfter));
                ProgressRecorder recorder;
                const std::unique_ptr<FileCheck> once = CheckFile(path, &recorder, false, deep);
                const Walk together{once->code, once->checker.GetStepCount(), once->checker.GetInputError(),
                                    recorder.calls};
                EXPECT_EQ(together, walkAlone(path));
                EXPECT_EQ(describe(once->diagnosis), describe(diagnoseFile(path, deep)));
            }
        }
    }
    fileOpsTestHooks() = FileOpsTestHooks{};
}

// A file long enough for a helper to read every other piece ahead (where a processor is
// idle): the walk and the problems are those of the same bytes in memory, with damage of
// several kinds across the pieces' ends.
TEST(OneReading, ReadingAheadGivesTheWalkAndProblemsOfTheBytes)
{
    if (Executor::shared().processors() < 2)
        GTEST_SKIP() << "one processor: no helper to read ahead";
    Bytes b = frames(kMp3, 14000);
    std::mt19937 random(9);
    constexpr std::size_t kPiece = 1 << 20;
    for (std::size_t end = kPiece; end + 5000 < b.size(); end += kPiece) {
        const std::size_t kind = end / kPiece % 3;
        for (std::size_t i = end - 700; i < end + 900; ++i)
            b[i] = kind == 0 ? 0 : kind == 1 ? static_cast<unsigned char>(random()) : 0x33;
    }
    TempDir dir;
    const std::string path = dir.file("long.mp3");
    writeFile(path, b);
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "deep" : "plain");
        ProgressRecorder recorder;
        const std::unique_ptr<FileCheck> once = CheckFile(path, &recorder, false, deep);
        EXPECT_GT(once->checker.GetFile()->piecesReadAhead(), 0);
        MemorySource memory(b);
        CMp3Checker checker;
        checker.SetPauseAfterProgress(false);
        checker.OpenSource(&memory);
        ProgressRecorder alone;
        const int code = checker.Analyze(&alone);
        EXPECT_EQ((Walk{once->code, once->checker.GetStepCount(), once->checker.GetInputError(), recorder.calls}),
                  (Walk{code, checker.GetStepCount(), 0, alone.calls}));
        MemorySource again(b);
        EXPECT_EQ(describe(once->diagnosis), describe(diagnoseSource(again, deep)));
        EXPECT_GE(once->diagnosis.problems.size(), 5u);
    }
}

TEST(OneReading, ShortFilesAreReadOnceForBoth)
{
    TempDir dir;
    const std::string path = dir.file("short.mp3");
    Bytes b = frames(kMp3, 100);
    std::fill(b.begin() + 20 * 417, b.begin() + 23 * 417, 0);
    writeFile(path, b);
    const std::unique_ptr<FileCheck> once = CheckFile(path, nullptr, false, false);
    EXPECT_EQ(once->code, walkAlone(path).code);
    EXPECT_EQ(describe(once->diagnosis), describe(diagnoseFile(path, false)));
    ASSERT_FALSE(once->diagnosis.problems.empty());
    EXPECT_EQ(once->diagnosis.problems.front().kind, ProblemKind::LostSync);
    // The tracker found every byte in the walk's buffer: it holds the whole file.
    std::size_t available = 0;
    EXPECT_NE(once->checker.GetFile()->held(0, available), nullptr);
    EXPECT_EQ(available, b.size());
}

TEST(Diagnoser, FollowingAtAnyPlacesGivesTheProblemsOfOneGo)
{
    std::mt19937 random(11);
    for (const auto& [name, bytes] : longStreams()) {
        for (bool deep : {false, true}) {
            SCOPED_TRACE(name + (deep ? ", deep" : ""));
            MemorySource whole(bytes);
            const std::string expected = describe(diagnoseSource(whole, deep));
            MemorySource source(bytes);
            Diagnoser diagnoser(source, deep);
            for (std::int64_t at = -100; at < static_cast<std::int64_t>(bytes.size()); at += random() % 30000)
                diagnoser.follow(at);
            EXPECT_EQ(describe(diagnoser.finish()), expected);
        }
    }
}
