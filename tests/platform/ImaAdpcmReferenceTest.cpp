// The coder against a plain form of itself: the per-sample encoder that decodes every
// candidate code in full, the block decoder one step at a time, the block encoder with
// its start trial. The fast coder must give the same codes, states and blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "platform/ImaAdpcm.h"

using namespace trackmend;

namespace {

namespace plain {

// Estimates the magnitude by halving the step, then decodes the nearby codes in full and keeps the
// one that lands nearest. The first candidate wins a tie: from predictor 0 at step 7, sample 5
// gives estimate 3; codes 2 and 3 decode to 4 and 6, both off by 1, and 2 is kept because it is
// tried first. The fast coder has to break ties the same way.
ImaEncoded encodeSample(ImaState state, std::int16_t sample)
{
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
        ImaState next = imaDecodeSample(state, code);
        int error = std::abs(int(next.predictor) - int(sample));
        if (bestError < 0 || error < bestError) {
            bestError = error;
            best.code = static_cast<std::uint8_t>(code);
            best.next = next;
        }
    };
    // The halved steps lose their fractions (7, 3, 1 for step 7) while the decoder rounds once, so
    // the estimate need not be the nearest code. The bounds keep the magnitude clear of the sign
    // bit.
    for (int m = std::max(estimate - 1, 0); m <= std::min(estimate + 1, 7); ++m)
        consider(sign | unsigned(m));
    // The smallest move the other way counts at the ends of the range. With predictor 32767 and
    // step 32767, sample 32766 gives code 8, which lands 4095 lower, while code 0 is clamped to
    // 32767 and misses by 1.
    consider(sign ^ 8u);
    return best;
}

// Writes the frame held in the headers and eight more per whole group, and returns their number; 0
// means that not even the headers fit. PCM after the returned frames is left untouched.
// samplesPerBlock must be at least 1, as 1 is taken from it unsigned.
std::size_t decodeBlock(const std::uint8_t* block, std::size_t length, unsigned channels, std::int16_t* pcm,
                        std::size_t samplesPerBlock)
{
    if (length < 4 * channels)
        return 0;
    ImaState state[kImaMaxChannels] = {};
    for (unsigned ch = 0; ch < channels; ++ch) {
        const std::uint8_t* header = block + 4 * ch;
        state[ch].predictor = static_cast<std::int16_t>(header[0] | (header[1] << 8));
        state[ch].stepIndex = static_cast<std::uint8_t>(std::min<int>(header[2], kImaMaxStepIndex));
        pcm[ch] = state[ch].predictor;
    }
    // The smaller of what the caller has room for and what the bytes hold: 37 stereo bytes are 8
    // of headers and 29 of codes, so 3 groups and 25 frames, with the last 5 bytes ignored.
    std::size_t groups = std::min((samplesPerBlock - 1) / 8, (length - 4 * channels) / (4 * channels));
    const std::uint8_t* codes = block + 4 * channels;
    // A group holds four bytes for each channel in turn, so codes runs straight on while the
    // output index skips over the other channels. The low half of a byte is the earlier sample.
    for (std::size_t g = 0; g < groups; ++g)
        for (unsigned ch = 0; ch < channels; ++ch) {
            std::size_t at = 1 + g * 8;
            for (int b = 0; b < 4; ++b) {
                std::uint8_t byte = *codes++;
                state[ch] = imaDecodeSample(state[ch], byte & 0x0F);
                pcm[(at++) * channels + ch] = state[ch].predictor;
                state[ch] = imaDecodeSample(state[ch], byte >> 4);
                pcm[(at++) * channels + ch] = state[ch].predictor;
            }
        }
    return 1 + groups * 8;
}

// Returns the sum of squared errors of one channel coded from the given state. Sample 0 travels in
// the block header, so coding begins at sample 1, whose code goes to codes[0]. state is a copy;
// the state after the last sample goes to end.
std::uint64_t encodeChannel(const std::int16_t* pcm, unsigned channels, unsigned ch, std::size_t samples,
                            ImaState state, std::uint8_t* codes, ImaState& end)
{
    std::uint64_t error = 0;
    for (std::size_t i = 1; i < samples; ++i) {
        std::int16_t sample = pcm[i * channels + ch];
        ImaEncoded encoded = encodeSample(state, sample);
        codes[i - 1] = encoded.code;
        // A miss can reach 65535, and its square, 4294836225, is beyond a 32-bit int.
        std::int64_t d = std::int64_t(encoded.next.predictor) - sample;
        error += static_cast<std::uint64_t>(d * d);
        state = encoded.next;
    }
    end = state;
    return error;
}

// Only the step index is read from states; the predictor restarts at the block's first sample,
// which the header stores exactly. On return states holds where a decoder stands after this block,
// so the blocks of one signal must be coded in order with the same array.
void encodeBlock(const std::int16_t* pcm, unsigned channels, std::size_t samplesPerBlock, std::uint8_t* block,
                 ImaState* states)
{
    // The order counts: a later start wins only with a strictly smaller error, so a tie goes to
    // the carried index first and then to the earlier entry here.
    constexpr int kSpread[] = {-4, -2, 2, 4};
    std::vector<std::uint8_t> codes(samplesPerBlock);
    for (unsigned ch = 0; ch < channels; ++ch) {
        ImaState start{pcm[ch], static_cast<std::uint8_t>(std::min<int>(states[ch].stepIndex, kImaMaxStepIndex))};
        std::size_t trialLength = std::min<std::size_t>(samplesPerBlock, 64);
        ImaState ignored;
        std::uint64_t bestError = encodeChannel(pcm, channels, ch, trialLength, start, codes.data(), ignored);
        ImaState bestStart = start;
        for (int spread : kSpread) {
            ImaState trial{start.predictor,
                           static_cast<std::uint8_t>(std::clamp(start.stepIndex + spread, 0, kImaMaxStepIndex))};
            // Clamping can bring a trial back to the start, as with index 0 and the spreads -4 and
            // -2, and that start is already measured.
            if (trial.stepIndex == start.stepIndex)
                continue;
            std::uint64_t error = encodeChannel(pcm, channels, ch, trialLength, trial, codes.data(), ignored);
            if (error < bestError) {
                bestError = error;
                bestStart = trial;
            }
        }
        // The trials have overwritten codes, so the chosen start is coded again, now over the
        // whole block and with its end state kept.
        encodeChannel(pcm, channels, ch, samplesPerBlock, bestStart, codes.data(), states[ch]);
        std::uint8_t* header = block + 4 * ch;
        auto first = static_cast<std::uint16_t>(bestStart.predictor);
        header[0] = static_cast<std::uint8_t>(first & 0xFF);
        header[1] = static_cast<std::uint8_t>(first >> 8);
        header[2] = bestStart.stepIndex;
        header[3] = 0;
        const std::uint8_t* code = codes.data();
        // The channel's bytes come back every 4 * channels bytes. What lies past the last whole
        // group is not written: a stereo block of 36 bytes has 28 after its headers, which is
        // three groups and 4 bytes over.
        std::uint8_t* out = block + 4 * channels + 4 * ch;
        for (std::size_t g = 0; g < (samplesPerBlock - 1) / 8; ++g, out += 4 * channels)
            for (int b = 0; b < 4; ++b, code += 2)
                out[b] = static_cast<std::uint8_t>(code[0] | (code[1] << 4));
    }
}

}  // namespace plain

