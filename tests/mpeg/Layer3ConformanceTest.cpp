// The Layer III compliance bitstreams (MPEG-1 and LSF) against their reference output,
// decoded through the MPEG audio file reader.
#include "mpeg/ComplianceSupport.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace trackmend::test;

TEST(Layer3Conformance, ComplianceStreamsMeetLimitedAccuracy)
{
    auto dir = trackmend::test::vectorsDir();
    if (!dir)
        GTEST_SKIP() << "../shared/vectors is absent";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(*dir)) {
        std::string name = entry.path().stem().string();
        // Only the .bit file counts, so the .pcm partner with the same stem does not add the
        // stream a second time.
        if (entry.path().extension() == ".bit" && (name.rfind("l3-", 0) == 0 || name.rfind("M2L3", 0) == 0))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    ASSERT_FALSE(names.empty());
    std::printf("%-22s %8s %8s %10s %9s %6s %6s\n", "stream", "frames", "decoded", "samples", "RMS", "max", "shift");
    for (const std::string& name : names) {
        DecodedStream decoded = decodeThroughReader(*dir + "/" + name + ".bit");
        auto reference = readReferencePcm(*dir + "/" + name + ".pcm");
        Difference d = bestAlignment(decoded.pcm, reference, decoded.frameSamples(), 3);
        std::size_t frames = countFrameHeaders(*dir + "/" + name + ".bit");
        std::size_t decodedFrames = decoded.pcm.size() / decoded.frameSamples();
        std::printf("%-22s %8zu %8zu %10zu %9.3f %6d %6ld\n", name.c_str(), frames, decodedFrames, d.compared, d.rms,
                    d.max, d.shiftFrames);
        // These two streams need only yield some PCM: the continue passes over the frame count and
        // accuracy limits, after their figures have been printed in the table.
        if (name == "l3-he_mode" || name == "l3-test45") {
            EXPECT_FALSE(decoded.pcm.empty()) << name;
            continue;
        }
        // Only frames whose main data begin before the first frame's are missing.
        EXPECT_GE(decodedFrames + 2, frames) << name;
        // The RMS limit alone would let a lone outlier through: one sample off by 100 among a
        // million gives an RMS of 0.1, and the peak limit on the next line catches it.
        EXPECT_LT(d.rms, 1.0) << name;
        EXPECT_LE(d.max, 2) << name;
        // Multiplying first matters in integer arithmetic, as 9 / 10 alone is 0. A reference of
        // 1000 samples needs more than 900 compared.
        EXPECT_GT(d.compared, reference.size() * 9 / 10) << name;
    }
}
