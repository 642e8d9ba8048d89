/*
 * Turns what parseFirstFrame finds in a frame into a VbrHeader, refusing the VBRI kind and filling
 * absent fields with defaults.
 */
#include "mpeg/VbrHeader.h"

#include <cstring>

#include "mpeg/FirstFrame.h"

namespace trackmend::mpeg {

std::size_t vbrHeaderOffset(const unsigned char frameHeader[4])
{
    return xingOffset(frameHeader);
}

std::optional<VbrHeader> parseVbrHeader(const unsigned char* frame, std::size_t length)
{
    auto facts = parseFirstFrame(frame, length);
    if (!facts || facts->kind == FirstFrame::Kind::vbri)
        return std::nullopt;
    VbrHeader header;
    header.isInfo = facts->kind == FirstFrame::Kind::info;
    header.id = (frame[1] >> 3) & 1;
    static constexpr int kRates[4] = {44100, 48000, 32000, 99999};
    // The rates are those of MPEG-1; with the ID bit clear, index 0 gives 44100 / 2 = 22050.
    header.sampleRate = kRates[(frame[2] >> 2) & 3];
    if (header.id == 0)
        header.sampleRate /= 2;
    header.flags = static_cast<int>(facts->flags);
    // An absent count is stored as 0, so callers need hasFrames() before they rely on this one.
    header.frames = static_cast<int>(facts->frames.value_or(0));
    header.bytes = static_cast<int>(facts->bytes.value_or(0));
    if (facts->hasToc())
        std::memcpy(header.toc.data(), frame + facts->tocOffset, header.toc.size());
    header.vbrScale = facts->quality ? static_cast<int>(*facts->quality) : -1;
    return header;
}

}  // namespace trackmend::mpeg
