// The IMA ADPCM coder on arbitrary bytes. The first two bytes pick the channels (1 to 8)
// and the block size; the rest is decoded as blocks, whole and in pieces, and encoded as
// PCM, whose encoding must then decode again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/ImaAdpcm.h"
#include "platform/ImaAdpcmStream.h"

using trackmend::ImaAdpcmStream;
using trackmend::fuzz::fail;

namespace {

void decodeInPieces(ImaAdpcmStream& stream, const std::uint8_t* codes, std::size_t length, std::size_t piece)
{
    std::vector<unsigned char> out(stream.convertedSize(length) + 1);
    std::size_t done = 0;
    std::size_t produced = 0;
    while (done < length) {
        std::size_t n = std::min(piece, length - done);
        bool final = done + n == length;
        auto result = stream.convert(codes + done, n, out.data() + produced, out.size() - produced, final);
        if (result.sourceUsed > n || result.destinationUsed > out.size() - produced)
            fail("conversion used more than it was given");
        produced += result.destinationUsed;
        if (result.sourceUsed == 0) {
            if (final)
                break;
            // Whole blocks only: keep the rest for the next piece.
            piece += stream.sourceBlockBytes();
            continue;
        }
        done += result.sourceUsed;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    unsigned channels = 1 + data[0] % trackmend::kImaMaxChannels;
    std::size_t blockAlign = 1 + (static_cast<std::size_t>(data[1]) << 3 | (data[0] >> 5));
    const std::uint8_t* body = data + 2;
    const std::size_t length = size - 2;

    // One block straight through the block decoder, cut where the input ends.
    std::size_t samples = trackmend::imaSamplesPerBlock(blockAlign, channels);
    if (samples > 0) {
        std::vector<std::int16_t> pcm(samples * channels);
        std::size_t got = trackmend::imaDecodeBlock(body, std::min(length, blockAlign), channels, pcm.data(), samples);
        if (got > samples)
            fail("block decoder delivered more than a block");
    }

    if (auto decoder = ImaAdpcmStream::open(ImaAdpcmStream::Direction::decode, channels, blockAlign)) {
        decodeInPieces(*decoder, body, length, length);
        decoder->reset();
        decodeInPieces(*decoder, body, length, 1 + data[1] % 64);
    }

    if (auto encoder = ImaAdpcmStream::open(ImaAdpcmStream::Direction::encode, channels, blockAlign)) {
        std::size_t pcmBytes = length - length % (2 * channels);
        std::vector<unsigned char> blocks(encoder->convertedSize(pcmBytes) + 1);
        auto result = encoder->convert(body, pcmBytes, blocks.data(), blocks.size(), true);
        if (result.sourceUsed > pcmBytes || result.destinationUsed > blocks.size())
            fail("encoder used more than it was given");
        if (result.destinationUsed % blockAlign != 0)
            fail("encoder wrote a partial block");
        if (auto decoder = ImaAdpcmStream::open(ImaAdpcmStream::Direction::decode, channels, blockAlign))
            decodeInPieces(*decoder, blocks.data(), result.destinationUsed, result.destinationUsed);
    }
    return 0;
}
