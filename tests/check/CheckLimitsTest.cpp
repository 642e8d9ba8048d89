// The file check ends on every input: inputs the fuzzer found that once kept it walking.
#include <gtest/gtest.h>

#include <cstring>

#include "run/CJobDialog.h"
#include "check/CMp3Checker.h"
#include "check/MpegFrames.h"
#include "platform/ByteSource.h"

using namespace trackmend;
using namespace trackmend::test;

namespace {

class NoStop : public CJobDialog {
public:
    void NotifyText(std::string) override {}
    void NotifyValue(int) override {}
    bool IsStopRequested() override { return false; }
    void SetProgress(int) override {}
};

}  // namespace

TEST(FileCheckLimits, LyingVbrFrameCountDoesNotLiftThe110PercentRule)
{
    // A first frame whose "Info" header claims two billion frames, then a free-format
    // header: its length cannot be computed, so every step finds it again. The walk must
    // still end by the 110 % rule, within steps proportional to the file's size.
    const FrameSpec first{};
    auto bytes = frame(first);
    std::memcpy(bytes.data() + 36, "Info", 4);
    bytes[43] = 1;                                        // flags: frame count
    bytes[44] = 0x7F; bytes[45] = 0xFF; bytes[46] = 0xFF; bytes[47] = 0xFF;
    append(bytes, frames(first, 3));
    FrameSpec freeFormat{};
    freeFormat.bitrateIndex = 0;
    append(bytes, frameHeader(freeFormat));
    bytes.resize(bytes.size() + 600, 0);

    MemorySource source(bytes);
    CMp3Checker checker;
    checker.SetPauseAfterProgress(false);
    checker.OpenSource(&source);
    NoStop dialog;
    EXPECT_EQ(checker.Analyze(&dialog), CMp3Checker::kUnknownFormat);
    EXPECT_LE(checker.GetStepCount(), 400);
}
