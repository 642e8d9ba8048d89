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

// Per step index: the difference each magnitude adds, ((2m + 1) × step) / 8 rounded down,
// and the step index after each magnitude. The coders look these up instead of working
// them out sample by sample.
struct CoderTables {
    std::int32_t difference[kImaMaxStepIndex + 1][8];   // up to 61438
    std::uint8_t nextIndex[kImaMaxStepIndex + 1][8];
};

constexpr CoderTables makeCoderTables()
{
    CoderTables tables{};
    for (int index = 0; index <= kImaMaxStepIndex; ++index)
        for (int m = 0; m < 8; ++m) {
            tables.difference[index][m] = static_cast<std::int32_t>(((2 * m + 1) * kStepSizes[std::size_t(index)]) >> 3);
            int next = index + kIndexChanges[std::size_t(m)];
            tables.nextIndex[index][m] = static_cast<std::uint8_t>(next < 0 ? 0 : next > kImaMaxStepIndex ? kImaMaxStepIndex : next);
        }
    return tables;
}

constexpr CoderTables kTables = makeCoderTables();

inline int clampToSample(int value)
{
    return value < -32768 ? -32768 : value > 32767 ? 32767 : value;
}

// One sample of the coder on a valid step index (0..88): the code nearest to `sample`,
// the state after it in `predictor` and `index`.
//
// A magnitude m adds (m + 1/2) / 4 steps, so the nearest value lies at the whole quarter
// steps in the difference (found without a division) or one beside it, with the sign of
// the difference. Only when the predictor sits near full scale can the other sign come
// closer (its step is clamped away), and then its smallest code does. Ties go to the
// smaller magnitude, which keeps the step size from growing needlessly, and to the sign
// of the difference.
inline unsigned encodeStep(int& predictor, int& index, int sample)
{
    // Without branches: the codes follow the music and would defeat any prediction.
    const int step = kStepSizes[std::size_t(index)];
    const int difference = sample - predictor;
    const int negative = difference >> 31;             // 0 or -1
    int rest = (difference ^ negative) - negative;
    int estimate = 0;
    int take = ~((rest - step) >> 31);                  // -1 when rest >= step
    estimate |= take & 4;
    rest -= step & take;
    take = ~((rest - (step >> 1)) >> 31);
    estimate |= take & 2;
    rest -= (step >> 1) & take;
    take = ~((rest - (step >> 2)) >> 31);
    estimate |= take & 1;
    // The magnitudes beside the estimate; at the ends of 0..7 the candidate repeats the
    // estimate, which changes nothing since ties keep the first.
    const int low = estimate > 0 ? estimate - 1 : 0;
    const int high = estimate < 7 ? estimate + 1 : 7;
    const std::int32_t* differences = kTables.difference[index];
    // A difference with the sign of `difference`.
    auto signedStep = [negative](int d) { return (d ^ negative) - negative; };
    const int vl = clampToSample(predictor + signedStep(differences[low]));
    const int ve = clampToSample(predictor + signedStep(differences[estimate]));
    const int vh = clampToSample(predictor + signedStep(differences[high]));
    const int el = std::abs(vl - sample), ee = std::abs(ve - sample), eh = std::abs(vh - sample);
    const bool pickEstimate = ee < el;
    int magnitude = pickEstimate ? estimate : low;
    int value = pickEstimate ? ve : vl;
    const int error = pickEstimate ? ee : el;
    const bool pickHigh = eh < error;
    magnitude = pickHigh ? high : magnitude;
    value = pickHigh ? vh : value;
    unsigned code = unsigned(negative & 8) | unsigned(magnitude);
    // The other sign, only where its step is clamped away at full scale (rare).
    const int opposite = predictor - signedStep(differences[0]);
    if (opposite > 32767 || opposite < -32768) [[unlikely]] {
        const int vo = clampToSample(opposite);
        if (std::abs(vo - sample) < std::min(error, eh)) {
            magnitude = 0;
            value = vo;
            code = unsigned(~negative & 8);
        }
    }
    predictor = value;
    index = kTables.nextIndex[index][magnitude];
    return code;
}

