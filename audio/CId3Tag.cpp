#include "audio/CId3Tag.h"

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tfilestream.h>

#include "mpeg/TagBounds.h"
#include "platform/ResourceShortage.h"
#include "platform/Trace.h"

namespace {

std::string firstText(TagLib::ID3v2::Tag& tag, const char* id)
{
    const TagLib::ID3v2::FrameListMap& frames = tag.frameListMap();
    auto it = frames.find(id);
    if (it == frames.end() || it->second.isEmpty())
        return {};
    TagLib::ID3v2::Frame* frame = it->second.front();
    if (auto* text = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frame)) {
        TagLib::StringList values = text->fieldList();
        return values.isEmpty() ? std::string() : values.front().to8Bit(true);
    }
    return frame->toString().to8Bit(true);
}

void replaceText(TagLib::ID3v2::Tag& tag, const char* id, const std::string& value)
{
    tag.removeFrames(id);
    if (value.empty())
        return;
    auto frame = std::make_unique<TagLib::ID3v2::TextIdentificationFrame>(TagLib::ByteVector(id), TagLib::String::UTF16);
    frame->setText(TagLib::String(value, TagLib::String::UTF8));
    tag.addFrame(frame.release());   // the tag owns its frames
}


// A leading tag larger than this is not read: the tag library would hold all of it in memory.
constexpr std::int64_t kMaxTagBytes = 64 * 1024 * 1024;
constexpr std::int64_t kId3v1Size = 128;

// Compressed frames are inflated whole by the tag library, a thousand times their size at
// worst: a tag is read only while its compressed frames stay small in all.
constexpr std::uint64_t kMaxCompressedBytes = 64 * 1024;

std::uint32_t bigEndian32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Syncsafe as the tag library reads it: a byte with its top bit set means the writer
// stored a plain number.
std::uint32_t syncsafe32(const unsigned char* p)
{
    if ((p[0] | p[1] | p[2] | p[3]) & 0x80)
        return bigEndian32(p);
    return static_cast<std::uint32_t>(p[0]) << 21 | static_cast<std::uint32_t>(p[1]) << 14 |
           static_cast<std::uint32_t>(p[2]) << 7 | p[3];
}

// Walks the frames of an ID3v2.3 or 2.4 tag (`tag` holds it whole, header first) and adds
// up the sizes of the compressed ones. Version 2.2 has no compression.
std::uint64_t compressedBytes(const TagLib::ByteVector& tag)
{
    const auto* raw = reinterpret_cast<const unsigned char*>(tag.data());
    const unsigned version = raw[3];
    if (version < 3 || tag.size() < 10)
        return 0;
    const std::size_t declared = 10 + (static_cast<std::size_t>(raw[6]) << 21 | static_cast<std::size_t>(raw[7]) << 14 |
                                       static_cast<std::size_t>(raw[8]) << 7 | raw[9]);
    std::vector<unsigned char> bytes(raw, raw + std::min<std::size_t>(declared, tag.size()));
    if (version == 3 && (raw[5] & 0x80)) {
        // The whole tag is unsynchronised: FF 00 stands for FF.
        std::size_t out = 10;
        for (std::size_t in = 10; in < bytes.size(); ++in) {
            bytes[out++] = bytes[in];
            if (bytes[in] == 0xFF && in + 1 < bytes.size() && bytes[in + 1] == 0x00)
                ++in;
        }
        bytes.resize(out);
    }
    std::size_t at = 10;
    if ((raw[5] & 0x40) && bytes.size() >= 14)
        at += version == 3 ? 4 + std::size_t{bigEndian32(&bytes[10])} : std::size_t{syncsafe32(&bytes[10])};
    std::uint64_t total = 0;
    while (at + 10 <= bytes.size() && bytes[at] != 0) {
        const std::uint64_t size = version == 3 ? bigEndian32(&bytes[at + 4]) : syncsafe32(&bytes[at + 4]);
        const bool compressed = version == 3 ? (bytes[at + 9] & 0x80) != 0 : (bytes[at + 9] & 0x08) != 0;
        if (compressed)
            total += size;
        at += 10 + static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes.size()));
    }
    return total;
}

