// Stop reaches the check where it crosses bytes without frames: the walk's sync search and
// the tracker's search look at it at least once per MiB they cross, a stopped check gives no
// verdict and keeps nothing, and a check that is not stopped gives what it always gave.
#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "TestSupport.h"
#include "check/CMp3Checker.h"
#include "check/Diagnosis.h"
#include "check/FileAnalysis.h"
#include "check/MpegFrames.h"
#include "check/ResultsCache.h"
#include "platform/ByteSource.h"
#include "platform/FileOps.h"

using namespace trackmend;
using namespace trackmend::test;

namespace {

constexpr std::int64_t kMiB = std::int64_t{1} << 20;
constexpr int kHoleMiB = 16;

struct Hole {
    const char* name;
    std::vector<unsigned char> bytes;
    // The walk's search crosses it (0xFF bytes end the walk at once; the walk takes the junk's
    // syncs for frames, as many as its bound on steps allows).
    bool walkCrosses;
};

std::vector<Hole> holes()
{
    std::vector<Hole> all;
    all.push_back({"zeros", std::vector<unsigned char>(kHoleMiB * kMiB, 0), true});
    all.push_back({"0xFF", std::vector<unsigned char>(kHoleMiB * kMiB, 0xFF), false});
    // A sync now and then whose header the walk refuses (the reserved layer) and the
    // tracker too: many short searches, that cross as much as one long one.
    std::vector<unsigned char> junk(kHoleMiB * kMiB, 0x21);
    for (std::size_t at = 1000; at + 4 <= junk.size(); at += 3000) {
        junk[at] = 0xFF;
        junk[at + 1] = 0xF9;   // MPEG-1, reserved layer
    }
    all.push_back({"junk with syncs", junk, false});
    return all;
}

// Frames, the hole, frames.
std::vector<unsigned char> holed(const std::vector<unsigned char>& hole)
{
    std::vector<unsigned char> bytes = frames(FrameSpec{}, 40);
    append(bytes, hole);
    append(bytes, frames(FrameSpec{}, 40));
    return bytes;
}

// A job dialog whose Stop has been pressed.
class StoppedDialog : public CJobDialog {
public:
    void NotifyText(std::string) override {}
    void NotifyValue(int) override {}
    bool IsStopRequested() override { return true; }
    void SetProgress(int) override {}
};

}  // namespace

TEST(StopDuringSearch, TheWalkAsksEveryMiBAndAStopEndsItWithoutAVerdict)
{
    for (const Hole& hole : holes()) {
        SCOPED_TRACE(hole.name);
        const std::vector<unsigned char> bytes = holed(hole.bytes);
        MemorySource plainSource(bytes);
        CMp3Checker plain;
        plain.SetPauseAfterProgress(false);
        plain.OpenSource(&plainSource);
        const int code = plain.Analyze(nullptr);
        EXPECT_NE(code, CMp3Checker::kStopped);

        // Never stopped: the same result, the check asked at least once per MiB crossed.
        MemorySource source(bytes);
        CMp3Checker asked;
        asked.SetPauseAfterProgress(false);
        asked.OpenSource(&source);
        int asks = 0;
        asked.SetStopCheck([&asks] { return ++asks, false; });
        EXPECT_EQ(asked.Analyze(nullptr), code);
        EXPECT_EQ(asked.GetStepCount(), plain.GetStepCount());
        if (hole.walkCrosses)
            EXPECT_GE(asks, kHoleMiB - 1);
        else
            EXPECT_EQ(asks, 0);

        // Stopped at the third question: within three MiB of the hole, no verdict.
        if (hole.walkCrosses) {
            MemorySource again(bytes);
            CMp3Checker stopped;
            stopped.SetPauseAfterProgress(false);
            stopped.OpenSource(&again);
            int stopAsks = 0;
            stopped.SetStopCheck([&stopAsks] { return ++stopAsks == 3; });
            EXPECT_EQ(stopped.Analyze(nullptr), CMp3Checker::kStopped);
            EXPECT_EQ(stopAsks, 3);
            EXPECT_LT(stopped.GetStepCount(), plain.GetStepCount());
        }
    }
}

