/*
 * Recognises a first frame that describes the stream and collects its fields with their offsets.
 * parseFirstFrame() tries the Xing/Info layout, then VBRI; the Xing path walks its optional fields
 * and looks for the encoder tag right behind them. Each parser checks the length before it reads a
 * field, so a short frame gives nullopt or lacks the tag or seek table. The CRC table is built at
 * compile time and serves crc16Arc(), which also verifies the tag.
 */
#include "mpeg/FirstFrame.h"

#include <array>
#include <cstring>

namespace trackmend::mpeg {

namespace {

constexpr std::array<std::uint16_t, 256> makeArcTable()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001u : crc >> 1;
        table[i] = static_cast<std::uint16_t>(crc);
    }
    return table;
}

constexpr auto kArcTable = makeArcTable();

std::uint32_t bigEndian32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

std::uint16_t bigEndian16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

bool isEncoderString(const unsigned char* p)
{
    return std::memcmp(p, "LAME", 4) == 0 || std::memcmp(p, "Lavc", 4) == 0 || std::memcmp(p, "Lavf", 4) == 0;
}

std::optional<EncoderTag> parseEncoderTag(const unsigned char* frame, std::size_t length, std::size_t at)
{
    // The length test comes first: it covers the string comparison and all the fixed offsets read
    // below.
    if (at + EncoderTag::kSize > length || !isEncoderString(frame + at))
        return std::nullopt;
    EncoderTag tag;
    tag.encoder.assign(reinterpret_cast<const char*>(frame + at), 9);
    tag.offset = at;
    tag.delayPaddingOffset = at + 21;
    tag.musicLengthOffset = at + 28;
    tag.musicCrcOffset = at + 32;
    tag.tagCrcOffset = at + 34;
    const unsigned char* dp = frame + tag.delayPaddingOffset;
    // Two 12-bit numbers share three bytes: 24 04 51 (hex) gives delay 0x240 = 576 and padding
    // 0x451 = 1105.
    tag.delay = dp[0] << 4 | dp[1] >> 4;
    tag.padding = (dp[1] & 0x0F) << 8 | dp[2];
    tag.musicLength = bigEndian32(frame + tag.musicLengthOffset);
    tag.musicCrc = bigEndian16(frame + tag.musicCrcOffset);
    tag.tagCrc = bigEndian16(frame + tag.tagCrcOffset);
    // Needs tagCrcOffset set above, as that is also the number of bytes summed. A mismatch keeps
    // the tag but leaves trusted() false.
    tag.tagCrcOk = tag.tagCrc == expectedTagCrc(frame, tag);
    return tag;
}

std::optional<FirstFrame> parseXing(const unsigned char* frame, std::size_t length)
{
    std::size_t pos = xingOffset(frame);
    if (pos + 8 > length)
        return std::nullopt;
    FirstFrame facts;
    if (std::memcmp(frame + pos, "Xing", 4) == 0)
        facts.kind = FirstFrame::Kind::xing;
    else if (std::memcmp(frame + pos, "Info", 4) == 0)
        facts.kind = FirstFrame::Kind::info;
    else
        return std::nullopt;
    facts.headerOffset = pos;
    facts.flags = bigEndian32(frame + pos + 4);
    pos += 8;
    // Returns a field's offset and moves pos past it; an absent field takes no room, so the calls
    // must follow the stored order. In an MPEG-1 stereo frame with all four flags set, the fields
    // start at 44 and take 112 bytes, which puts the encoder tag at 156. With only flag 1 it
    // stands at 48.
    auto field = [&](std::uint32_t flag, std::size_t size) -> std::optional<std::size_t> {
        if ((facts.flags & flag) == 0)
            return std::nullopt;
        std::size_t at = pos;
        pos += size;
        return at;
    };
    if (auto at = field(1, 4)) {
        // pos is already past the field here, so this proves that all of its bytes are present
        // before they are read.
        if (pos > length)
            return std::nullopt;
        facts.framesOffset = *at;
        facts.frames = bigEndian32(frame + *at);
    }
    if (auto at = field(2, 4)) {
        if (pos > length)
            return std::nullopt;
        facts.bytesOffset = *at;
        facts.bytes = bigEndian32(frame + *at);
    }
    if (auto at = field(4, 100)) {
        if (pos > length)
            return std::nullopt;
        facts.tocOffset = *at;
        facts.tocSize = 100;
    }
    if (auto at = field(8, 4)) {
        if (pos > length)
            return std::nullopt;
        facts.qualityOffset = *at;
        facts.quality = bigEndian32(frame + *at);
    }
    facts.tag = parseEncoderTag(frame, length, pos);
    return facts;
}

std::optional<FirstFrame> parseVbri(const unsigned char* frame, std::size_t length)
{
    // "VBRI", version, delay, quality (2 bytes each), bytes, frames (4 each), then the seek
    // table's entry count, scale, entry size and frames per entry (2 each) and the table.
    constexpr std::size_t kFixed = 26;
    const std::size_t pos = kVbriOffset;
    if (pos + kFixed > length || std::memcmp(frame + pos, "VBRI", 4) != 0)
        return std::nullopt;
    FirstFrame facts;
    facts.kind = FirstFrame::Kind::vbri;
    facts.headerOffset = pos;
    facts.bytesOffset = pos + 10;
    facts.bytes = bigEndian32(frame + facts.bytesOffset);
    facts.framesOffset = pos + 14;
    facts.frames = bigEndian32(frame + facts.framesOffset);
    const std::size_t entries = bigEndian16(frame + pos + 18);
    const std::size_t entrySize = bigEndian16(frame + pos + 22);
    facts.tocOffset = pos + kFixed;
    // 100 entries of 2 bytes make a 200-byte table at offset 62, so the frame must have at least
    // 262 bytes for it to count.
    facts.tocSize = entries * entrySize;
    if (facts.tocOffset + facts.tocSize > length)
        facts.tocSize = 0;   // a table past the frame is no table
    return facts;
}

}  // namespace

std::uint16_t crc16Arc(const unsigned char* data, std::size_t length, std::uint16_t crc)
{
    // The low byte of the register, mixed with the data byte, picks the table entry. From 0, the
    // single byte 0x01 gives 0xC0C1.
    for (std::size_t i = 0; i < length; ++i)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ kArcTable[(crc ^ data[i]) & 0xFF]);
    return crc;
}

std::size_t xingOffset(const unsigned char frameHeader[4])
{
    // The offsets are the 4 header bytes plus 32, 17 or 9 bytes of side information. A header FF
    // FB 90 C0 has the MPEG-1 bit set and mode 3, a single channel, so it gives 21.
    const bool mpeg1 = (frameHeader[1] & 0x08) != 0;
    const bool singleChannel = ((frameHeader[3] >> 6) & 3) == 3;
    if (mpeg1)
        return singleChannel ? 21 : 36;
    return singleChannel ? 13 : 21;
}

std::optional<FirstFrame> parseFirstFrame(const unsigned char* frame, std::size_t length)
{
    // xingOffset() reads header bytes 1 and 3 before parseXing() compares any length, so fewer
    // than 4 bytes must stop here.
    if (length < 4)
        return std::nullopt;
    if (auto xing = parseXing(frame, length))
        return xing;
    return parseVbri(frame, length);
}

}  // namespace trackmend::mpeg
