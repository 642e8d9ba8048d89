// The MPEG audio file reader on arbitrary bytes: open, read to the end in requests of a size
// the input picks, seek to a point it picks, read on, close. The reader takes a path, so the
// bytes go to a scratch file in memory first.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/CAudioMpegFile.h"
#include "fuzz/FuzzSupport.h"
#include "mpeg/MP3_Header.h"

namespace {

// No MPEG frame yields more than about 100 bytes of PCM per byte of stream; far more
// output than that means a read that does not advance.
constexpr std::size_t kMaxOutputPerByte = 1000;

std::size_t readToEnd(CAudioMpegFile& file, long request, std::size_t limit, std::vector<unsigned char>& buffer)
{
    std::size_t total = 0;
    // Tiny requests test the carry-over between frames; a few frames' worth of them do,
    // after which the rest of the stream is read in larger ones to keep the target fast.
    for (long calls = 0;; ++calls) {
        if (calls == 4000 && request < 4096)
            request = 4096;
        long got = file.Read(1, request, buffer.data(), request);
        if (got < 0 || got > request)
            trackmend::fuzz::fail("Read returned more than asked");
        total += static_cast<std::size_t>(got);
        if (total > limit)
            trackmend::fuzz::fail("unbounded output");
        if (got < request)
            return total;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const long kRequests[] = {1, 7, 4096, 32768, 100000};
    static std::vector<unsigned char> buffer(100000);

    trackmend::fuzz::writeScratch(data, size);
    // The first and last bytes choose the request size and the seek point; they are part of
    // the file as well.
    long request = size > 0 ? kRequests[data[0] % 5] : 4096;
    unsigned seekByte = size > 1 ? data[size - 1] : 0;
    const std::size_t limit = (size + 1) * kMaxOutputPerByte;

    CAudioMpegFile file;
    file.SetFileName(trackmend::fuzz::scratchPath());
    if (file.initRead()) {
        (void)file.GetSampleRate();
        (void)file.GetChannels();
        std::uint32_t length = file.GetLength();
        (void)file.GetFrameCount();
        if (const MP3_Header* header = file.GetHeader()) {
            (void)header->layer_name();
            (void)header->mode_name();
            (void)header->bitrate_name();
            (void)header->sample_frequency_name();
        }
        readToEnd(file, request, limit, buffer);
        (void)file.GetPosition();
        if (file.SeekTo(static_cast<long>(static_cast<std::uint64_t>(length) * seekByte / 255)))
            readToEnd(file, request, limit, buffer);
        (void)file.GetPosition();
    }
    file.exitRead();
    return 0;
}
