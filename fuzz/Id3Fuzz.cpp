// The ID3 reading path on arbitrary bytes: our own tag bounds, then title and artist
// through the tag library, which sees only the tags our checks let through.
#include <cstddef>
#include <cstdint>
#include <string>

#include "audio/CId3Tag.h"
#include "fuzz/FuzzSupport.h"
#include "mpeg/TagBounds.h"
#include "platform/ByteSource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    trackmend::MemorySource source(data, size);
    trackmend::mpeg::AudioBounds bounds = trackmend::mpeg::findAudioBounds(source);
    if (bounds.start < 0 || bounds.start > bounds.end || bounds.end > static_cast<std::int64_t>(size))
        trackmend::fuzz::fail("audio bounds outside the file");

    std::string title, artist;
    CId3Tag::ReadBytes(data, size, title, artist);
    return 0;
}