// Predictors on a grid over the whole range, densely at both ends where clamping decides.
std::vector<int> predictorGrid()
{
    std::vector<int> grid;
    for (int p = -32768; p <= 32767; p += 1031)
        grid.push_back(p);
    for (int d = 0; d < 24; ++d) {
        grid.push_back(-32768 + d);
        grid.push_back(32767 - d);
    }
    for (int p : {-1, 0, 1, 32767 - 61438 / 2, -32768 + 61438 / 2})
        grid.push_back(p);
    return grid;
}

// Interleaved stereo blocks: music-like, noise, full-scale square waves, silence, and a
// hard jump between the extremes.
std::vector<std::vector<std::int16_t>> signals(std::size_t frames)
{
    std::vector<std::vector<std::int16_t>> all;
    std::mt19937 random(11);
    std::uniform_int_distribution<int> any(-32768, 32767);
    std::vector<std::int16_t> music(frames * 2), noise(frames * 2), square(frames * 2), silence(frames * 2, 0),
        jump(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = double(i) / 44100.0;
        const double envelope = std::exp(-4.0 * std::fmod(t, 0.05) / 0.05);
        music[2 * i] = static_cast<std::int16_t>(24000 * envelope * std::sin(2 * M_PI * 220 * t) +
                                                 3000 * std::sin(2 * M_PI * 3520 * t));
        music[2 * i + 1] = static_cast<std::int16_t>(18000 * envelope * std::sin(2 * M_PI * 330 * t + 1));
        noise[2 * i] = static_cast<std::int16_t>(any(random));
        noise[2 * i + 1] = static_cast<std::int16_t>(any(random) / 64);
        square[2 * i] = (i / 7) % 2 ? 32767 : -32768;
        square[2 * i + 1] = (i / 300) % 2 ? -32768 : 32767;
        jump[2 * i] = i < frames / 2 ? -32768 : 32767;
        jump[2 * i + 1] = static_cast<std::int16_t>(i % 2 ? 32767 : 32766);
    }
    all = {music, noise, square, silence, jump};
    return all;
}

}  // namespace