// Per step index and code (sign included): the signed difference the code adds and the
// row of the step index after it, so that decoding one code is a look-up, an addition
// and a clamp.
struct DecodeEntry {
    std::int32_t difference;
    std::int32_t nextRow;   // the next step index times 16
};

constexpr std::array<DecodeEntry, (kImaMaxStepIndex + 1) * 16> makeDecodeTable()
{
    std::array<DecodeEntry, (kImaMaxStepIndex + 1) * 16> table{};
    for (int index = 0; index <= kImaMaxStepIndex; ++index)
        for (int code = 0; code < 16; ++code) {
            const std::int32_t difference = kTables.difference[index][code & 7];
            table[std::size_t(index * 16 + code)] =
                DecodeEntry{(code & 8) ? -difference : difference, kTables.nextIndex[index][code & 7] * 16};
        }
    return table;
}

constexpr auto kDecodeTable = makeDecodeTable();

// One code of the decoder; `row` is the step index times 16.
inline void decodeCode(int& predictor, int& row, unsigned code)
{
    const DecodeEntry entry = kDecodeTable[std::size_t(row) + code];
    predictor = clampToSample(predictor + entry.difference);
    row = entry.nextRow;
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
    int predictor = state.predictor;
    int index = clampIndex(state.stepIndex);
    ImaEncoded encoded;
    encoded.code = static_cast<std::uint8_t>(encodeStep(predictor, index, sample));
    encoded.next.predictor = static_cast<std::int16_t>(predictor);
    encoded.next.stepIndex = static_cast<std::uint8_t>(index);
    return encoded;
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
    int predictor[kImaMaxChannels];
    int row[kImaMaxChannels];   // step index times 16
    for (unsigned ch = 0; ch < channels; ++ch) {
        const std::uint8_t* header = block + kHeaderBytes * ch;
        predictor[ch] = static_cast<std::int16_t>(header[0] | (header[1] << 8));
        // A hostile file may carry any byte here.
        row[ch] = clampIndex(header[2]) * 16;
        pcm[ch] = static_cast<std::int16_t>(predictor[ch]);
    }
    std::size_t groupsInBlock = (samplesPerBlock - 1) / 8;
    std::size_t groupsPresent = (length - kHeaderBytes * channels) / (kGroupBytes * channels);
    std::size_t groups = std::min(groupsInBlock, groupsPresent);
    const std::uint8_t* codes = block + kHeaderBytes * channels;
    std::int16_t* out = pcm + channels;
    if (channels == 2) {
        // Both channels side by side: their chains of states are independent.
        int pl = predictor[0], il = row[0], pr = predictor[1], ir = row[1];
        for (std::size_t g = 0; g < groups; ++g, codes += 8, out += 16) {
            for (std::size_t b = 0; b < kGroupBytes; ++b) {
                const unsigned left = codes[b], right = codes[kGroupBytes + b];
                decodeCode(pl, il, left & 0x0F);
                decodeCode(pr, ir, right & 0x0F);
                out[4 * b] = static_cast<std::int16_t>(pl);
                out[4 * b + 1] = static_cast<std::int16_t>(pr);
                decodeCode(pl, il, left >> 4);
                decodeCode(pr, ir, right >> 4);
                out[4 * b + 2] = static_cast<std::int16_t>(pl);
                out[4 * b + 3] = static_cast<std::int16_t>(pr);
            }
        }
        return 1 + groups * 8;
    }
    for (std::size_t g = 0; g < groups; ++g, out += 8 * channels) {
        for (unsigned ch = 0; ch < channels; ++ch) {
            int p = predictor[ch], i = row[ch];
            std::int16_t* o = out + ch;
            for (std::size_t b = 0; b < kGroupBytes; ++b) {
                const unsigned byte = *codes++;
                decodeCode(p, i, byte & 0x0F);
                o[(2 * b) * channels] = static_cast<std::int16_t>(p);
                decodeCode(p, i, byte >> 4);
                o[(2 * b + 1) * channels] = static_cast<std::int16_t>(p);
            }
            predictor[ch] = p;
            row[ch] = i;
        }
    }
    return 1 + groups * 8;
}

