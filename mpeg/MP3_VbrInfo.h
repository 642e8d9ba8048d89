// The "Xing" / "Info" header of a stream's first frame as the decoder uses it: frame count
// and seek table. A thin record over the shared header parser.
#pragma once

#include <array>
#include <optional>

#include "mpeg/VbrHeader.h"

struct MP3_VbrInfo {
    int id = 0;               // the first frame's ID bit
    int sample_rate = 0;      // Hz, 99999 for the reserved index
    int flags = 0;
    int frames = 0;
    int bytes = 0;
    std::array<unsigned char, 100> toc{};
    int vbr_scale = -1;       // -1 when absent

    bool has_frames() const { return (flags & trackmend::mpeg::VbrHeader::kFramesFlag) != 0; }
    bool has_bytes() const { return (flags & trackmend::mpeg::VbrHeader::kBytesFlag) != 0; }
    bool has_toc() const { return (flags & trackmend::mpeg::VbrHeader::kTocFlag) != 0; }

    static MP3_VbrInfo from(const trackmend::mpeg::VbrHeader& header)
    {
        MP3_VbrInfo info;
        info.id = header.id;
        info.sample_rate = header.sampleRate;
        info.flags = header.flags;
        info.frames = header.frames;
        info.bytes = header.bytes;
        info.toc = header.toc;
        info.vbr_scale = header.vbrScale;
        return info;
    }
};
