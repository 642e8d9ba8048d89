/*
 * Builds test frames from a FrameSpec: frameHeader() packs the fields, frame() pads them with
 * zeros to frameLength(), and frames() repeats the result.
 */
#include "check/MpegFrames.h"

#include "MpegTestTables.h"

namespace trackmend::test {

std::vector<unsigned char> frameHeader(const FrameSpec& s)
{
    const int layerCode = s.layer == 0 ? 0 : 4 - s.layer;
    return {
        0xFF,
        static_cast<unsigned char>(0xF0 | (s.version << 3) | (layerCode << 1) | 1),
        static_cast<unsigned char>((s.bitrateIndex << 4) | (s.sampleRateIndex << 2) | (s.padding << 1)),
        static_cast<unsigned char>(s.mode << 6),
    };
}

int frameLength(const FrameSpec& s)
{
    // Layer 0 has no table row; its index would be -1.
    const int br = s.layer == 0 ? 0 : kTestBitrates[s.version][s.layer - 1][s.bitrateIndex] * 1000;
    const int fs = kTestRates[s.version][s.sampleRateIndex];
    if (s.layer == 1)
        return (12 * br / fs + s.padding) * 4;
    if (s.layer == 3 && s.version == 0)
        return 144 * br / fs / 2 + s.padding;
    return 144 * br / fs + s.padding;
}

std::vector<unsigned char> frame(const FrameSpec& spec)
{
    auto bytes = frameHeader(spec);
    int length = frameLength(spec);
    // Never shortens the header when no usable length exists.
    if (length > 4)
        bytes.resize(static_cast<std::size_t>(length), 0);
    return bytes;
}

std::vector<unsigned char> frames(const FrameSpec& spec, int count)
{
    std::vector<unsigned char> out;
    for (int i = 0; i < count; ++i)
        append(out, frame(spec));
    return out;
}

void append(std::vector<unsigned char>& to, const std::vector<unsigned char>& bytes)
{
    to.insert(to.end(), bytes.begin(), bytes.end());
}

}  // namespace trackmend::test
