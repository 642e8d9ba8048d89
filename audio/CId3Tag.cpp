#include "audio/CId3Tag.h"

#include <memory>

#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>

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

}  // namespace

bool CId3Tag::Read(const std::string& path, std::string& title, std::string& artist)
{
    title.clear();
    artist.clear();
    try {
        TagLib::FileStream stream(path.c_str(), true);
        if (!stream.isOpen())
            return false;
        TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
        if (!file.isValid())
            return false;
        if (TagLib::ID3v2::Tag* tag = file.ID3v2Tag()) {
            title = firstText(*tag, "TIT2");
            artist = firstText(*tag, "TPE1");
        }
        if (TagLib::ID3v1::Tag* tag = file.ID3v1Tag()) {
            if (title.empty())
                title = tag->title().to8Bit(true);
            if (artist.empty())
                artist = tag->artist().to8Bit(true);
        }
        return true;
    } catch (...) {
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
        TRACE("Exception\n");
        return false;
    }
}
