// The ID3 reading path on arbitrary bytes: our own tag bounds, then title and artist
// through the tag library, which sees only the tags our checks let through. The tag
// module's code is built into this target, so that the fuzzer sees (and instruments) it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "audio/Id3ModuleInterface.h"
#include "fuzz/FuzzSupport.h"
#include "mpeg/TagBounds.h"
#include "platform/ByteSource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    trackmend::MemorySource source(data, size);
    trackmend::mpeg::AudioBounds bounds = trackmend::mpeg::findAudioBounds(source);
    if (bounds.start < 0 || bounds.start > bounds.end || bounds.end > static_cast<std::int64_t>(size))
        trackmend::fuzz::fail("audio bounds outside the file");

    std::string texts[2];
    auto sink = [](void* context, int field, const char* text, std::size_t length) {
        static_cast<std::string*>(context)[field].assign(text, length);
    };
    trackmend_id3_module()->read_bytes(data, size, sink, texts);
    return 0;
}
