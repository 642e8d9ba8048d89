// Where the audio of an MPEG file lies between its tags: a leading ID3v2 tag (or several),
// a trailing ID3v1 tag and an APEv2 tag before it. No tag byte is ever audio.
#pragma once

#include <cstdint>

namespace trackmend {
class ByteSource;
}

namespace trackmend::mpeg {

struct AudioBounds {
    std::int64_t start = 0;   // first byte after the leading ID3v2 tags
    std::int64_t end = 0;     // first byte of the trailing tags, or the file size
};

// Size of the ID3v2 tag whose 10-byte header is `header` (footer included), or 0 when
// the bytes are not a valid ID3v2 header.
std::int64_t id3v2TagSize(const unsigned char header[10]);

// Looks at the source's size and bytes; the source position afterwards is unspecified.
// A leading tag whose size runs past the end of the file is not skipped.
AudioBounds findAudioBounds(ByteSource& source);

}  // namespace trackmend::mpeg
