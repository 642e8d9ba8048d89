// Layers I and II against the ISO/IEC 11172-4 compliance streams: every stream decodes
// through the MPEG audio file reader, frame for frame, within RMS < 1 LSB and 2 LSB peak.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "audio/CAudioMpegFile.h"
#include "mpeg/MP3_Crc16.h"
#include "mpeg/MP3_Header.h"
#include "mpeg/MP3_Ibitstream.h"

namespace {

using trackmend::test::readFile;
using trackmend::test::vectorsDir;

std::vector<std::int16_t> toSamples(const std::vector<unsigned char>& bytes)
{
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return samples;
}

struct Decoded {
    std::vector<std::int16_t> pcm;
    unsigned channels = 0;
    unsigned samplesPerFrame = 0;
};

Decoded decodeFile(const std::string& path)
{
    Decoded result;
    CAudioMpegFile file;
    file.SetFileName(path);
    if (!file.initRead())
        return result;
    result.channels = file.GetChannels();
    result.samplesPerFrame = file.GetHeader()->samples_per_frame();
    std::vector<unsigned char> bytes;
    std::vector<unsigned char> block(32768);
    for (;;) {
        long got = file.Read(1, 32768, block.data(), static_cast<long>(block.size()));
        if (got > 0)
            bytes.insert(bytes.end(), block.begin(), block.begin() + got);
        if (got < static_cast<long>(block.size()))
            break;
    }
    file.exitRead();
    result.pcm = toSamples(bytes);
    return result;
}

std::size_t countFrames(const std::string& path)
{
    MP3_Ibitstream stream(path);
    MP3_Header header;
    MP3_Crc16* crc = nullptr;
    std::size_t frames = 0;
    while (header.read_header(stream, crc))
        ++frames;
    return frames;
}

struct Difference {
    double rms = 1e9;
    int max = 1 << 20;
    long shiftFrames = 0;
    std::size_t compared = 0;
};

// The best alignment by whole frames (the reference may start a frame or two later or
// earlier) on the common length.
Difference compare(const std::vector<std::int16_t>& ours, const std::vector<std::int16_t>& reference, std::size_t frame)
{
    Difference best;
    for (long shift = -2; shift <= 2; ++shift) {
        std::size_t ourStart = shift > 0 ? static_cast<std::size_t>(shift) * frame : 0;
        std::size_t refStart = shift < 0 ? static_cast<std::size_t>(-shift) * frame : 0;
        if (ourStart >= ours.size() || refStart >= reference.size())
            continue;
        std::size_t n = std::min(ours.size() - ourStart, reference.size() - refStart);
        double sum = 0;
        int max = 0;
        for (std::size_t i = 0; i < n; ++i) {
            int d = ours[ourStart + i] - reference[refStart + i];
            sum += static_cast<double>(d) * d;
            max = std::max(max, std::abs(d));
        }
        double rms = std::sqrt(sum / static_cast<double>(n));
        if (rms < best.rms)
            best = {rms, max, shift, n};
    }
    return best;
}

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
        Decoded ours = decodeFile(*dir + "/" + name + ".bit");
        ASSERT_GT(ours.channels, 0u) << name;
        auto reference = toSamples(readFile(*dir + "/" + name + ".pcm"));
        std::size_t frame = ours.samplesPerFrame * ours.channels;
        // Every frame yields its samples.
        EXPECT_EQ(ours.pcm.size(), countFrames(*dir + "/" + name + ".bit") * frame) << name;
        Difference d = compare(ours.pcm, reference, frame);
        std::printf("%-10s %8zu %10zu %8.3f %6d %7ld\n", name.c_str(), ours.pcm.size() / frame, d.compared, d.rms,
                    d.max, d.shiftFrames);
        EXPECT_LT(d.rms, 1.0) << name;
        EXPECT_LE(d.max, 2) << name;
        EXPECT_GT(d.compared, reference.size() / 2) << name;
    }
}

}  // namespace
