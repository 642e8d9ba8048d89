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

inline ImaState decodeStep(ImaState state, unsigned code)
{
    code &= 0x0F;
    int step = kStepSizes[static_cast<std::size_t>(clampIndex(state.stepIndex))];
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

}  // namespace

int imaStepSize(int stepIndex)
{
    return kStepSizes[static_cast<std::size_t>(clampIndex(stepIndex))];
}

ImaState imaDecodeSample(ImaState state, unsigned code)
{
    return decodeStep(state, code);
}

ImaEncoded imaEncodeSample(ImaState state, std::int16_t sample)
{
    // A magnitude m adds (m + 1/2) / 4 steps, so the nearest value lies at the whole
    // quarter steps in the difference (found without a division) or one beside it,
    // with the sign of the difference. Only when the predictor sits at full scale can
    // the other sign come closer (its step is clamped away), and then its smallest
    // code does.
    int difference = int(sample) - state.predictor;
    unsigned sign = difference < 0 ? 8u : 0u;
    int rest = std::abs(difference);
    int step = imaStepSize(state.stepIndex);
    int estimate = 0;
    for (int bit = 4; bit > 0; bit >>= 1, step >>= 1) {
        if (rest >= step) {
            estimate |= bit;
            rest -= step;
        }
    }
    ImaEncoded best;
    int bestError = -1;
    auto consider = [&](unsigned code) {
        ImaState next = decodeStep(state, code);
        int error = std::abs(int(next.predictor) - int(sample));
        // Ties go to the smaller step, which keeps the step size from growing needlessly.
        if (bestError < 0 || error < bestError) {
            bestError = error;
            best.code = static_cast<std::uint8_t>(code);
            best.next = next;
        }
    };
    for (int m = std::max(estimate - 1, 0); m <= std::min(estimate + 1, 7); ++m)
        consider(sign | unsigned(m));
    consider(sign ^ 8u);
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
                state[ch] = decodeStep(state[ch], byte & 0x0F);
                pcm[(sampleIndex++) * channels + ch] = state[ch].predictor;
                state[ch] = decodeStep(state[ch], byte >> 4);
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
    // The header may name any step index. The one carried from the last block and a
    // few beside it are tried on the block's first samples (the step adapts within a
    // few dozen samples, so the start matters little later), and the best one codes
    // the whole block: a little less noise than always carrying it, at little cost.
    constexpr int kSpread[] = {-4, -2, 2, 4};
    constexpr std::size_t kTrialSamples = 64;
    std::vector<std::uint8_t> codesOfChannel(samplesPerBlock);
    for (unsigned ch = 0; ch < channels; ++ch) {
        ImaState start{pcm[ch], static_cast<std::uint8_t>(clampIndex(states[ch].stepIndex))};
        std::size_t trialLength = std::min(samplesPerBlock, kTrialSamples);
        ImaState ignored;
        std::uint64_t bestError = encodeChannel(pcm, channels, ch, trialLength, start, codesOfChannel.data(), ignored);
        ImaState bestStart = start;
        for (int spread : kSpread) {
            ImaState trial{start.predictor, static_cast<std::uint8_t>(clampIndex(start.stepIndex + spread))};
            if (trial.stepIndex == start.stepIndex)
                continue;
            std::uint64_t error = encodeChannel(pcm, channels, ch, trialLength, trial, codesOfChannel.data(), ignored);
            if (error < bestError) {
                bestError = error;
                bestStart = trial;
            }
        }
        encodeChannel(pcm, channels, ch, samplesPerBlock, bestStart, codesOfChannel.data(), states[ch]);
        std::uint8_t* header = block + kHeaderBytes * ch;
        auto first = static_cast<std::uint16_t>(bestStart.predictor);
        header[0] = static_cast<std::uint8_t>(first & 0xFF);
        header[1] = static_cast<std::uint8_t>(first >> 8);
        header[2] = bestStart.stepIndex;
        header[3] = 0;
        const std::uint8_t* code = codesOfChannel.data();
        std::uint8_t* out = block + kHeaderBytes * channels + kGroupBytes * ch;
        for (std::size_t g = 0; g < (samplesPerBlock - 1) / 8; ++g, out += kGroupBytes * channels)
            for (std::size_t b = 0; b < kGroupBytes; ++b, code += 2)
                out[b] = static_cast<std::uint8_t>(code[0] | (code[1] << 4));
    }
}

}  // namespace trackmend
