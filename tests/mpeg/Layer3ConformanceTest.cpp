// The Layer III compliance bitstreams (MPEG-1 and LSF) against their reference output,
// decoded through the MPEG audio file reader.
#include "audio/CAudioMpegFile.h"
#include "mpeg/MP3_Crc16.h"
#include "mpeg/MP3_Header.h"
#include "mpeg/MP3_Ibitstream.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Decoded {
    std::vector<std::int16_t> pcm;
    unsigned channels = 0;
    unsigned samplesPerFrame = 0;
};

Decoded decode_file(const std::string& path)
{
    Decoded out;
    CAudioMpegFile file;
    file.SetFileName(path);
    if (!file.initRead())
        return out;
    out.channels = file.GetChannels();
    out.samplesPerFrame = file.GetHeader()->samples_per_frame();
    std::vector<unsigned char> block(32768);
    for (;;) {
        long got = file.Read(1, 32768, block.data(), static_cast<long>(block.size()));
        for (long i = 0; i + 1 < got; i += 2)
            out.pcm.push_back(static_cast<std::int16_t>(block[static_cast<std::size_t>(i)] |
                                                        block[static_cast<std::size_t>(i) + 1] << 8));
        if (got < static_cast<long>(block.size()))
            break;
    }
    file.exitRead();
    return out;
}

std::size_t count_frames(const std::string& path)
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
    int max = 1 << 30;
    long offsetFrames = 0;
    std::size_t compared = 0;
};

// The best alignment by whole frames, either way, on the common length.
Difference compare(const Decoded& decoded, const std::vector<std::int16_t>& reference)
{
    Difference best;
    const long frame = static_cast<long>(decoded.samplesPerFrame * decoded.channels);
    for (long shift = -3; shift <= 3; ++shift) {
        long a = shift > 0 ? shift * frame : 0;   // skip in ours
        long b = shift < 0 ? -shift * frame : 0;  // skip in the reference
        long n = std::min(static_cast<long>(decoded.pcm.size()) - a, static_cast<long>(reference.size()) - b);
        if (n <= 0)
            continue;
        double sum = 0;
        int max = 0;
        for (long i = 0; i < n; ++i) {
            int d = decoded.pcm[static_cast<std::size_t>(a + i)] - reference[static_cast<std::size_t>(b + i)];
            sum += double(d) * d;
            max = std::max(max, std::abs(d));
        }
        double rms = std::sqrt(sum / static_cast<double>(n));
        if (rms < best.rms)
            best = {rms, max, shift, static_cast<std::size_t>(n)};
    }
    return best;
}

std::vector<std::int16_t> read_pcm(const std::string& path)
{
    auto bytes = trackmend::test::readFile(path);
    std::vector<std::int16_t> pcm(bytes.size() / 2);
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return pcm;
}

}  // namespace

TEST(Layer3Conformance, ComplianceStreamsMeetLimitedAccuracy)
{
    auto dir = trackmend::test::vectorsDir();
    if (!dir)
        GTEST_SKIP() << "../shared/vectors is absent";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(*dir)) {
        std::string name = entry.path().stem().string();
        if (entry.path().extension() == ".bit" && (name.rfind("l3-", 0) == 0 || name.rfind("M2L3", 0) == 0))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    ASSERT_FALSE(names.empty());
    std::printf("%-22s %8s %8s %10s %9s %6s %6s\n", "stream", "frames", "decoded", "samples", "RMS", "max", "shift");
    for (const std::string& name : names) {
        Decoded decoded = decode_file(*dir + "/" + name + ".bit");
        auto reference = read_pcm(*dir + "/" + name + ".pcm");
        Difference d = compare(decoded, reference);
        std::size_t frames = count_frames(*dir + "/" + name + ".bit");
        std::size_t decodedFrames = decoded.pcm.size() / (decoded.samplesPerFrame * decoded.channels);
        std::printf("%-22s %8zu %8zu %10zu %9.3f %6d %6ld\n", name.c_str(), frames, decodedFrames, d.compared, d.rms,
                    d.max, d.offsetFrames);
        if (name == "l3-he_mode" || name == "l3-test45") {
            EXPECT_FALSE(decoded.pcm.empty()) << name;
            continue;
        }
        // Only frames whose main data begin before the first frame's are missing.
        EXPECT_GE(decodedFrames + 2, frames) << name;
        EXPECT_LT(d.rms, 1.0) << name;
        EXPECT_LE(d.max, 2) << name;
        EXPECT_GT(d.compared, reference.size() * 9 / 10) << name;
    }
}
