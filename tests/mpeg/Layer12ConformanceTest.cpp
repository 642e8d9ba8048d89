// Layers I and II against the ISO/IEC 11172-4 compliance streams: every stream decodes
// through the MPEG audio file reader, frame for frame, within RMS < 1 LSB and 2 LSB peak.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "mpeg/ComplianceSupport.h"

namespace {

using namespace trackmend::test;

TEST(Layer12Conformance, EveryComplianceStreamWithinOneLsbRms)
{
    auto dir = vectorsDir();
    if (!dir)
        GTEST_SKIP() << "../shared/vectors is not there";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(*dir)) {
        std::string name = entry.path().filename().string();
        if ((name.starts_with("l1-") || name.starts_with("l2-")) && name.ends_with(".bit"))
            names.push_back(name.substr(0, name.size() - 4));
    }
    std::sort(names.begin(), names.end());
    ASSERT_FALSE(names.empty());

    std::printf("%-10s %8s %10s %8s %6s %7s\n", "stream", "frames", "samples", "RMS", "max", "shift");
    for (const auto& name : names) {
        DecodedStream ours = decodeThroughReader(*dir + "/" + name + ".bit");
        // A stream that reports no channels ends the test here, before its frame size is used as a
        // multiplier and a divisor.
        ASSERT_GT(ours.channels, 0u) << name;
        auto reference = readReferencePcm(*dir + "/" + name + ".pcm");
        std::size_t frame = ours.frameSamples();
        // Every frame yields its samples.
        EXPECT_EQ(ours.pcm.size(), countFrameHeaders(*dir + "/" + name + ".bit") * frame) << name;
        Difference d = bestAlignment(ours.pcm, reference, frame, 2);
        std::printf("%-10s %8zu %10zu %8.3f %6d %7ld\n", name.c_str(), ours.pcm.size() / frame, d.compared, d.rms,
                    d.max, d.shiftFrames);
        EXPECT_LT(d.rms, 1.0) << name;
        EXPECT_LE(d.max, 2) << name;
        // A good match over a short overlap could meet both limits above, so more than half of the
        // reference must have been compared: of 1000 samples, 500 fails and 501 passes.
        EXPECT_GT(d.compared, reference.size() / 2) << name;
    }
}

}  // namespace