TEST(ImaAdpcmReference, EncoderGivesThePlainFormsCodesForEveryStepIndex)
{
    const std::vector<int> predictors = predictorGrid();
    for (int index = 0; index <= kImaMaxStepIndex; ++index) {
        const int step = imaStepSize(index);
        for (int predictor : predictors) {
            const ImaState state{static_cast<std::int16_t>(predictor), static_cast<std::uint8_t>(index)};
            // Every sample close to the predictor, within nine steps of it a few dozen per
            // step, beyond that every 97th. (Checked once over all samples and predictors.)
            const int near = 9 * step, close = std::min(near, 512), stride = 1 + step / 29;
            // The loop head has no step because the stride depends on the distance just tested.
            // sample is an int so that it can pass 32767 and end the loop.
            for (int sample = -32768; sample <= 32767;) {
                const ImaEncoded fast = imaEncodeSample(state, static_cast<std::int16_t>(sample));
                const ImaEncoded slow = plain::encodeSample(state, static_cast<std::int16_t>(sample));
                ASSERT_EQ(fast.code, slow.code) << "index " << index << " predictor " << predictor << " sample " << sample;
                ASSERT_EQ(fast.next, slow.next) << "index " << index << " predictor " << predictor << " sample " << sample;
                const int distance = std::abs(sample - predictor);
                // At index 87 the step is 29794, so close is 512, the stride 1028, and near covers
                // the whole range. At index 0 the step is 7, near and close are both 63, and
                // beyond that 97 is used.
                sample += distance <= close ? 1 : distance <= near ? stride : 97;
            }
        }
    }
    // A step index beyond the table is taken as the last one.
    for (int sample : {-32768, -5, 0, 7, 32767})
        EXPECT_EQ(imaEncodeSample({100, 200}, static_cast<std::int16_t>(sample)).next,
                  plain::encodeSample({100, 200}, static_cast<std::int16_t>(sample)).next);
}

