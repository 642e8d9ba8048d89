// The Layer III frame procedure: which frames yield PCM, and where each granule's data begin.
#include "mpeg/MP3_Layer3Decoder.h"
#include "mpeg/MP3_OutputBuffer.h"
#include "mpeg/MP3_SynthesisFilter.h"
#include "tests/mpeg/Layer3TestBits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using trackmend::test::BitWriter;

namespace {

class RecordingBuffer : public MP3_OutputBuffer {
public:
    void append_sample(unsigned channel, std::int16_t value) override { samples[channel].push_back(value); }
    void frame_complete() override { ++frames; }
    std::vector<std::int16_t> samples[2];
    int frames = 0;
};

struct Granule {
    unsigned part2_3_length = 0;
    unsigned big_values = 0;
    unsigned table = 0;
    bool invalid = false;  // window switching with block type 0
};

// Side information of an MPEG-1 single-channel frame: 17 bytes.
std::vector<std::uint8_t> side_info(unsigned main_data_begin, const Granule& g0, const Granule& g1)
{
    BitWriter w;
    w.put(main_data_begin, 9);
    w.put(0, 5);
    w.put(0, 4);
    for (const Granule* g : {&g0, &g1}) {
        w.put(g->part2_3_length, 12);
        w.put(g->big_values, 9);
        w.put(200, 8);  // global gain: a loud enough value for a line of 1
        w.put(0, 4);    // scalefac_compress 0: no scale factor bits
        if (g->invalid) {
            w.put(1, 1);
            w.put(0, 2);  // block type 0
            w.put(0, 1);
            w.put(0, 10);
            w.put(0, 9);
        } else {
            w.put(0, 1);
            w.put(g->table, 5);
            w.put(g->table, 5);
            w.put(g->table, 5);
            w.put(15, 4);
            w.put(7, 3);
        }
        w.put(0, 3);  // preflag, scalefac_scale, count1table_select
    }
    return w.bytes(17);
}

struct Fixture {
    MP3_SynthesisFilter filter0{0, 32768.0f};
    MP3_SynthesisFilter filter1{1, 32768.0f};
    RecordingBuffer buffer;
    MP3_Layer3Decoder decoder{MP3_Layer3Decoder::Format{true, 1, 0}, &filter0, &filter1, &buffer};

    bool frame(unsigned main_data_begin, const std::vector<std::uint8_t>& main, Granule g0 = {}, Granule g1 = {})
    {
        auto side = side_info(main_data_begin, g0, g1);
        return decoder.decode_frame_body(3, 0, side.data(), main.data(), static_cast<int>(main.size()));
    }
};

bool silent(const std::vector<std::int16_t>& pcm, std::size_t from, std::size_t count)
{
    return std::all_of(pcm.begin() + static_cast<long>(from), pcm.begin() + static_cast<long>(from + count),
                       [](std::int16_t v) { return v == 0; });
}

}  // namespace

TEST(Layer3Frame, FirstFrameYieldsPcmOnlyWhenItsDataBeginInIt)
{
    Fixture f;
    std::vector<std::uint8_t> main(100, 0xFF);
    EXPECT_TRUE(f.frame(0, main));
    EXPECT_EQ(f.buffer.samples[0].size(), 1152u);
    EXPECT_TRUE(f.buffer.samples[1].empty());

    Fixture g;
    EXPECT_FALSE(g.frame(50, main));
    EXPECT_TRUE(g.decoder.awaiting_first_data());
    EXPECT_TRUE(g.buffer.samples[0].empty());
    // The second frame points back into the first one's bytes, which are there now.
    EXPECT_TRUE(g.frame(60, main));
    EXPECT_EQ(g.buffer.samples[0].size(), 1152u);
    // After a seek the reservoir is empty again.
    g.decoder.reset_after_seek();
    EXPECT_FALSE(g.frame(10, main));
    EXPECT_TRUE(g.frame(0, main));
}

// A frame with invalid side information is not decoded, but its main data are the stream's:
// a later frame whose data begin in them finds them where its main_data_begin says.
TEST(Layer3Frame, InvalidSideInformationKeepsItsMainData)
{
    Fixture f;
    std::vector<std::uint8_t> main(10, 0xFF);
    ASSERT_TRUE(f.frame(0, main));
    Granule bad;
    bad.invalid = true;
    EXPECT_FALSE(f.frame(0, main, {}, bad));
    EXPECT_FALSE(f.decoder.awaiting_first_data());
    EXPECT_EQ(f.buffer.samples[0].size(), 1152u);
    // The invalid frame's 10 bytes and the first frame's are in reach: 20 bytes back.
    EXPECT_TRUE(f.frame(20, main));
    EXPECT_FALSE(f.frame(31, main));
    EXPECT_FALSE(f.decoder.awaiting_first_data());
}

