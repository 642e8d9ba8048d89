// The decoder's float output: the synthesis filter's values before their conversion to 16
// bits. Converted as the filter converts, they are the 16-bit stream sample for sample, on
// every layer; the 16-bit path itself is pinned by the conformance tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "audio/CAudioMpegFile.h"
#include "mpeg/ComplianceSupport.h"
#include "mpeg/MP3_SynthesisFilter.h"

namespace {

using namespace trackmend::test;

std::vector<float> decodeFloats(const std::string& path, long request)
{
    CAudioMpegFile file;
    file.SetFileName(path);
    file.SetFloatOutput(true);
    std::vector<float> out;
    if (!file.initRead())
        return out;
    std::vector<float> block(static_cast<std::size_t>(request));
    // Read has nothing to give in this form.
    std::vector<unsigned char> bytes(4096);
    EXPECT_EQ(file.Read(1, 4096, bytes.data(), 4096), 0);
    for (long got; (got = file.ReadFloat(block.data(), request)) > 0;)
        out.insert(out.end(), block.begin(), block.begin() + got);
    file.exitRead();
    return out;
}

TEST(FloatOutput, ConvertedAsTheFilterDoesItIsTheSixteenBitStream)
{
    auto dir = vectorsDir();
    if (!dir)
        GTEST_SKIP() << "../shared/vectors is not there";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(*dir))
        if (entry.path().extension() == ".bit")
            names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    ASSERT_FALSE(names.empty());
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const DecodedStream pcm = decodeThroughReader(name);
        // Requests of an odd size split frames and samples anywhere.
        for (const long request : {8192L, 1001L}) {
            const std::vector<float> floats = decodeFloats(name, request);
            ASSERT_EQ(floats.size(), pcm.pcm.size());
            std::size_t differing = 0, fractional = 0;
            for (std::size_t i = 0; i < floats.size(); ++i) {
                differing += MP3_SynthesisFilter::to_pcm(floats[i]) != pcm.pcm[i];
                fractional += floats[i] != std::trunc(floats[i]);
            }
            EXPECT_EQ(differing, 0u);
            // The values are really those before the rounding.
            EXPECT_GT(fractional, floats.size() / 2);
        }
    }
}

}  // namespace