namespace {

// Codes `lanes` independent runs of samples side by side (their chains of states do not
// wait for each other): lane k codes samples[k][1 .. count-1] from start[k] into codes[k]
// and ends in end[k]; with `measure`, error[k] is the sum of its squared errors.
template <int lanes, bool measure>
void encodeLanes(const std::int16_t* const* samples, std::size_t count, const ImaState* start,
                 std::uint8_t* const* codes, ImaState* end, std::uint64_t* error)
{
    int predictor[lanes], index[lanes];
    std::uint64_t sum[lanes];
    // Local copies: the stores of codes could otherwise alias the arrays of pointers.
    const std::int16_t* in[lanes];
    std::uint8_t* out[lanes];
    for (int k = 0; k < lanes; ++k) {
        predictor[k] = start[k].predictor;
        index[k] = start[k].stepIndex;
        sum[k] = 0;
        in[k] = samples[k];
        out[k] = codes[k];
    }
    for (std::size_t i = 1; i < count; ++i) {
        for (int k = 0; k < lanes; ++k) {
            const int sample = in[k][i];
            out[k][i - 1] = static_cast<std::uint8_t>(encodeStep(predictor[k], index[k], sample));
            if constexpr (measure) {
                const std::int64_t d = predictor[k] - sample;
                sum[k] += static_cast<std::uint64_t>(d * d);
            }
        }
    }
    for (int k = 0; k < lanes; ++k) {
        end[k] = ImaState{static_cast<std::int16_t>(predictor[k]), static_cast<std::uint8_t>(index[k])};
        if constexpr (measure)
            error[k] = sum[k];
    }
}

// The step index a channel's block starts at. The one carried from the last block and a
// few beside it are tried on the block's first samples (the step adapts within a few
// dozen samples, so the start matters little later), and the best one codes the whole
// block: a little less noise than always carrying it, at little cost. The first of equals
// wins, the carried index before the others.
std::uint8_t chooseStartIndex(const std::int16_t* samples, std::size_t samplesPerBlock, int carried,
                              std::uint8_t* scratch)
{
    constexpr int kTrials = 5;
    constexpr int kSpread[kTrials] = {0, -4, -2, 2, 4};
    constexpr std::size_t kTrialSamples = 64;
    const std::size_t trialLength = std::min(samplesPerBlock, kTrialSamples);
    ImaState start[kTrials];
    for (int t = 0; t < kTrials; ++t)
        start[t] = ImaState{samples[0], static_cast<std::uint8_t>(clampIndex(carried + kSpread[t]))};
    const std::int16_t* lanesIn[kTrials];
    std::uint8_t* lanesOut[kTrials];
    for (int t = 0; t < kTrials; ++t) {
        lanesIn[t] = samples;
        lanesOut[t] = scratch + t * kTrialSamples;
    }
    ImaState ends[kTrials];
    std::uint64_t errors[kTrials];
    // Three and two lanes: enough independent chains to keep the processor busy.
    encodeLanes<3, true>(lanesIn, trialLength, start, lanesOut, ends, errors);
    encodeLanes<2, true>(lanesIn + 3, trialLength, start + 3, lanesOut + 3, ends + 3, errors + 3);
    int best = 0;
    for (int t = 1; t < kTrials; ++t)
        if (start[t].stepIndex != start[0].stepIndex && errors[t] < errors[best])
            best = t;
    return start[best].stepIndex;
}

void writeHeader(std::uint8_t* header, ImaState start)
{
    auto first = static_cast<std::uint16_t>(start.predictor);
    header[0] = static_cast<std::uint8_t>(first & 0xFF);
    header[1] = static_cast<std::uint8_t>(first >> 8);
    header[2] = start.stepIndex;
    header[3] = 0;
}

}  // namespace

namespace {
// Each channel's samples in a row, and its codes, one byte each: one pair per thread.
struct EncodeScratch {
    std::vector<std::int16_t> samples;
    std::vector<std::uint8_t> codes;
};
thread_local EncodeScratch t_scratch;
}  // namespace

void prepareImaAdpcmThread()
{
    t_scratch.samples.clear();
}

