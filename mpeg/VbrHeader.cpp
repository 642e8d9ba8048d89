#include "mpeg/VbrHeader.h"

#include <cstring>

namespace trackmend::mpeg {

namespace {

std::uint32_t bigEndian32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

}  // namespace

std::size_t vbrHeaderOffset(const unsigned char frameHeader[4])
{
    bool mpeg1 = (frameHeader[1] & 0x08) != 0;
    bool singleChannel = ((frameHeader[3] >> 6) & 3) == 3;
    if (mpeg1)
        return singleChannel ? 21 : 36;
    return singleChannel ? 13 : 21;
}

std::optional<VbrHeader> parseVbrHeader(const unsigned char* frame, std::size_t length)
{
    if (length < 4)
        return std::nullopt;
    std::size_t pos = vbrHeaderOffset(frame);
    if (pos + 8 > length)
        return std::nullopt;
    VbrHeader header;
    if (std::memcmp(frame + pos, "Xing", 4) == 0)
        header.isInfo = false;
    else if (std::memcmp(frame + pos, "Info", 4) == 0)
        header.isInfo = true;
    else
        return std::nullopt;
    header.id = (frame[1] >> 3) & 1;
    static constexpr int kRates[4] = {44100, 48000, 32000, 99999};
    header.sampleRate = kRates[(frame[2] >> 2) & 3];
    if (header.id == 0)
        header.sampleRate /= 2;
    pos += 4;
    header.flags = static_cast<int>(bigEndian32(frame + pos));
    pos += 4;
    auto need = [&](std::size_t n) { return pos + n <= length; };
    if (header.flags & VbrHeader::kFramesFlag) {
        if (!need(4))
            return std::nullopt;
        header.frames = static_cast<int>(bigEndian32(frame + pos));
        pos += 4;
    }
    if (header.flags & VbrHeader::kBytesFlag) {
        if (!need(4))
            return std::nullopt;
        header.bytes = static_cast<int>(bigEndian32(frame + pos));
        pos += 4;
    }
    if (header.flags & VbrHeader::kTocFlag) {
        if (!need(100))
            return std::nullopt;
        std::memcpy(header.toc.data(), frame + pos, 100);
        pos += 100;
    }
    if (header.flags & VbrHeader::kScaleFlag) {
        if (!need(4))
            return std::nullopt;
        header.vbrScale = static_cast<int>(bigEndian32(frame + pos));
        pos += 4;
    }
    return header;
}

}  // namespace trackmend::mpeg
