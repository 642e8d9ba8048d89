/*
 * Builds MPEG audio streams in memory and pins down what the frame scanner and the whole-file
 * check make of them. The scanner tests call the scanner step by step and follow how the position
 * left by one step becomes the search start of the next. The file tests mainly go through check(),
 * which runs a fresh checker over one buffer and returns its verdict, step count and progress
 * calls. Expected positions rest on the 417-byte frame of the default FrameSpec, so a change to
 * those defaults shifts the numbers here.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "run/CJobDialog.h"
#include "check/CMp3Checker.h"
#include "check/MpegFrames.h"
#include "platform/ByteSource.h"

using namespace trackmend;
using namespace trackmend::test;

namespace {

struct CheckResult {
    int code;
    int steps;
    std::vector<int> progress;
};

CheckResult check(const std::vector<unsigned char>& bytes)
{
    // Declared before the checker, which is handed its address, so that it is destroyed after it.
    MemorySource source(bytes);
    CMp3Checker checker;
    checker.SetPauseAfterProgress(false);
    checker.OpenSource(&source);
    ProgressRecorder recorder;
    int code = checker.Analyze(&recorder);
    // The step count and the progress calls are filled by Analyze, so they are read only after it
    // has returned.
    return {code, checker.GetStepCount(), recorder.calls};
}

const FrameSpec kMp3{};                     // MPEG-1 Layer III 128 kbit/s 44.1 kHz, 417 bytes
// Meant for frameHeader() only: index 3 names no frequency, and a frame length is computed by
// dividing by the frequency.
FrameSpec reserved() { FrameSpec s; s.sampleRateIndex = 3; return s; }

std::vector<unsigned char> id3v2Tag(std::size_t bodySize, bool withFalseSync)
{
    // The size is stored with seven bits to a byte, the top bit clear. A body of 5000 gives 0, 0,
    // 39, 8, since 39 * 128 + 8 = 5000; the ten header bytes are not counted.
    std::vector<unsigned char> tag = {'I', 'D', '3', 3, 0, 0,
                                      static_cast<unsigned char>((bodySize >> 21) & 0x7F),
                                      static_cast<unsigned char>((bodySize >> 14) & 0x7F),
                                      static_cast<unsigned char>((bodySize >> 7) & 0x7F),
                                      static_cast<unsigned char>(bodySize & 0x7F)};
    tag.resize(10 + bodySize, 0x11);
    if (withFalseSync) {
        // As in a JPEG cover: byte pairs 0xFF 0xFx.
        for (std::size_t i = 20; i + 4 < tag.size(); i += 97) {
            // 0xFF 0xFB reads as the sync of an MPEG-1 Layer III header, and 0x50 as bit-rate
            // index 5 with frequency index 0, so a scan that entered the tag would find a
            // believable frame.
            tag[i] = 0xFF;
            tag[i + 1] = 0xFB;
            tag[i + 2] = 0x50;
        }
    }
    return tag;
}

}  // namespace

TEST(FrameScanner, WholeFramesGiveOneRecordPerFrameAndExactSearchStarts)
{
    auto bytes = frames(kMp3, 5);
    MemorySource source(bytes);
    CMp3FrameScanner scanner;
    scanner.UseSource(&source);
    scanner.SetFrameCounter(-1);

    ASSERT_EQ(scanner.ScanNextFrame(), 1);
    const CMp3FrameInfo* first = scanner.GetFrame(0);
    EXPECT_EQ(first->GetSearchStart(), 0);
    // The payload is the frame without its four header bytes: 417 - 4.
    EXPECT_EQ(first->GetPayloadLength(), 413);
    EXPECT_EQ(first->GetBitrateName(), "128 kbit/s");
    EXPECT_EQ(first->GetSampleRateName(), "44.1 kHz");
    EXPECT_EQ(first->GetLayerName(), "III");
    // The first frame's body is read from its search start: the next search begins
    // four bytes before the second header.
    EXPECT_EQ(scanner.GetPosition(), 413);
    ASSERT_EQ(scanner.ScanNextFrame(), 1);
    EXPECT_EQ(scanner.GetFrame(1)->GetSearchStart(), 413);
    // From 413 the search meets the second header at 417 and steps over that whole frame, to 834.
    // From here on each search starts exactly on a header, which is why the loop below expects i *
    // 417.
    EXPECT_EQ(scanner.GetPosition(), 2 * 417);
    for (int i = 2; i < 5; ++i) {
        ASSERT_EQ(scanner.ScanNextFrame(), 1);
        EXPECT_EQ(scanner.GetFrame(i)->GetSearchStart(), i * 417);
    }
    // The scan that finds nothing returns 0 but still leaves a record, without header fields, so
    // five frames make six records.
    EXPECT_EQ(scanner.ScanNextFrame(), 0);
    EXPECT_EQ(scanner.GetRecordCount(), 6);
    EXPECT_FALSE(scanner.GetFrame(5)->HasHeaderFields());
    EXPECT_EQ(scanner.GetFrame(5)->GetPayloadLength(), 0);
}

TEST(FrameScanner, LeadingDataLetsTheFirstFrameBeFoundTwice)
{
    // The header lies at 500, yet the first step moves only 413 bytes from its search start at 0.
    // The second search therefore begins in the zeros and meets the same header again.
    std::vector<unsigned char> bytes(500, 0x00);
    append(bytes, frames(kMp3, 3));
    MemorySource source(bytes);
    CMp3FrameScanner scanner;
    scanner.UseSource(&source);
    ASSERT_EQ(scanner.ScanNextFrame(), 1);
    EXPECT_EQ(scanner.GetPosition(), 413);             // search start + payload, before the header
    ASSERT_EQ(scanner.ScanNextFrame(), 1);
    EXPECT_EQ(scanner.GetFrame(1)->GetSearchStart(), 413);
    EXPECT_EQ(scanner.GetPosition(), 500 + 417);      // the first frame, found again and skipped
}

TEST(FrameScanner, ForbiddenBitRateAfterTheFirstFrameSteersBack)
{
    FrameSpec bad = kMp3;
    bad.bitrateIndex = 15;
    auto bytes = frame(kMp3);
    append(bytes, frameHeader(bad));
    append(bytes, std::vector<unsigned char>(100, 0));
    MemorySource source(bytes);
    CMp3FrameScanner scanner;
    scanner.UseSource(&source);
    ASSERT_EQ(scanner.ScanNextFrame(), 1);
    ASSERT_EQ(scanner.ScanNextFrame(), 1);
    // No length follows from bit-rate index 15, so the payload is 0 - 4. The header at 417 has
    // been read up to 421, and adding -4 leads back to 417.
    EXPECT_EQ(scanner.GetFrame(1)->GetPayloadLength(), -4);
    EXPECT_EQ(scanner.GetFrame(1)->GetBitrateName(), "forbidden");
    EXPECT_EQ(scanner.GetPosition(), 417);  // back onto the same header
    ASSERT_EQ(scanner.ScanNextFrame(), 1);
    EXPECT_EQ(scanner.GetFrame(2)->GetSearchStart(), 417);
}

TEST(FrameScanner, LsfLayerTwoFramesAreTwiceLayerThree)
{
    FrameSpec l2{0, 2, 8, 1, 0, 1};  // 64 kbit/s at 24 kHz
    FrameSpec l3{0, 3, 8, 1, 0, 1};
    // 144 * 64000 / 24000 is 384 bytes for Layer II; Layer III at the lower sampling rates carries
    // half the samples in a frame and takes 192.
    EXPECT_EQ(frameLength(l2), 2 * frameLength(l3));
    for (const auto& spec : {l2, l3}) {
        auto bytes = frames(spec, 2);
        MemorySource source(bytes);
        CMp3FrameScanner scanner;
        scanner.UseSource(&source);
        ASSERT_EQ(scanner.ScanNextFrame(), 1);
        EXPECT_EQ(scanner.GetFrame(0)->GetPayloadLength(), frameLength(spec) - 4);
        EXPECT_EQ(scanner.GetFrame(0)->GetSampleRateName(), "24 kHz");
    }
}

TEST(FileCheck, ResultCodes)
{
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        int code;
    };
    std::vector<Case> cases;
    cases.push_back({"empty file", {}, CMp3Checker::kNoHeader});
    cases.push_back({"no sync at all", std::vector<unsigned char>(5000, 0x41), CMp3Checker::kNoHeader});
    {
        auto b = frame(kMp3);
        // The header is whole, but only 300 of the frame's 417 bytes exist; a header alone is not
        // enough for a first frame.
        b.resize(300);
        cases.push_back({"cut inside the first frame", b, CMp3Checker::kNoHeader});
    }
    cases.push_back({"whole frames", frames(kMp3, 150), CMp3Checker::kSound});
    {
        auto b = frames(kMp3, 150);
        // Unlike a cut first frame, a cut last one after 149 whole frames leaves the verdict
        // sound.
        b.resize(b.size() - 100);
        cases.push_back({"last frame cut", b, CMp3Checker::kSound});
    }
    {
        auto b = frames(kMp3, 5);
        append(b, frameHeader(reserved()));
        append(b, frames(kMp3, 5));
        cases.push_back({"reserved frequency at step 7 is ignored", b, CMp3Checker::kSound});
    }
    {
        // Here the reserved header is the eleventh in the stream and in the next case the twelfth;
        // the pair marks the boundary at which the verdict changes.
        auto b = frames(kMp3, 10);
        append(b, frameHeader(reserved()));
        append(b, frames(kMp3, 5));
        cases.push_back({"reserved frequency at step 11 is ignored", b, CMp3Checker::kSound});
    }
    {
        auto b = frames(kMp3, 11);
        append(b, frameHeader(reserved()));
        append(b, frames(kMp3, 5));
        cases.push_back({"reserved frequency at step 12 is corrupt", b, CMp3Checker::kReservedFrequency});
    }
    {
        auto b = frameHeader(reserved());
        append(b, frames(kMp3, 300));
        cases.push_back({"reserved first header, 200 steps: no frame length", b, CMp3Checker::kUnknownFormat});
    }
    for (int index : {0, 15}) {
        FrameSpec s = kMp3;
        s.bitrateIndex = index;
        auto b = frameHeader(s);
        append(b, frames(kMp3, 20));
        cases.push_back({"first header of unusable bit rate", b, CMp3Checker::kUnknownFormat});
    }
    {
        FrameSpec s = kMp3;
        s.layer = 0;
        auto b = frameHeader(s);
        append(b, frames(kMp3, 20));
        cases.push_back({"first header of reserved layer", b, CMp3Checker::kUnknownFormat});
    }
    {
        FrameSpec high = kMp3;
        high.bitrateIndex = 14;  // 320 kbit/s
        FrameSpec low = kMp3;
        low.bitrateIndex = 1;    // 32 kbit/s
        // The first frame is 1044 bytes and the later ones 104, so the file has 42644 bytes.
        // Divided by the first payload of 1040 that makes about 41 frames, far below the 401
        // present.
        auto b = frame(high);
        append(b, frames(low, 400));
        cases.push_back({"long first frame, short frames after it", b, CMp3Checker::kUnknownFormat});
    }

    for (const auto& c : cases)
        EXPECT_EQ(check(c.bytes).code, c.code) << c.name;
}

TEST(FileCheck, ProgressEvery200StepsByTheEstimate)
{
    // Progress is the step count over the estimate, rounded down: 200 * 100 / 1009 gives 19 and
    // 1000 * 100 / 1009 gives 99. The leading 0 comes before the first 200 steps are done.
    auto result = check(frames(kMp3, 1000));
    EXPECT_EQ(result.code, CMp3Checker::kSound);
    EXPECT_EQ(result.steps, 1001);
    // The estimate is 417000 / 413 = 1009 frames.
    std::vector<int> expected = {0, 19, 39, 59, 79, 99};
    EXPECT_EQ(result.progress, expected);

    auto few = check(frames(kMp3, 198));  // 199 steps with the final one
    EXPECT_EQ(few.progress, std::vector<int>{0});
}

TEST(FileCheck, VbrHeaderFrameCountKeepsSoundVbrFilesSound)
{
    FrameSpec high = kMp3;
    high.bitrateIndex = 14;
    FrameSpec low = kMp3;
    low.bitrateIndex = 1;
    auto withCount = [&](const char* tag) {
        auto first = frame(high);
        // Offset 36 is the 4 header bytes plus the 32 bytes of side information of an MPEG-1 frame
        // that is not mono. The flags follow at 40 and the count at 44, so 401 is written as 1 in
        // byte 46 and 0x91 in byte 47.
        std::memcpy(first.data() + 36, tag, 4);
        first[43] = 1;                       // flags: frame count
        first[47] = 401 & 0xFF;              // 401 frames, big-endian
        first[46] = 401 >> 8;
        auto bytes = first;
        append(bytes, frames(low, 400));
        return bytes;
    };
    EXPECT_EQ(check(withCount("Xing")).code, CMp3Checker::kSound);
    EXPECT_EQ(check(withCount("Info")).code, CMp3Checker::kSound);
    // Two such files joined end to end: the count of the first still does not make the
    // estimate smaller than the file's size says.
    auto joined = withCount("Xing");
    // The joined file holds 802 frames while the count in its first frame speaks of 401.
    append(joined, withCount("Xing"));
    EXPECT_EQ(check(joined).code, CMp3Checker::kUnknownFormat);
}

TEST(FileCheck, TagsAreNotAudio)
{
    auto bytes = id3v2Tag(5000, true);
    append(bytes, frames(kMp3, 300));
    std::vector<unsigned char> v1(128, 0xFF);
    std::memcpy(v1.data(), "TAG", 3);
    // Bytes 3 to 5 of the tag now read 0xFF 0xF3 0xFF, a sync followed by the reserved frequency
    // index. Scanned as audio this late in the file, it would put the sound verdict at risk.
    v1[4] = 0xF3;
    append(bytes, v1);
    EXPECT_EQ(check(bytes).code, CMp3Checker::kSound);

    MemorySource source(bytes);
    CMp3FrameScanner scanner;
    scanner.UseSource(&source);
    ASSERT_EQ(scanner.ScanNextFrame(), 1);
    EXPECT_EQ(scanner.GetFrame(0)->GetSearchStart(), 5010);

    // A tag that claims to run past the end of the file is not skipped.
    auto lying = id3v2Tag(100, false);
    // The top size byte raises the claimed body from 100 to 266338404 bytes, so the search has to
    // start at 0 instead of behind the tag.
    lying[6] = 0x7F;
    append(lying, frames(kMp3, 3));
    MemorySource lyingSource(lying);
    CMp3FrameScanner lyingScanner;
    lyingScanner.UseSource(&lyingSource);
    ASSERT_EQ(lyingScanner.ScanNextFrame(), 1);
    EXPECT_EQ(lyingScanner.GetFrame(0)->GetSearchStart(), 0);
}

TEST(FileCheck, FilesThatAreNotRegularAreCorruptWithoutOpening)
{
    CMp3Checker missing;
    missing.SetPauseAfterProgress(false);
    missing.Open("/nonexistent/file.mp3");
    // Analyze is also given no dialog here, so it has to cope with a null pointer.
    EXPECT_EQ(missing.Analyze(nullptr), CMp3Checker::kNoHeader);

    CMp3Checker folder;
    folder.Open("/");
    EXPECT_EQ(folder.Analyze(nullptr), CMp3Checker::kNoHeader);
}