void imaEncodeBlock(const std::int16_t* pcm, unsigned channels, std::size_t samplesPerBlock,
                    std::uint8_t* block, ImaState* states)
{
    if (channels == 0 || channels > kImaMaxChannels || samplesPerBlock == 0)
        return;
    std::vector<std::int16_t>& samples = t_scratch.samples;
    std::vector<std::uint8_t>& codes = t_scratch.codes;
    samples.resize(samplesPerBlock * channels);
    codes.resize(samplesPerBlock * channels + 5 * 64);
    std::uint8_t* scratch = codes.data() + samplesPerBlock * channels;
    for (std::size_t i = 0; i < samplesPerBlock; ++i)
        for (unsigned ch = 0; ch < channels; ++ch)
            samples[ch * samplesPerBlock + i] = pcm[i * channels + ch];

    ImaState start[kImaMaxChannels];
    const std::int16_t* lanesIn[kImaMaxChannels];
    std::uint8_t* lanesOut[kImaMaxChannels];
    for (unsigned ch = 0; ch < channels; ++ch) {
        lanesIn[ch] = samples.data() + ch * samplesPerBlock;
        lanesOut[ch] = codes.data() + ch * samplesPerBlock;
        start[ch] = ImaState{pcm[ch], chooseStartIndex(lanesIn[ch], samplesPerBlock,
                                                       clampIndex(states[ch].stepIndex), scratch)};
        writeHeader(block + kHeaderBytes * ch, start[ch]);
    }
    // Channels two by two side by side, an odd last one alone.
    unsigned ch = 0;
    for (; ch + 1 < channels; ch += 2)
        encodeLanes<2, false>(lanesIn + ch, samplesPerBlock, start + ch, lanesOut + ch, states + ch, nullptr);
    if (ch < channels)
        encodeLanes<1, false>(lanesIn + ch, samplesPerBlock, start + ch, lanesOut + ch, states + ch, nullptr);

    const std::size_t groups = (samplesPerBlock - 1) / 8;
    for (ch = 0; ch < channels; ++ch) {
        const std::uint8_t* code = lanesOut[ch];
        std::uint8_t* out = block + kHeaderBytes * channels + kGroupBytes * ch;
        for (std::size_t g = 0; g < groups; ++g, out += kGroupBytes * channels)
            for (std::size_t b = 0; b < kGroupBytes; ++b, code += 2)
                out[b] = static_cast<std::uint8_t>(code[0] | (code[1] << 4));
    }
}

std::size_t imaChannelScratchBytes(std::size_t samplesPerBlock)
{
    return samplesPerBlock + 5 * 64;
}

void imaEncodeChannel(const std::uint8_t* pcm, unsigned channels, unsigned ch, std::size_t samplesPerBlock,
                      std::size_t blocks, std::size_t blockAlign, std::uint8_t* out, ImaState& state,
                      std::int16_t* samples, std::uint8_t* codes)
{
    if (channels == 0 || channels > kImaMaxChannels || ch >= channels || samplesPerBlock == 0)
        return;
    const std::size_t frameBytes = 2 * std::size_t(channels);
    const std::size_t groups = (samplesPerBlock - 1) / 8;
    std::uint8_t* scratch = codes + samplesPerBlock;
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::uint8_t* in = pcm + b * samplesPerBlock * frameBytes + 2 * ch;
        for (std::size_t i = 0; i < samplesPerBlock; ++i, in += frameBytes)
            samples[i] = static_cast<std::int16_t>(in[0] | (in[1] << 8));
        std::uint8_t* block = out + b * blockAlign;
        ImaState start{samples[0], chooseStartIndex(samples, samplesPerBlock, clampIndex(state.stepIndex), scratch)};
        writeHeader(block + kHeaderBytes * ch, start);
        const std::int16_t* lanesIn[1] = {samples};
        std::uint8_t* lanesOut[1] = {codes};
        encodeLanes<1, false>(lanesIn, samplesPerBlock, &start, lanesOut, &state, nullptr);
        const std::uint8_t* code = codes;
        std::uint8_t* group = block + kHeaderBytes * channels + kGroupBytes * ch;
        for (std::size_t g = 0; g < groups; ++g, group += kGroupBytes * channels)
            for (std::size_t k = 0; k < kGroupBytes; ++k, code += 2)
                group[k] = static_cast<std::uint8_t>(code[0] | (code[1] << 4));
    }
}

}  // namespace trackmend
