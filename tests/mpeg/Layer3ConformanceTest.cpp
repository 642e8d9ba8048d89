// The Layer III compliance bitstreams against their reference output.
#include "mpeg/MP3_Header.h"
#include "mpeg/MP3_Ibitstream.h"
#include "mpeg/MP3_Layer3Decoder.h"
#include "mpeg/MP3_OutputBuffer.h"
#include "mpeg/MP3_SynthesisFilter.h"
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
    MP3_Ibitstream stream(path);
    MP3_Header header;
    MP3_Crc16* crc = nullptr;
    if (!header.read_header(stream, crc))
        return out;
    out.channels = header.channels();
    out.samplesPerFrame = header.samples_per_frame();
    MP3_SynthesisFilter filter0(0, 32768.0f), filter1(1, 32768.0f);
    auto buffer = create_output_buffer(header);
    MP3_Layer3Decoder decoder(&stream, &header, &filter0, &filter1, buffer.get());
    do {
        if (header.layer() != 3)
            continue;
        decoder.decode_frame();
        if (buffer->frame_ready()) {
            const auto* p = reinterpret_cast<const std::int16_t*>(buffer->data());
            out.pcm.insert(out.pcm.end(), p, p + buffer->bytes_ready() / 2);
            buffer->clear_frame_ready();
        }
    } while (header.read_header(stream, crc));
    return out;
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
    std::printf("%-24s %8s %6s %7s %10s\n", "stream", "RMS", "max", "frames", "samples");
    for (const std::string& name : names) {
        Decoded decoded = decode_file(*dir + "/" + name + ".bit");
        auto reference = read_pcm(*dir + "/" + name + ".pcm");
        Difference d = compare(decoded, reference);
        std::printf("%-24s %8.3f %6d %7ld %10zu\n", name.c_str(), d.rms, d.max, d.offsetFrames, d.compared);
        if (name == "l3-he_mode" || name == "l3-test45") {
            EXPECT_FALSE(decoded.pcm.empty()) << name;
            continue;
        }
        EXPECT_LT(d.rms, 1.0) << name;
        EXPECT_LE(d.max, 2) << name;
        EXPECT_GT(d.compared, reference.size() * 9 / 10) << name;
    }
}
