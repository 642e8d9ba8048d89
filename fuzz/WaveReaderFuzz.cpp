// The WAVE reader on arbitrary bytes: validity, then (when valid) read to the end in
// requests of a size the input picks, seek, read on, close. PCM and IMA ADPCM files alike.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/CAudioWaveFile.h"
#include "fuzz/FuzzSupport.h"

namespace {

// Decoding IMA ADPCM gives four bytes of PCM per byte of codes (and a block header byte
// little more); far more output than that means a read that does not advance.
constexpr std::size_t kMaxOutputPerByte = 8;

void readToEnd(CAudioWaveFile& file, long request, std::size_t limit, std::vector<unsigned char>& buffer)
{
    std::size_t total = 0;
    for (;;) {
        long got = file.Read(1, request, buffer.data(), request);
        if (got > request)
            trackmend::fuzz::fail("Read returned more than asked");
        if (got <= 0)
            return;
        total += static_cast<std::size_t>(got);
        if (total > limit)
            trackmend::fuzz::fail("unbounded output");
        if (got < request)
            return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const long kRequests[] = {1, 7, 4096, 32768, 100000};
    static std::vector<unsigned char> buffer(100000);

    trackmend::fuzz::writeScratch(data, size);
    long request = size > 0 ? kRequests[data[size - 1] % 5] : 4096;
    unsigned seekByte = size > 1 ? data[size - 2] : 0;
    const std::size_t limit = (size + 1) * kMaxOutputPerByte + 100000;

    CAudioWaveFile file;
    file.SetFileName(trackmend::fuzz::scratchPath());
    if (file.IsValid() && file.initRead()) {
        (void)file.GetSampleRate();
        (void)file.GetChannels();
        (void)file.GetBitsPerSample();
        std::uint32_t length = file.GetLength();
        readToEnd(file, request, limit, buffer);
        (void)file.GetPosition();
        file.SeekTo(static_cast<long>(static_cast<std::uint64_t>(length) * seekByte / 255));
        readToEnd(file, request, limit, buffer);
    }
    file.exitRead();
    return 0;
}
