#include "platform/ImaAdpcm.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace trackmend {

namespace {

// The step sizes and index changes of the published IMA ADPCM coder.
constexpr std::array<std::int16_t, kImaMaxStepIndex + 1> kStepSizes = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

constexpr std::array<int, 16> kIndexChanges = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

int clampIndex(int index)
{
    return std::clamp(index, 0, kImaMaxStepIndex);
}

std::int16_t clampSample(int value)
{
    return static_cast<std::int16_t>(std::clamp(value, -32768, 32767));
}

constexpr std::size_t kHeaderBytes = 4;   // per channel
constexpr std::size_t kGroupBytes = 4;    // eight codes of one channel

}  // namespace

int imaStepSize(int stepIndex)
{
    return kStepSizes[static_cast<std::size_t>(clampIndex(stepIndex))];
}

ImaState imaDecodeSample(ImaState state, unsigned code)
{
    code &= 0x0F;
    int step = imaStepSize(state.stepIndex);
    // (magnitude + 1/2) steps over 4, rounded down once: the form the common decoders
    // of these files use. Summing the shifted steps bit by bit rounds down up to three
    // times and gives values a few units lower.
    int diff = ((2 * int(code & 7) + 1) * step) >> 3;
    int predictor = (code & 8) ? state.predictor - diff : state.predictor + diff;
    ImaState next;
    next.predictor = clampSample(predictor);
    next.stepIndex = static_cast<std::uint8_t>(clampIndex(clampIndex(state.stepIndex) + kIndexChanges[code]));
    return next;
}

ImaEncoded imaEncodeSample(ImaState state, std::int16_t sample)
{
    // The nearest value mostly has the sign of the difference, but near full scale a
    // clamped step the other way can come closer, so every code is tried; ties go to
    // the smaller step, which keeps the step size from growing needlessly.
    unsigned sign = sample < state.predictor ? 8u : 0u;
    ImaEncoded best;
    int bestError = -1;
    for (unsigned i = 0; i < 16; ++i) {
        unsigned code = i ^ sign;   // the difference's own sign first
        ImaState next = imaDecodeSample(state, code);
        int error = std::abs(int(next.predictor) - int(sample));
        if (bestError < 0 || error < bestError) {
            bestError = error;
            best.code = static_cast<std::uint8_t>(code);
            best.next = next;
        }
    }
    return best;
}

std::size_t imaSamplesPerBlock(std::size_t blockAlign, unsigned channels)
{
    if (channels == 0 || blockAlign < (kHeaderBytes + kGroupBytes) * channels)
        return 0;
    std::size_t groups = (blockAlign - kHeaderBytes * channels) / (kGroupBytes * channels);
    return groups * 8 + 1;
}

std::size_t imaDecodeBlock(const std::uint8_t* block, std::size_t length, unsigned channels,
                           std::int16_t* pcm, std::size_t samplesPerBlock)
{
    if (channels == 0 || channels > kImaMaxChannels || samplesPerBlock == 0 ||
        length < kHeaderBytes * channels)
        return 0;
    ImaState state[kImaMaxChannels] = {};
    for (unsigned ch = 0; ch < channels; ++ch) {
        const std::uint8_t* header = block + kHeaderBytes * ch;
        state[ch].predictor = static_cast<std::int16_t>(header[0] | (header[1] << 8));
        // A hostile file may carry any byte here.
        state[ch].stepIndex = static_cast<std::uint8_t>(clampIndex(header[2]));
        pcm[ch] = state[ch].predictor;
    }
    std::size_t groupsInBlock = (samplesPerBlock - 1) / 8;
    std::size_t groupsPresent = (length - kHeaderBytes * channels) / (kGroupBytes * channels);
    std::size_t groups = std::min(groupsInBlock, groupsPresent);
    const std::uint8_t* codes = block + kHeaderBytes * channels;
    for (std::size_t g = 0; g < groups; ++g) {
        for (unsigned ch = 0; ch < channels; ++ch) {
            std::size_t sampleIndex = 1 + g * 8;
            for (std::size_t b = 0; b < kGroupBytes; ++b) {
                std::uint8_t byte = *codes++;
                state[ch] = imaDecodeSample(state[ch], byte & 0x0F);
                pcm[(sampleIndex++) * channels + ch] = state[ch].predictor;
                state[ch] = imaDecodeSample(state[ch], byte >> 4);
                pcm[(sampleIndex++) * channels + ch] = state[ch].predictor;
            }
        }
    }
    return 1 + groups * 8;
}

namespace {

// Codes one channel of a block from a given start index; the sum of squared errors.
std::uint64_t encodeChannel(const std::int16_t* pcm, unsigned channels, unsigned ch, std::size_t samples,
                            ImaState state, std::uint8_t* codes, ImaState& end)
{
    std::uint64_t error = 0;
    for (std::size_t i = 1; i < samples; ++i) {
        std::int16_t sample = pcm[i * channels + ch];
        ImaEncoded encoded = imaEncodeSample(state, sample);
        codes[i - 1] = encoded.code;
        std::int64_t d = std::int64_t(encoded.next.predictor) - sample;
        error += static_cast<std::uint64_t>(d * d);
        state = encoded.next;
    }
    end = state;
    return error;
}

}  // namespace

void imaEncodeBlock(const std::int16_t* pcm, unsigned channels, std::size_t samplesPerBlock,
                    std::uint8_t* block, ImaState* states)
{
    // The header may name any step index; the one carried from the last block is
    // tried together with two beside it, and the one that codes the block best wins
    // (a little better than always carrying it, at three times the work).
    constexpr int kSpread[] = {0, -2, 2};
    std::vector<std::uint8_t> best(samplesPerBlock), trial(samplesPerBlock);
    for (unsigned ch = 0; ch < channels; ++ch) {
        ImaState start{pcm[ch], static_cast<std::uint8_t>(clampIndex(states[ch].stepIndex))};
        std::uint64_t bestError = UINT64_MAX;
        ImaState bestStart = start, bestEnd = start;
        for (int spread : kSpread) {
            ImaState trialStart{start.predictor, static_cast<std::uint8_t>(clampIndex(start.stepIndex + spread))};
            if (spread != 0 && trialStart.stepIndex == start.stepIndex)
                continue;
            ImaState trialEnd;
            std::uint64_t error = encodeChannel(pcm, channels, ch, samplesPerBlock, trialStart, trial.data(), trialEnd);
            if (error < bestError) {
                bestError = error;
                bestStart = trialStart;
                bestEnd = trialEnd;
                best.swap(trial);
            }
        }
        states[ch] = bestEnd;
        std::uint8_t* header = block + kHeaderBytes * ch;
        auto first = static_cast<std::uint16_t>(bestStart.predictor);
        header[0] = static_cast<std::uint8_t>(first & 0xFF);
        header[1] = static_cast<std::uint8_t>(first >> 8);
        header[2] = bestStart.stepIndex;
        header[3] = 0;
        std::uint8_t* codes = block + kHeaderBytes * channels + kGroupBytes * ch;
        std::size_t groups = (samplesPerBlock - 1) / 8;
        for (std::size_t g = 0; g < groups; ++g) {
            for (std::size_t b = 0; b < kGroupBytes; ++b)
                codes[b] = static_cast<std::uint8_t>(best[g * 8 + 2 * b] | (best[g * 8 + 2 * b + 1] << 4));
            codes += kGroupBytes * channels;
        }
    }
}

}  // namespace trackmend
