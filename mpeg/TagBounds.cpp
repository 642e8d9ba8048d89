/*
 * Narrows a file to the span between its tags, reading only a few bytes at each end. The front is
 * walked first, one leading tag at a time; then the end moves back over a 128-byte ID3v1 tag and
 * after that over an APEv2 tag. Each step starts from the bounds the step before left, so the
 * order matters: the APEv2 footer is looked for right before the ID3v1 tag.
 */
#include "mpeg/TagBounds.h"

#include <cstring>

#include "platform/ByteSource.h"

namespace trackmend::mpeg {

namespace {

constexpr std::int64_t kId3v1Size = 128;
constexpr std::int64_t kApeFooterSize = 32;

std::uint32_t littleEndian32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

std::int64_t id3v2TagSize(const unsigned char header[10])
{
    // "ID3", major version below 0xFF, revision below 0xFF, flags, 4 syncsafe size bytes.
    if (header[0] != 'I' || header[1] != 'D' || header[2] != '3')
        return 0;
    if (header[3] == 0xFF || header[4] == 0xFF)
        return 0;
    for (int i = 6; i < 10; ++i)
        if (header[i] & 0x80)
            return 0;
    // Seven bits count in each byte: 00 00 02 01 gives 2 * 128 + 1 = 257, so that tag takes 267
    // bytes with its header.
    std::int64_t size = (static_cast<std::int64_t>(header[6]) << 21) | (header[7] << 14) | (header[8] << 7) | header[9];
    bool footer = header[3] >= 4 && (header[5] & 0x10) != 0;
    return 10 + size + (footer ? 10 : 0);
}

AudioBounds findAudioBounds(ByteSource& source)
{
    AudioBounds bounds;
    const std::int64_t fileSize = source.size();
    bounds.end = fileSize;

    unsigned char header[10];
    while (bounds.start + 10 <= fileSize && source.readAt(bounds.start, header, sizeof header)) {
        std::int64_t size = id3v2TagSize(header);
        // A valid header gives at least 10, so 0 can only mean that no tag starts here; going on
        // with it would loop for ever.
        if (size == 0 || bounds.start + size > fileSize)
            break;
        bounds.start += size;
    }

    unsigned char tail[kId3v1Size];
    if (bounds.end - bounds.start >= kId3v1Size && source.readAt(bounds.end - kId3v1Size, tail, sizeof tail) &&
        std::memcmp(tail, "TAG", 3) == 0)
        bounds.end -= kId3v1Size;

    // APEv2: a 32-byte footer "APETAGEX", version, tag size (items + footer), item count,
    // flags; a header of 32 bytes stands in front when flag bit 31 is set.
    unsigned char ape[kApeFooterSize];
    if (bounds.end - bounds.start >= kApeFooterSize &&
        source.readAt(bounds.end - kApeFooterSize, ape, sizeof ape) && std::memcmp(ape, "APETAGEX", 8) == 0) {
        std::int64_t size = littleEndian32(ape + 12);
        std::uint32_t flags = littleEndian32(ape + 20);
        if (flags & 0x80000000u)
            size += kApeFooterSize;
        // A size smaller than the footer itself or larger than what is left is not believed, and
        // the end stays put.
        if (size >= kApeFooterSize && size <= bounds.end - bounds.start)
            bounds.end -= size;
    }
    if (bounds.end < bounds.start)
        bounds.end = bounds.start;
    return bounds;
}

}  // namespace trackmend::mpeg
