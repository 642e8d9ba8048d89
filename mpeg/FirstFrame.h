// What the first frame of a stream may say about the stream instead of holding audio: a
// "Xing"/"Info" or "VBRI" header (frame count, byte count, seek table) and, after the Xing
// fields, the encoder's tag with its delay, padding, music length and two CRCs. Shared by the
// reader (lengths, gapless trimming), the thorough check and repair, which rebuilds the fields
// in place: every field comes with its byte offset inside the frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace trackmend::mpeg {

// CRC-16/ARC (polynomial 0x8005 reflected, initial value 0, no final xor), the CRC of the
// encoder tag's two checksums. Pass the previous result as `crc` to continue over more bytes.
std::uint16_t crc16Arc(const unsigned char* data, std::size_t length, std::uint16_t crc = 0);

// The encoder's tag (36 bytes; written by encoders whose string begins "LAME", "Lavc" or
// "Lavf"). Offsets count from the frame's first header byte.
struct EncoderTag {
    static constexpr std::size_t kSize = 36;

    std::string encoder;             // the 9 bytes of the encoder string, as stored
    int delay = 0;                   // samples the encoder put before the music (12 bits)
    int padding = 0;                 // samples it added after the music (12 bits)
    std::uint32_t musicLength = 0;   // bytes from the first frame's first byte to the last audio byte
    std::uint16_t musicCrc = 0;      // CRC-16/ARC over the audio frames after the first frame
    std::uint16_t tagCrc = 0;        // CRC-16/ARC over the frame's bytes before this field
    bool tagCrcOk = false;           // tagCrc matches the frame's bytes

    std::size_t offset = 0;              // the encoder string
    std::size_t delayPaddingOffset = 0;  // 3 bytes: delay in the high 12 bits, padding in the low
    std::size_t musicLengthOffset = 0;   // 4 bytes, big-endian
    std::size_t musicCrcOffset = 0;      // 2 bytes, big-endian
    std::size_t tagCrcOffset = 0;        // 2 bytes, big-endian; also the length the tag CRC covers

    // Delay and padding may be used: the tag is intact and says something (some encoders
    // write 0 and 0 whatever they did).
    bool trusted() const { return tagCrcOk && (delay != 0 || padding != 0); }
};

struct FirstFrame {
    enum class Kind { xing, info, vbri };

    Kind kind = Kind::xing;
    std::size_t headerOffset = 0;    // where "Xing", "Info" or "VBRI" stands

    // Audio frames of the stream, this frame not counted.
    std::optional<std::uint32_t> frames;
    std::size_t framesOffset = 0;
    // Bytes from this frame's first byte to the end of the last frame.
    std::optional<std::uint32_t> bytes;
    std::size_t bytesOffset = 0;
    // Seek table: 100 one-byte entries for Xing/Info; for VBRI its entries as stored.
    std::size_t tocOffset = 0;
    std::size_t tocSize = 0;
    // Xing/Info only: the flags word and the quality field (absent: nullopt).
    std::uint32_t flags = 0;
    std::optional<std::uint32_t> quality;
    std::size_t qualityOffset = 0;

    std::optional<EncoderTag> tag;   // Xing/Info only

    bool hasToc() const { return tocSize != 0; }
};

// Offset of "Xing"/"Info" from the frame's first header byte: right after the side
// information, 36, 21 or 13 by version and mode. "VBRI" always stands at kVbriOffset.
std::size_t xingOffset(const unsigned char frameHeader[4]);
inline constexpr std::size_t kVbriOffset = 36;

// Reads the facts from the bytes of a whole frame (its 4 header bytes first); nullopt when
// the frame holds no such header or the bytes end inside its fields. An encoder tag that
// does not fit into `length` is left out.
std::optional<FirstFrame> parseFirstFrame(const unsigned char* frame, std::size_t length);

// The tag CRC the frame's bytes call for (over the first tag.tagCrcOffset bytes).
inline std::uint16_t expectedTagCrc(const unsigned char* frame, const EncoderTag& tag)
{
    return crc16Arc(frame, tag.tagCrcOffset);
}

// The samples of decoder delay that an encoder's stated delay leaves out: the trim at the
// start is delay + this, at the end padding - this.
inline constexpr int kDecoderDelay = 529;

}  // namespace trackmend::mpeg