TEST(ImaAdpcmReference, BlocksMatchThePlainFormsForMonoStereoAndMoreChannels)
{
    struct Layout { unsigned channels; std::size_t blockAlign; };
    const Layout layouts[] = {{2, 2048}, {1, 1024}, {2, 36}, {3, 1036}, {1, 12}};
    const std::size_t frames = 2041 * 12;
    int signalNumber = 0;
    for (const std::vector<std::int16_t>& stereo : signals(frames)) {
        ++signalNumber;
        for (const Layout& layout : layouts) {
            const unsigned channels = layout.channels;
            const std::size_t samples = imaSamplesPerBlock(layout.blockAlign, channels);
            ASSERT_GT(samples, 0u);
            // The channels taken from the stereo signal in turn.
            std::vector<std::int16_t> pcm(frames * channels);
            // A third channel is the left one with its lowest bit flipped (2 / 2 = 1), so a mix-up
            // with channel 0 can show.
            for (std::size_t i = 0; i < frames; ++i)
                for (unsigned ch = 0; ch < channels; ++ch)
                    pcm[i * channels + ch] = static_cast<std::int16_t>(stereo[2 * i + (ch % 2)] ^ int(ch / 2));
            // Channel by channel over all blocks at once (as two threads share them) too.
            const std::size_t blocks = frames / samples;
            // imaEncodeChannel takes the PCM as bytes, low byte first: -2 becomes 0xFE, 0xFF. The
            // channels share the one byChannel buffer, each filling its own headers and code
            // bytes.
            std::vector<std::uint8_t> byChannel(blocks * layout.blockAlign, 0), bytes(pcm.size() * 2);
            for (std::size_t i = 0; i < pcm.size(); ++i) {
                bytes[2 * i] = static_cast<std::uint8_t>(pcm[i] & 0xFF);
                bytes[2 * i + 1] = static_cast<std::uint8_t>((pcm[i] >> 8) & 0xFF);
            }
            std::vector<std::int16_t> scratchSamples(samples);
            std::vector<std::uint8_t> scratchCodes(imaChannelScratchBytes(samples));
            ImaState channelStates[kImaMaxChannels] = {};
            for (unsigned ch = 0; ch < channels; ++ch)
                imaEncodeChannel(bytes.data(), channels, ch, samples, blocks, layout.blockAlign, byChannel.data(),
                                 channelStates[ch], scratchSamples.data(), scratchCodes.data());
            ImaState fastStates[kImaMaxChannels] = {}, slowStates[kImaMaxChannels] = {};
            std::vector<std::uint8_t> fast(layout.blockAlign), slow(layout.blockAlign);
            std::vector<std::int16_t> fastPcm(samples * channels), slowPcm(samples * channels);
            for (std::size_t at = 0; at + samples <= frames; at += samples) {
                imaEncodeBlock(pcm.data() + at * channels, channels, samples, fast.data(), fastStates);
                plain::encodeBlock(pcm.data() + at * channels, channels, samples, slow.data(), slowStates);
                ASSERT_EQ(fast, slow) << channels << " channels, frame " << at << ", signal " << signalNumber;
                ASSERT_TRUE(std::equal(slow.begin(), slow.end(), byChannel.begin() + (at / samples) * layout.blockAlign))
                    << channels << " channels, frame " << at << ", signal " << signalNumber;
                for (unsigned ch = 0; ch < channels; ++ch)
                    ASSERT_EQ(fastStates[ch], slowStates[ch]);
                // channelStates come from a run over all blocks, so they can be compared only at
                // the last whole one, after which another samples frames no longer fit.
                if (at + 2 * samples > frames) {
                    for (unsigned ch = 0; ch < channels; ++ch)
                        ASSERT_EQ(channelStates[ch], slowStates[ch]);
                }
                // Whole blocks and blocks cut after a few groups decode alike too.
                for (std::size_t length : {layout.blockAlign, std::size_t(16 * channels + 5)}) {
                    // The cut length is 37 bytes for stereo and 21 for mono, more than the
                    // smallest blocks of 36 and 12 bytes hold.
                    if (length > layout.blockAlign)
                        continue;
                    ASSERT_EQ(imaDecodeBlock(fast.data(), length, channels, fastPcm.data(), samples),
                              plain::decodeBlock(fast.data(), length, channels, slowPcm.data(), samples));
                    // The whole buffers are compared. After a cut block their tails still hold the
                    // full block decoded before it, so samples written past the returned count
                    // show too, unless they repeat the old values.
                    ASSERT_EQ(fastPcm, slowPcm) << channels << " channels, frame " << at << ", signal " << signalNumber;
                }
            }
        }
    }
    // Random bytes, hostile step indexes included, decode alike.
    std::mt19937 random(5);
    std::vector<std::uint8_t> block(2048);
    std::vector<std::int16_t> fastPcm(2041 * 2), slowPcm(2041 * 2);
    for (int round = 0; round < 50; ++round) {
        for (auto& byte : block)
            byte = static_cast<std::uint8_t>(random());
        ASSERT_EQ(imaDecodeBlock(block.data(), block.size(), 2, fastPcm.data(), 2041),
                  plain::decodeBlock(block.data(), block.size(), 2, slowPcm.data(), 2041));
        ASSERT_EQ(fastPcm, slowPcm);
    }
}