TEST(Layer3Frame, AncillaryBytesBeforeTheFramesDataAreSkipped)
{
    // Frame 1 holds 20 bytes of 0xFF (table 1: the code 1 is the pair (0, 0)) and, at byte
    // 15, the code 001 with sign 0: the pair (0, 1). Frame 2 reads one pair from where its
    // main_data_begin points.
    for (unsigned begin : {5u, 4u}) {
        Fixture f;
        std::vector<std::uint8_t> first(20, 0xFF);
        first[15] = 0x20;
        ASSERT_TRUE(f.frame(0, first));
        Granule g;
        g.part2_3_length = 8;
        g.big_values = 1;
        g.table = 1;
        ASSERT_TRUE(f.frame(begin, std::vector<std::uint8_t>(4, 0xFF), g, g));
        bool loud = !silent(f.buffer.samples[0], 1152, 1152);
        EXPECT_EQ(loud, begin == 5) << begin;
    }
}

TEST(Layer3Frame, CounterBringDownLeavesNoSeam)
{
    // 40 frames of 400 bytes, each coding the same line in both granules with data that
    // begin 200 bytes back: over 16000 bytes pass the 4096-byte ring. Once the filters are
    // filled, every frame gives the same PCM.
    Fixture f;
    Granule g;
    g.part2_3_length = 8;
    g.big_values = 1;
    g.table = 1;
    std::vector<std::uint8_t> main(400, 0xFF);
    main[200] = 0x20;
    main[201] = 0x20;
    main[0] = 0x20;
    main[1] = 0x20;
    int decoded = 0;
    for (int i = 0; i < 40; ++i)
        decoded += f.frame(i == 0 ? 0 : 200, main, g, g) ? 1 : 0;
    EXPECT_EQ(decoded, 40);
    const auto& pcm = f.buffer.samples[0];
    ASSERT_EQ(pcm.size(), 40u * 1152);
    EXPECT_FALSE(silent(pcm, 3 * 1152, 1152));
    for (int i = 3; i < 40; ++i)
        EXPECT_TRUE(std::equal(pcm.begin() + 2 * 1152, pcm.begin() + 3 * 1152, pcm.begin() + i * 1152)) << i;
}

TEST(Layer3Frame, GranuleRunningPastTheAppendedBytesSkipsUntilCaughtUp)
{
    // A damaged length makes granule 0 read 3000 bits from a frame of 100 bytes: the next
    // frames find their data start behind the reading position and yield nothing until the
    // bytes appended have caught up.
    Fixture f;
    Granule longOne;
    longOne.part2_3_length = 3000;
    std::vector<std::uint8_t> main(100, 0xFF);
    EXPECT_TRUE(f.frame(0, main, longOne, longOne));
    int skipped = 0;
    while (!f.frame(0, main) && skipped < 20)
        ++skipped;
    // 6000 bits = 750 bytes: the frame whose data begin at byte 800 is the first one after.
    EXPECT_EQ(skipped, 7);
}

// Random side information and main data, in every layout: whatever the fields say (big
// values above 288, regions past the band table, isc 255, block types, mixed blocks in
// both versions), the decoder stays inside its arrays (the sanitizer build checks) and
// every decoded frame delivers exactly one frame of samples per channel.
TEST(Layer3Frame, RandomFramesStayInsideAndDeliverWholeFrames)
{
    std::mt19937 random(99);
    for (int layout = 0; layout < 8; ++layout) {
        const bool mpeg1 = layout & 1;
        const unsigned channels = (layout & 2) ? 2 : 1;
        MP3_SynthesisFilter filter0(0, 32768.0f), filter1(1, 32768.0f);
        RecordingBuffer buffer;
        MP3_Layer3Decoder decoder(MP3_Layer3Decoder::Format{mpeg1, channels, static_cast<unsigned>(layout >> 2)},
                                  &filter0, &filter1, &buffer);
        int decoded = 0;
        for (int frame = 0; frame < 300; ++frame) {
            std::vector<std::uint8_t> side(MP3_SideInfo::byte_count(mpeg1, channels));
            for (auto& b : side)
                b = random() & 0xFF;
            if (frame % 3 == 0)
                side[0] = 0;  // main_data_begin small enough now and then
            std::vector<std::uint8_t> main(random() % 1500);
            for (auto& b : main)
                b = random() & 0xFF;
            unsigned mode = channels == 1 ? 3 : random() % 3;
            if (decoder.decode_frame_body(mode, random() % 4, side.data(), main.data(), static_cast<int>(main.size())))
                ++decoded;
        }
        const std::size_t perFrame = mpeg1 ? 1152 : 576;
        EXPECT_GT(decoded, 0);
        EXPECT_EQ(buffer.samples[0].size(), static_cast<std::size_t>(decoded) * perFrame);
        EXPECT_EQ(buffer.samples[1].size(), channels == 2 ? static_cast<std::size_t>(decoded) * perFrame : 0u);
    }
}
