/*
 * Checks the coder from the smallest piece up: single codes against worked values, the encoder
 * against a search through all 16 codes, then the bytes of a block, and last the stream that cuts
 * PCM into blocks. The decoder is the measure for the encoder, since both must reach the same
 * state after each code or errors would add up over a block. The step index passes on from block
 * to block, which is why the thread test compares with blocks coded one per call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

#include "platform/ImaAdpcm.h"
#include "platform/ImaAdpcmStream.h"

using namespace trackmend;

// A code of magnitude m moves the predictor by (2m + 1) × step / 8, cut once at the end. For code
// 3 at step 19 that is 133 / 8 = 16, where adding parts cut one by one, 9 + 4 + 2, would give 15.
// The index falls by 1 for magnitudes up to 3 and rises by 2 to 8 above that.
TEST(ImaAdpcmCoder, DecodeStepsByHalfStepsRoundedOnce)
{
    struct Case { ImaState state; unsigned code; ImaState expected; };
    const Case cases[] = {
        {{0, 0}, 0, {0, 0}},                 // smallest step, index stays at 0
        {{0, 0}, 7, {13, 8}},                // 7.5 steps of 7, over 4
        {{100, 10}, 0xC, {79, 12}},          // step 19: -(4.5 × 19 / 4)
        {{100, 10}, 0x3, {116, 9}},          // 3.5 × 19 / 4 = 16.6
        {{32000, 88}, 7, {32767, 88}},       // clamped at the top
        {{-32768, 88}, 15, {-32768, 88}},    // and at the bottom
        {{-1000, 87}, 4, {static_cast<std::int16_t>(-1000 + 9 * 29794 / 8), 88}},  // index clamped at 88
    };
    for (const Case& c : cases) {
        ImaState next = imaDecodeSample(c.state, c.code);
        EXPECT_EQ(next.predictor, c.expected.predictor) << "code " << c.code;
        // Cast to int so that a failure prints a number; a uint8_t prints as a character.
        EXPECT_EQ(int(next.stepIndex), int(c.expected.stepIndex)) << "code " << c.code;
    }
    // A step index from a hostile file is taken as the last one.
    EXPECT_EQ(imaDecodeSample({0, 200}, 7), imaDecodeSample({0, 88}, 7));
    EXPECT_EQ(imaStepSize(-5), 7);
}

TEST(ImaAdpcmCoder, EncoderPicksTheNearestCodeAndTracksTheDecoder)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> sample(-32768, 32767), index(0, 88);
    for (int i = 0; i < 20000; ++i) {
        ImaState state{static_cast<std::int16_t>(sample(random)), static_cast<std::uint8_t>(index(random))};
        auto target = static_cast<std::int16_t>(sample(random));
        ImaEncoded encoded = imaEncodeSample(state, target);
        ASSERT_EQ(encoded.next, imaDecodeSample(state, encoded.code));
        // Larger than the widest possible miss, 65535, so the first code replaces it.
        int best = 1 << 20;
        for (unsigned code = 0; code < 16; ++code)
            best = std::min(best, std::abs(imaDecodeSample(state, code).predictor - target));
        // Distances are compared and not codes, because two codes can be equally near.
        ASSERT_EQ(std::abs(encoded.next.predictor - target), best);
    }
    // At full scale a clamped step can make the other sign the nearer one.
    for (int predictor : {-32768, -32000, 0, 32000, 32767})
        for (int index : {0, 30, 60, 88})
            for (int target = -32768; target <= 32767; target += 61) {
                // With predictor 32767, index 88 and target 32746, code 8 goes down by 4095 and
                // misses by 4074, while code 0 is clamped at 32767 and misses by 21.
                ImaState state{static_cast<std::int16_t>(predictor), static_cast<std::uint8_t>(index)};
                ImaEncoded encoded = imaEncodeSample(state, static_cast<std::int16_t>(target));
                int best = 1 << 20;
                for (unsigned code = 0; code < 16; ++code)
                    best = std::min(best, std::abs(imaDecodeSample(state, code).predictor - target));
                ASSERT_EQ(std::abs(encoded.next.predictor - target), best) << predictor << " " << index;
            }
}

TEST(ImaAdpcmBlock, LayoutOfHeadersAndCodeGroups)
{
    // 2048 stereo bytes are 8 of headers and 255 groups of 8 bytes, each good for 8 frames; with
    // the frame in the headers that makes 255 × 8 + 1 = 2041. 15 bytes hold the headers but no
    // whole group, and count as no block.
    EXPECT_EQ(imaSamplesPerBlock(2048, 2), 2041u);
    EXPECT_EQ(imaSamplesPerBlock(1024, 1), 2041u);
    EXPECT_EQ(imaSamplesPerBlock(512, 2), 505u);
    EXPECT_EQ(imaSamplesPerBlock(15, 2), 0u);

    // Left: sample 1000, index 0, then codes 1, 2, 0 ...; right: -1000, index 10, codes 0xF, 0x8 ...
    std::vector<std::uint8_t> block(2048, 0);
    // Low byte first: 0x03E8 is 1000, and 0xFC18 is -1000 as a signed 16-bit value.
    const std::uint8_t header[8] = {0xE8, 0x03, 0, 0, 0x18, 0xFC, 10, 0};
    std::copy(header, header + 8, block.begin());
    // The low half comes first, so 0x21 is code 1, then 2. The right channel's codes begin at byte
    // 12, behind the left channel's four bytes.
    block[8] = 0x21;
    block[12] = 0x8F;
    std::vector<std::int16_t> pcm(2041 * 2);
    ASSERT_EQ(imaDecodeBlock(block.data(), block.size(), 2, pcm.data(), 2041), 2041u);
    ImaState left{1000, 0}, right{-1000, 10};
    EXPECT_EQ(pcm[0], 1000);
    EXPECT_EQ(pcm[1], -1000);
    left = imaDecodeSample(left, 1);
    EXPECT_EQ(pcm[2], left.predictor);
    left = imaDecodeSample(left, 2);
    EXPECT_EQ(pcm[4], left.predictor);
    right = imaDecodeSample(right, 0xF);
    EXPECT_EQ(pcm[3], right.predictor);
    right = imaDecodeSample(right, 0x8);
    EXPECT_EQ(pcm[5], right.predictor);

    // A hostile step index decodes as the last one; a cut block as far as whole groups reach.
    block[2] = 255;
    std::vector<std::int16_t> clamped(2041 * 2);
    imaDecodeBlock(block.data(), block.size(), 2, clamped.data(), 2041);
    block[2] = 88;
    imaDecodeBlock(block.data(), block.size(), 2, pcm.data(), 2041);
    EXPECT_EQ(clamped, pcm);
    // 8 header bytes, one group of 8 and 7 bytes of the next give the header frame plus 8. With
    // one byte missing from the headers there is nothing to decode.
    EXPECT_EQ(imaDecodeBlock(block.data(), 8 + 8 + 7, 2, pcm.data(), 2041), 9u);
    EXPECT_EQ(imaDecodeBlock(block.data(), 7, 2, pcm.data(), 2041), 0u);
}

TEST(ImaAdpcmBlock, EncodedBlockKeepsFirstSamplesAndStartsNearTheCarriedStepIndex)
{
    std::vector<std::int16_t> pcm(2041 * 2);
    for (std::size_t i = 0; i < 2041; ++i) {
        pcm[2 * i] = static_cast<std::int16_t>(8000 * std::sin(i * 0.05));
        pcm[2 * i + 1] = static_cast<std::int16_t>(-6000 * std::sin(i * 0.031));
    }
    // Set apart from the sine so that a neighbouring sample cannot pass for the header's. The
    // codes need some frames to recover from the jump, hence the comparison below from i = 20,
    // which is frame 10.
    pcm[0] = 1234;
    pcm[1] = -4321;
    ImaState states[2] = {};
    std::vector<std::uint8_t> block(2048);
    imaEncodeBlock(pcm.data(), 2, 2041, block.data(), states);
    EXPECT_EQ(block[0] | (block[1] << 8), 1234);
    EXPECT_EQ(static_cast<std::int16_t>(block[4] | (block[5] << 8)), -4321);
    EXPECT_LE(block[2], 4);   // the first block starts at index 0, or a little above
    EXPECT_EQ(block[3], 0);
    std::vector<std::int16_t> decoded(2041 * 2);
    imaDecodeBlock(block.data(), block.size(), 2, decoded.data(), 2041);
    // Equal and not merely close: the encoder's end state is the decoder's last output, or the two
    // would drift apart.
    EXPECT_EQ(decoded[2 * 2040], states[0].predictor);
    EXPECT_EQ(decoded[2 * 2040 + 1], states[1].predictor);
    for (std::size_t i = 20; i < decoded.size(); ++i)
        ASSERT_LT(std::abs(decoded[i] - pcm[i]), 300) << i;
    // The next block begins near where this one left the step size.
    int index = states[0].stepIndex;
    // index was saved beforehand because this call overwrites states with the end of the second
    // block.
    imaEncodeBlock(pcm.data(), 2, 2041, block.data(), states);
    EXPECT_LE(std::abs(block[2] - index), 4);
}

TEST(ImaAdpcmStream, ConsumesWholeBlocksAndPadsTheLastOne)
{
    auto encoder = ImaAdpcmStream::open(ImaAdpcmStream::Direction::encode, 2, 2048);
    ASSERT_TRUE(encoder);
    EXPECT_EQ(encoder->pcmBlockBytes(), 8164u);
    // A block takes 2041 frames of 4 bytes, so 44251 bytes are 5 whole blocks and 3431 bytes over.
    // convertedSize counts the rest as a sixth block, while convert leaves it unconsumed until
    // told that the input ends.
    std::vector<std::uint8_t> pcm(44251, 0x11), out(encoder->convertedSize(pcm.size()));
    EXPECT_EQ(out.size(), 6u * 2048);
    auto result = encoder->convert(pcm.data(), pcm.size(), out.data(), out.size());
    EXPECT_EQ(result.sourceUsed, 40820u);
    EXPECT_EQ(result.destinationUsed, 5u * 2048);
    // The rest (3431 bytes: 857 whole frames and 3 stray bytes) becomes one padded block.
    result = encoder->convert(pcm.data(), 3431, out.data(), out.size(), true);
    EXPECT_EQ(result.sourceUsed, 3428u);
    EXPECT_EQ(result.destinationUsed, 2048u);

    auto decoder = ImaAdpcmStream::open(ImaAdpcmStream::Direction::decode, 2, 2048);
    ASSERT_TRUE(decoder);
    std::vector<std::int16_t> decoded(decoder->convertedSize(2048) / 2);
    EXPECT_EQ(decoder->convert(out.data(), 2047, decoded.data(), decoded.size() * 2).sourceUsed, 0u);
    result = decoder->convert(out.data(), 2048, decoded.data(), decoded.size() * 2);
    EXPECT_EQ(result.destinationUsed, 8164u);
    // 857 frames end at frame 856. The input is one constant value, so by then the coder has
    // settled on it exactly.
    EXPECT_EQ(decoded[2 * 856], 0x1111);   // the last frame given
    EXPECT_LT(std::abs(decoded[2 * 2040]), 8);   // silence behind it
    EXPECT_LT(std::abs(decoded[2 * 2040 + 1]), 8);
    // No room for a whole block converts nothing.
    EXPECT_EQ(decoder->convert(out.data(), 2048, decoded.data(), 8000).sourceUsed, 0u);
}

TEST(ImaAdpcmStream, RefusesLayoutsItCannotCarry)
{
    using D = ImaAdpcmStream::Direction;
    EXPECT_FALSE(ImaAdpcmStream::open(D::decode, 0, 2048));
    EXPECT_FALSE(ImaAdpcmStream::open(D::decode, 9, 2048));
    EXPECT_FALSE(ImaAdpcmStream::open(D::encode, 2, 15));
    EXPECT_FALSE(ImaAdpcmStream::open(D::encode, 2, 0));
    EXPECT_TRUE(ImaAdpcmStream::open(D::decode, 1, 256));
}

// A block's bytes depend on the step index with which the block before it ended, so blocks coded
// side by side must still come out as if that index had been known. The bytes have to match
// whatever the thread count and the value given to setGuessSkewForTest.
TEST(ImaAdpcmStream, BlocksCodedOnThreadsKeepTheBytesOfCodingThemInTurn)
{
    // Music-like samples with sudden jumps in level between loud and near silence, so that
    // the step index carried into a block differs widely from block to block.
    auto makeSamples = [](unsigned channels, std::size_t frames) {
        std::vector<std::int16_t> pcm(frames * channels);
        std::mt19937 random(7);
        std::normal_distribution<double> hiss(0.0, 40.0);
        for (std::size_t i = 0; i < frames; ++i) {
            // The level changes every 3001 frames while a stereo block has 2041, so the changes
            // fall at shifting places within the blocks.
            const double level = (i / 3001) % 3 == 0 ? 24000.0 : (i / 3001) % 3 == 1 ? 300.0 : 6000.0;
            for (unsigned ch = 0; ch < channels; ++ch) {
                double v = level * std::sin(double(i) * (0.031 + 0.017 * ch)) + hiss(random);
                // The hiss has no fixed bound, and casting a double outside the 16-bit range is
                // undefined, so the value is clamped first.
                pcm[i * channels + ch] = static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
            }
        }
        return pcm;
    };
    struct Case { unsigned channels, threads; int skew; };
    const Case cases[] = {{2, 8, 0}, {2, 8, 9}, {2, 3, -40}, {1, 8, 0}, {1, 5, 30}, {2, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.threads << " threads, skew " << c.skew);
        const std::size_t blockAlign = 2048;
        auto reference = ImaAdpcmStream::open(ImaAdpcmStream::Direction::encode, c.channels, blockAlign);
        auto threaded = ImaAdpcmStream::open(ImaAdpcmStream::Direction::encode, c.channels, blockAlign);
        ASSERT_TRUE(reference && threaded);
        threaded->setThreads(c.threads);
        threaded->setGuessSkewForTest(c.skew);
        const std::size_t blocks = 300;
        const std::vector<std::int16_t> pcm = makeSamples(c.channels, blocks * reference->samplesPerBlock());
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(pcm.data());
        const std::size_t pcmBlock = reference->pcmBlockBytes();

        // The reference codes one block per call, in turn.
        std::vector<std::uint8_t> expected(blocks * blockAlign), got(blocks * blockAlign);
        for (std::size_t b = 0; b < blocks; ++b)
            ASSERT_EQ(reference->convert(bytes + b * pcmBlock, pcmBlock, expected.data() + b * blockAlign, blockAlign)
                          .destinationUsed, blockAlign);
        // Two calls of many blocks: the step indexes carried from the first into the second count too.
        const std::size_t split = 170;
        // Both calls go to the same object in this order, because the second continues from the
        // state the first one left.
        auto first = threaded->convert(bytes, split * pcmBlock, got.data(), split * blockAlign);
        auto second = threaded->convert(bytes + split * pcmBlock, (blocks - split) * pcmBlock,
                                        got.data() + split * blockAlign, (blocks - split) * blockAlign);
        EXPECT_EQ(first.destinationUsed + second.destinationUsed, blocks * blockAlign);
        // Counting blocks lets a failure report one number in place of 614400 bytes.
        std::size_t differing = 0;
        for (std::size_t b = 0; b < blocks; ++b)
            differing += !std::equal(expected.begin() + b * blockAlign, expected.begin() + (b + 1) * blockAlign,
                                     got.begin() + b * blockAlign);
        EXPECT_EQ(differing, 0u);
    }
}