TEST(StopDuringSearch, TheTrackerAsksEveryMiBAndAStopKeepsNothingOfTheRest)
{
    for (const bool deep : {false, true}) {
        for (const Hole& hole : holes()) {
            SCOPED_TRACE(std::string(hole.name) + (deep ? ", deep" : ""));
            const std::vector<unsigned char> bytes = holed(hole.bytes);
            MemorySource plainSource(bytes);
            const Diagnosis plain = diagnoseSource(plainSource, deep);
            ASSERT_FALSE(plain.problems.empty());   // the hole is lost sync
            EXPECT_FALSE(plain.stopped);

            MemorySource source(bytes);
            int asks = 0;
            const Diagnosis asked = diagnoseSource(source, deep, [&asks] { return ++asks, false; });
            EXPECT_GE(asks, kHoleMiB - 1);
            EXPECT_FALSE(asked.stopped);
            ASSERT_EQ(asked.problems.size(), plain.problems.size());
            for (std::size_t i = 0; i < plain.problems.size(); ++i) {
                EXPECT_EQ(asked.problems[i].kind, plain.problems[i].kind);
                EXPECT_EQ(asked.problems[i].byte, plain.problems[i].byte);
                EXPECT_EQ(asked.problems[i].bytes, plain.problems[i].bytes);
            }
            EXPECT_EQ(asked.stream.has_value(), plain.stream.has_value());
            EXPECT_EQ(asked.damage, plain.damage);

            // Stopped in the hole: the frames before it counted, nothing said of the hole
            // or of what follows.
            MemorySource again(bytes);
            int stopAsks = 0;
            const Diagnosis stopped = diagnoseSource(again, deep, [&stopAsks] { return ++stopAsks == 3; });
            EXPECT_EQ(stopAsks, 3);
            EXPECT_TRUE(stopped.stopped);
            EXPECT_TRUE(stopped.problems.empty());
            ASSERT_TRUE(stopped.stream.has_value());
            EXPECT_EQ(stopped.stream->frames, 40);
        }
    }
}

// A stopped check (the walk's search across a sparse hole, or the tracker's after a walk that
// ended at once in 0xFF bytes) gives no lines and is not kept in the results cache, whatever
// the mode; the same files checked without a Stop are.
TEST(StopDuringSearch, AStoppedCheckHasNoVerdictAndIsNotKept)
{
    TempDir dir;
    const std::string sparse = dir.file("sparse.mp3");
    writeFile(sparse, frames(FrameSpec{}, 40));
    ASSERT_EQ(::truncate(sparse.c_str(), off_t{64} << 30), 0);
    const std::string ff = dir.file("ff.mp3");
    writeFile(ff, holed(std::vector<unsigned char>(8 * kMiB, 0xFF)));
    for (const std::string& path : {sparse, ff}) {
        timespec times[2];
        ::clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= 3600;
        times[1] = times[0];
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    ResultsCache::Options options;
    options.folder = dir.file("cache");
    for (const bool deep : {false, true}) {
        for (const std::string& path : {sparse, ff}) {
            SCOPED_TRACE(path + (deep ? ", deep" : ""));
            StoppedDialog stop;
            {
                ResultsCache cache(options);
                const AnalysisOutcome outcome = AnalyzeFileCached(path, &stop, false, deep, &cache);
                EXPECT_TRUE(outcome.stopped);
                EXPECT_EQ(outcome.code, CMp3Checker::kStopped);
                EXPECT_EQ(outcome.resultText, "");
                EXPECT_FALSE(outcome.needsAttention);
                const std::unique_ptr<FileCheck> check = CheckFile(path, &stop, false, deep);
                EXPECT_TRUE(check->stopped);
            }
            ResultsCache cache(options);
            EXPECT_FALSE(cache.lookup(*fileKeyOf(path), deep));
        }
    }
    // Not stopped, the 0xFF file is checked whole and kept.
    {
        ResultsCache cache(options);
        const AnalysisOutcome outcome = AnalyzeFileCached(ff, nullptr, false, false, &cache);
        EXPECT_FALSE(outcome.stopped);
        EXPECT_NE(outcome.resultText, "");
    }
    ResultsCache cache(options);
    EXPECT_TRUE(cache.lookup(*fileKeyOf(ff), false));
}