// The bytes of the file that the tag library may see: the leading ID3v2 tag when it is well
// formed and lies inside the file, then the trailing ID3v1 tag when there is one behind it.
// Empty when the file has neither. `readAt(offset, length)` gives the file's bytes there
// (fewer on a short read).
template <typename ReadAt>
TagLib::ByteVector wellFormedTags(std::int64_t fileSize, ReadAt readAt)
{
    TagLib::ByteVector tags;
    std::int64_t leadingEnd = 0;
    if (fileSize >= 10) {
        TagLib::ByteVector header = readAt(0, 10);
        if (header.size() == 10) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(header.data());
            std::int64_t size = trackmend::mpeg::id3v2TagSize(bytes);
            bool known = bytes[3] >= 2 && bytes[3] <= 4;
            if (size > 0 && known && size <= fileSize && size <= kMaxTagBytes) {
                tags = readAt(0, static_cast<std::size_t>(size));
                if (static_cast<std::int64_t>(tags.size()) == size && compressedBytes(tags) <= kMaxCompressedBytes) {
                    leadingEnd = size;
                } else {
                    TRACE("CId3Tag: leading tag not read (cut short or too much compressed)\n");
                    tags.clear();
                }
            } else if (size > 0 || header.startsWith("ID3")) {
                TRACE("CId3Tag: leading tag not read (malformed or too large)\n");
            }
        }
    }
    if (fileSize - leadingEnd >= kId3v1Size) {
        TagLib::ByteVector tail = readAt(fileSize - kId3v1Size, static_cast<std::size_t>(kId3v1Size));
        if (tail.size() == kId3v1Size && tail.startsWith("TAG"))
            tags.append(tail);
    }
    return tags;
}

bool readTags(const TagLib::ByteVector& tags, CId3Tag::Texts& texts)
{
    if (tags.isEmpty())
        return true;   // no tag: nothing to read, and the audio is not the tag library's business
    TagLib::ByteVectorStream stream(tags);
    TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
    if (!file.isValid())
        return false;
    if (TagLib::ID3v2::Tag* tag = file.ID3v2Tag()) {
        texts.title = firstText(*tag, "TIT2");
        texts.artist = firstText(*tag, "TPE1");
        texts.album = firstText(*tag, "TALB");
        texts.albumArtist = firstText(*tag, "TPE2");
    }
    if (TagLib::ID3v1::Tag* tag = file.ID3v1Tag()) {
        if (texts.title.empty())
            texts.title = tag->title().to8Bit(true);
        if (texts.artist.empty())
            texts.artist = tag->artist().to8Bit(true);
        if (texts.album.empty())
            texts.album = tag->album().to8Bit(true);
    }
    return true;
}

}  // namespace

bool CId3Tag::ReadTexts(const std::string& path, Texts& texts)
{
    texts = Texts{};
    try {
        errno = 0;
        TagLib::FileStream stream(path.c_str(), true);
        if (!stream.isOpen()) {
            // No descriptor or memory left: the run's trouble, not a file without tags.
            trackmend::throwIfResourceShortage(errno);
            return false;
        }
        auto readAt = [&stream](std::int64_t offset, std::size_t length) {
            stream.seek(static_cast<long>(offset));
            return stream.readBlock(static_cast<unsigned long>(length));
        };
        Texts read;
        if (!readTags(wellFormedTags(static_cast<std::int64_t>(stream.length()), readAt), read))
            return false;
        texts = std::move(read);
        return true;
    } catch (...) {
        trackmend::rethrowIfResourceShortage();
        TRACE("Exception\n");
        return false;
    }
}

bool CId3Tag::Read(const std::string& path, std::string& title, std::string& artist)
{
    Texts texts;
    const bool ok = ReadTexts(path, texts);
    title = std::move(texts.title);
    artist = std::move(texts.artist);
    return ok;
}

bool CId3Tag::ReadBytes(const unsigned char* data, std::size_t size, std::string& title, std::string& artist)
{
    title.clear();
    artist.clear();
    try {
        auto readAt = [data, size](std::int64_t offset, std::size_t length) {
            auto at = static_cast<std::size_t>(offset);
            std::size_t n = at < size ? std::min(length, size - at) : 0;
            return TagLib::ByteVector(reinterpret_cast<const char*>(data) + (n > 0 ? at : 0), static_cast<unsigned int>(n));
        };
        Texts read;
        if (!readTags(wellFormedTags(static_cast<std::int64_t>(size), readAt), read))
            return false;
        title = std::move(read.title);
        artist = std::move(read.artist);
        return true;
    } catch (...) {
        trackmend::rethrowIfResourceShortage();
        TRACE("Exception\n");
        return false;
    }
}

bool CId3Tag::Write(const std::string& path, const std::string& title, const std::string& artist)
{
    try {
        TagLib::MPEG::File file(path.c_str(), false);
        if (!file.isValid() || file.readOnly())
            return false;
        TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
        replaceText(*tag, "TIT2", title);
        replaceText(*tag, "TPE1", artist);
        if (file.hasID3v1Tag() && !file.strip(TagLib::MPEG::File::ID3v1))
            return false;
        return file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v3);
    } catch (...) {
        trackmend::rethrowIfResourceShortage();
        TRACE("Exception\n");
        return false;
    }
}
