// IMA ADPCM as WAVE files carry it: the per-sample coder as pure functions of
// (state, sample), and the block layout (per channel a 4-byte header with the first
// sample and the step index, then 4-bit codes in groups of eight per channel).
#pragma once

#include <cstddef>
#include <cstdint>

namespace trackmend {

struct ImaState {
    std::int16_t predictor = 0;
    std::uint8_t stepIndex = 0;   // 0..88

    bool operator==(const ImaState&) const = default;
};

struct ImaEncoded {
    std::uint8_t code = 0;        // 4 bits: sign (8) and magnitude (7)
    ImaState next;
};

constexpr int kImaMaxStepIndex = 88;
constexpr unsigned kImaMaxChannels = 8;

// Step size for an index; indexes beyond the table are clamped.
int imaStepSize(int stepIndex);
// The state after decoding one 4-bit code; next.predictor is the decoded sample.
// A state whose step index lies beyond the table is taken as the last entry.
ImaState imaDecodeSample(ImaState state, unsigned code);
// The code whose decoded value lies nearest to `sample`, with the state after it
// (exactly what imaDecodeSample gives for that code).
ImaEncoded imaEncodeSample(ImaState state, std::int16_t sample);

// Samples per channel in one block of `blockAlign` bytes: the header's sample plus
// eight per 4 bytes of codes. 0 when the block cannot hold a header and whole groups.
std::size_t imaSamplesPerBlock(std::size_t blockAlign, unsigned channels);

// Decodes one block into interleaved PCM (imaSamplesPerBlock × channels samples).
// A block shorter than blockAlign decodes as far as its whole groups of eight
// reach; the result is the number of samples per channel delivered (0 when even the
// headers are missing).
std::size_t imaDecodeBlock(const std::uint8_t* block, std::size_t length, unsigned channels,
                           std::int16_t* pcm, std::size_t samplesPerBlock);

// Encodes imaSamplesPerBlock samples per channel of interleaved PCM into one block of
// blockAlign bytes. `states` (one per channel) carries the step index from block to
// block; a block starts at that index or one close to it that codes the block with
// less error, and its predictor restarts at the block's first sample.
// Makes this thread's scratch space of imaEncodeBlock exist now (its first use would
// otherwise need memory the system may not have by then; see Executor).
void prepareImaAdpcmThread();

void imaEncodeBlock(const std::int16_t* pcm, unsigned channels, std::size_t samplesPerBlock,
                    std::uint8_t* block, ImaState* states);

// Encodes one channel of `blocks` consecutive blocks from interleaved 16-bit
// little-endian PCM (imaSamplesPerBlock × channels samples per block): the channel's
// header and codes in each block of blockAlign bytes at `out`, no other byte. `state`
// carries its step index from block to block. What it writes is exactly what
// imaEncodeBlock writes for that channel, so the channels of the same blocks may be
// coded on different threads. `samples` holds samplesPerBlock values, `codes`
// imaChannelScratchBytes(samplesPerBlock).
void imaEncodeChannel(const std::uint8_t* pcm, unsigned channels, unsigned ch, std::size_t samplesPerBlock,
                      std::size_t blocks, std::size_t blockAlign, std::uint8_t* out, ImaState& state,
                      std::int16_t* samples, std::uint8_t* codes);
std::size_t imaChannelScratchBytes(std::size_t samplesPerBlock);

}  // namespace trackmend
