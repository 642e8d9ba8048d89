// Conversion streams between 16-bit PCM and IMA ADPCM blocks, in either direction.
// A stream consumes whole source blocks only (the rest stays with the caller), and
// can tell how many bytes the conversion of a given amount of source needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ImaAdpcm.h"

namespace trackmend {

struct ConversionResult {
    std::size_t sourceUsed = 0;
    std::size_t destinationUsed = 0;
};

class ImaAdpcmStream {
public:
    enum class Direction { encode, decode };

    // nullptr when the layout is not one the coder can carry (channels 1..8, a
    // block that holds the headers and at least one group of codes).
    static std::unique_ptr<ImaAdpcmStream> open(Direction direction, unsigned channels,
                                                std::size_t blockAlign);

    Direction direction() const { return m_direction; }
    std::size_t samplesPerBlock() const { return m_samplesPerBlock; }
    std::size_t blockAlign() const { return m_blockAlign; }
    std::size_t pcmBlockBytes() const { return m_samplesPerBlock * m_channels * 2; }
    std::size_t sourceBlockBytes() const;

    // Bytes of output that converting `sourceBytes` can produce at most, a last
    // partial block included.
    std::size_t convertedSize(std::size_t sourceBytes) const;

    // Converts as many whole source blocks as `source` holds and `destination` has room
    // for. With `final`, a partial block at the end is converted too: the encoder pads
    // it with silence to a whole block, the decoder delivers its whole groups.
    ConversionResult convert(const void* source, std::size_t sourceLength, void* destination,
                             std::size_t destinationLength, bool final = false);

    // Forgets the step indexes carried between encoded blocks (a fresh stream).
    void reset();

    // At most this many threads code one call's blocks (0: up to 8, as many as the
    // executor has idle beside the files running). The bytes do not depend on it.
    void setThreads(unsigned threads) { m_nThreads = threads; }
    // For the tests: every guessed step index is put off by this much, so that each run
    // of blocks coded ahead must be mended.
    void setGuessSkewForTest(int skew) { m_nGuessSkew = skew; }

private:
    ImaAdpcmStream(Direction direction, unsigned channels, std::size_t blockAlign,
                   std::size_t samplesPerBlock);

    // Codes `blocks` whole blocks of `in` into `out`, channels and runs of blocks on
    // several threads where that pays.
    void encodeWholeBlocks(const std::uint8_t* in, std::size_t blocks, std::uint8_t* out);
    unsigned threadsFor(std::size_t blocks) const;

    // Encoding this many whole blocks at once is worth more threads.
    static constexpr std::size_t kBlocksForThreads = 8;
    // A run of blocks coded ahead from a guessed step index starts with one extra block
    // that only makes the guess: shorter runs than this are not worth it.
    static constexpr std::size_t kBlocksPerRun = 16;

    Direction m_direction;
    unsigned m_channels;
    std::size_t m_blockAlign;
    std::size_t m_samplesPerBlock;
    ImaState m_states[kImaMaxChannels] = {};
    std::vector<std::int16_t> m_pcm;   // one block of samples
    unsigned m_nThreads = 0;
    int m_nGuessSkew = 0;
};

}  // namespace trackmend
