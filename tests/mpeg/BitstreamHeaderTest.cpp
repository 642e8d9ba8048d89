// Frame finding, header fields and sizes, the bit reader, the VBR header, lengths and seeks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "mpeg/MP3_Crc16.h"
#include "mpeg/MP3_Header.h"
#include "mpeg/MP3_Ibitstream.h"
#include "mpeg/MpegFixtures.h"
#include "platform/ByteSource.h"

namespace {

using namespace trackmend::test;
using namespace trackmend::test::dec;

std::unique_ptr<MP3_Ibitstream> streamOf(const std::vector<unsigned char>& bytes)
{
    return std::make_unique<MP3_Ibitstream>(std::make_unique<trackmend::MemorySource>(bytes));
}

// Offsets of the frames read_header finds, and the header's layer of each.
std::vector<std::pair<std::int64_t, int>> walk(const std::vector<unsigned char>& bytes)
{
    auto stream = streamOf(bytes);
    MP3_Header header;
    MP3_Crc16* crc = nullptr;
    std::vector<std::pair<std::int64_t, int>> frames;
    while (header.read_header(*stream, crc))
        frames.emplace_back(stream->current_frame(), header.layer());
    return frames;
}

std::size_t countFrames(const std::vector<unsigned char>& bytes)
{
    return walk(bytes).size();
}

TEST(MP3Header, FrameSizesSlotsAndSubbands)
{
    struct Case {
        FrameSpec spec;
        int full;          // frame length in bytes
        int mainDataSlots;
        unsigned subbands;
    };
    const Case cases[] = {
        // MPEG-1 Layer III 128 kbit/s 44.1 kHz stereo: 417 bytes, 381 main-data bytes (the
        // subband count follows the Layer II rule for every layer but I)
        {{1, 3, false, 9, 0, false, 0}, 417, 381, 27},
        {{1, 3, false, 9, 0, true, 0}, 418, 382, 27},
        // protected, single channel: 417 - 17 - 2 - 4
        {{1, 3, true, 9, 0, false, 3}, 417, 394, 30},
        // Layer I 32 kbit/s 32 kHz: 48 bytes; padding adds one 4-byte slot
        {{1, 1, false, 1, 2, false, 3}, 48, 0, 32},
        {{1, 1, false, 1, 2, true, 3}, 52, 0, 32},
        // Layer II 384 kbit/s 32 kHz with padding: the longest frame, 1729 bytes
        {{1, 2, false, 14, 2, true, 0}, 1729, 0, 30},
        // Layer II table limits: 64 kbit/s stereo = 32 per channel -> 8 (44.1), 12 (32 kHz)
        {{1, 2, false, 4, 0, false, 0}, 208, 0, 8},
        {{1, 2, false, 4, 2, false, 0}, 288, 0, 12},
        // 128 kbit/s stereo (64 per channel) -> 27; 48 kHz always 27; 192 stereo at 44.1 -> 30
        {{1, 2, false, 8, 0, false, 0}, 417, 0, 27},
        {{1, 2, false, 12, 1, false, 0}, 768, 0, 27},
        {{1, 2, false, 10, 0, false, 0}, 626, 0, 30},
        // LSF Layer II 64 kbit/s 22.05 kHz: 1152 samples at half rate, 30 subbands at any rate
        {{0, 2, false, 8, 0, false, 0}, 417, 0, 30},
        {{0, 2, false, 1, 0, false, 3}, 52, 0, 30},
        // LSF Layer III 64 kbit/s 22.05 kHz: half the frame, 17 bytes of side information
        {{0, 3, false, 8, 0, false, 0}, 208, 187, 27},
        {{0, 3, false, 8, 0, false, 3}, 208, 195, 30},
    };
    for (const auto& c : cases) {
        MP3_Header header;
        header.decode(headerWord(c.spec));
        SCOPED_TRACE(testing::Message() << "layer " << c.spec.layer << " version " << c.spec.version << " index "
                                        << c.spec.bitrateIndex << " freq " << c.spec.frequencyIndex);
        EXPECT_EQ(header.framesize() + 4, c.full);
        EXPECT_EQ(static_cast<std::size_t>(c.full), frameLength(c.spec));
        EXPECT_EQ(header.main_data_slots(), c.mainDataSlots);
        EXPECT_EQ(header.number_of_subbands(), c.subbands);
    }
}

TEST(MP3Header, IntensityBoundIsCutToTheSubbands)
{
    MP3_Header header;
    header.decode(headerWord({1, 2, false, 4, 0, false, 1, 3}));   // joint stereo, extension 3 -> 16
    EXPECT_EQ(header.number_of_subbands(), 8u);
    EXPECT_EQ(header.intensity_stereo_bound(), 8u);
    MP3_Header layer1;
    layer1.decode(headerWord({1, 1, false, 8, 0, false, 1, 0}));
    EXPECT_EQ(layer1.intensity_stereo_bound(), 4u);
    MP3_Header stereo;
    stereo.decode(headerWord({1, 1, false, 8, 0, false, 0, 3}));
    EXPECT_EQ(stereo.intensity_stereo_bound(), 0u);
}

TEST(MP3Header, DisplayTextsAndDurations)
{
    MP3_Header h;
    h.decode(headerWord({1, 3, false, 9, 0, false, 1}));
    EXPECT_STREQ(h.layer_name(), "III");
    EXPECT_STREQ(h.bitrate_name(), "128 kbit/s");
    EXPECT_STREQ(h.sample_frequency_name(), "44.1 kHz");
    EXPECT_STREQ(h.mode_name(), "Joint stereo");
    EXPECT_STREQ(h.version_name(), "MPEG-1");
    EXPECT_FLOAT_EQ(h.ms_per_frame(), 26.12245f);

    MP3_Header lsf;
    lsf.decode(headerWord({0, 2, false, 1, 2, false, 3}));
    EXPECT_STREQ(lsf.bitrate_name(), "8 kbit/s");
    EXPECT_STREQ(lsf.sample_frequency_name(), "16 kHz");
    EXPECT_STREQ(lsf.version_name(), "MPEG-2 LSF");
    EXPECT_STREQ(lsf.mode_name(), "Single channel");
    // 1152 samples at 16 kHz: 72 ms, twice the MPEG-1 table's 36.
    EXPECT_FLOAT_EQ(lsf.ms_per_frame(), 72.0f);

    MP3_Header lsf3;
    lsf3.decode(headerWord({0, 3, false, 1, 2, false, 3}));
    EXPECT_FLOAT_EQ(lsf3.ms_per_frame(), 36.0f);   // 576 samples at 16 kHz
    MP3_Header lsf1;
    lsf1.decode(headerWord({0, 1, false, 1, 1, false, 3}));
    EXPECT_FLOAT_EQ(lsf1.ms_per_frame(), 16.0f);   // 384 samples at 24 kHz

    MP3_Header odd;
    odd.decode(headerWord({1, 1, false, 0, 3, false, 2}));
    EXPECT_STREQ(odd.bitrate_name(), "free format");
    EXPECT_EQ(odd.sample_frequency_name(), nullptr);
    odd.decode(headerWord({1, 1, false, 15, 0, false, 2}));
    EXPECT_STREQ(odd.bitrate_name(), "forbidden");
    EXPECT_STREQ(MP3_Header().bitrate_name(), nullptr);
}

TEST(MP3Ibitstream, GetBitsInStreamOrderAndZerosPastTheFrame)
{
    FrameSpec spec{1, 2, false, 10, 0, false, 0};
    auto frame = silentFrame(spec);
    const unsigned char pattern[] = {0xA5, 0x3C, 0xFF, 0x01, 0x80, 0x7E, 0x12, 0x34, 0x56};
    std::memcpy(frame.data() + 4, pattern, sizeof pattern);
    auto bytes = frame;
    append(bytes, frame);
    auto stream = streamOf(bytes);
    MP3_Header header;
    MP3_Crc16* crc = nullptr;
    ASSERT_TRUE(header.read_header(*stream, crc));
    EXPECT_EQ(crc, nullptr);
    EXPECT_EQ(stream->get_bits(0), 0u);
    EXPECT_EQ(stream->get_bits(4), 0xAu);
    EXPECT_EQ(stream->get_bits(17), (0xA53CFF01u >> 11) & 0x1FFFF);
    // 4 + 17 = 21 bits taken; the next 11 end the first word exactly
    EXPECT_EQ(stream->get_bits(11), 0xA53CFF01u & 0x7FF);
    EXPECT_EQ(stream->get_bits(16), 0x807Eu);
    EXPECT_EQ(stream->get_bits(17), (0x123456u >> 7) & 0x1FFFF);
    EXPECT_EQ(stream->bits_taken(), 65u);
    // Far past the frame's 622 body bytes: zeros, and no read outside the buffer.
    for (int i = 0; i < 1000; ++i)
        stream->get_bits(17);
    EXPECT_EQ(stream->get_bits(17), 0u);
    EXPECT_EQ(stream->get_bits(3), 0u);
}

TEST(MP3Ibitstream, ProtectedFrameStartsTheCrcFromTheHeader)
{
    FrameSpec spec{1, 2, true, 10, 0, false, 0};
    auto frame = silentFrame(spec);
    auto stream = streamOf(repeat(frame, 2));
    MP3_Header header;
    MP3_Crc16* crc = nullptr;
    ASSERT_TRUE(header.read_header(*stream, crc));
    ASSERT_NE(crc, nullptr);
    EXPECT_EQ(header.checksum(), frame[4] << 8 | frame[5]);
    EXPECT_EQ(stream->bits_taken(), 16u);

    MP3_Crc16 expected;
    expected.add_bits(headerWord(spec), 16);
    crc->add_bits(0x5A, 7);
    expected.add_bits(0x5A, 7);
    EXPECT_EQ(crc->checksum(), expected.checksum());
}

// Frames of another version, layer, rate or number of channels end the stream where a run of
// them begins (another stream joined on); a lone header of another format, inside the
// stream or inside junk, is skipped and the stream goes on. A change of bit rate is no
// change of format.
TEST(MP3Ibitstream, StrictSearchEndsTheStreamWhereAnotherFormatBegins)
{
    const FrameSpec base{1, 2, false, 10, 0, false, 0};
    FrameSpec otherLayer = base;
    otherLayer.layer = 1;
    otherLayer.bitrateIndex = 8;
    FrameSpec otherVersion = base;
    otherVersion.version = 0;
    FrameSpec otherFrequency = base;
    otherFrequency.frequencyIndex = 1;
    FrameSpec mono = base;
    mono.mode = 3;
    FrameSpec otherRate = base;
    otherRate.bitrateIndex = 12;
    const auto frame = silentFrame(base);
    const std::int64_t length = static_cast<std::int64_t>(frame.size());
    // Junk that holds no header, with one header of `spec` in its middle.
    auto junkWith = [](const FrameSpec& spec) {
        std::vector<unsigned char> junk(900, 0x11);
        const std::uint32_t w = headerWord(spec);
        for (int i = 0; i < 4; ++i)
            junk[400 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(w >> (24 - 8 * i));
        return junk;
    };

    for (const FrameSpec& other : {otherLayer, otherVersion, otherFrequency, mono}) {
        SCOPED_TRACE(testing::Message() << "layer " << other.layer << " version " << other.version << " frequency "
                                        << other.frequencyIndex << " mode " << other.mode);
        // Joined right after the last frame, also with frames of the first format after them.
        for (int tail : {0, 3}) {
            auto bytes = repeat(frame, 3);
            append(bytes, repeat(silentFrame(other), 3));
            append(bytes, repeat(frame, tail));
            auto stream = streamOf(bytes);
            MP3_Header header;
            MP3_Crc16* crc = nullptr;
            int frames = 0;
            while (header.read_header(*stream, crc))
                ++frames;
            EXPECT_EQ(frames, 3);
            EXPECT_EQ(stream->format_change_position(), 3 * length);
            EXPECT_FALSE(header.read_header(*stream, crc));
            // A seek back into the first stream reads it again, up to the change.
            ASSERT_TRUE(stream->seek_percent(0, header.framesize()));
            frames = 0;
            while (header.read_header(*stream, crc))
                ++frames;
            EXPECT_EQ(frames, 3);
            EXPECT_EQ(stream->format_change_position(), 3 * length);
        }
        // After junk: the stream ends where the other frames begin, not where the junk does.
        auto joined = repeat(frame, 2);
        append(joined, std::vector<unsigned char>(333, 0x22));
        const std::int64_t change = static_cast<std::int64_t>(joined.size());
        append(joined, repeat(silentFrame(other), 3));
        auto stream = streamOf(joined);
        MP3_Header header;
        MP3_Crc16* crc = nullptr;
        int frames = 0;
        while (header.read_header(*stream, crc))
            ++frames;
        EXPECT_EQ(frames, 2);
        EXPECT_EQ(stream->format_change_position(), change);

        // A lone frame of the other format between the stream's frames, and a lone header of
        // it inside junk: skipped, the stream goes on to its end.
        auto lone = repeat(frame, 2);
        append(lone, silentFrame(other));
        append(lone, repeat(frame, 3));
        append(lone, junkWith(other));
        append(lone, repeat(frame, 3));
        stream = streamOf(lone);
        MP3_Header fresh;
        frames = 0;
        while (fresh.read_header(*stream, crc))
            ++frames;
        EXPECT_EQ(frames, 8);
        EXPECT_EQ(stream->format_change_position(), -1);
    }

    // Another bit rate is the same stream.
    auto bytes = repeat(frame, 2);
    append(bytes, repeat(silentFrame(otherRate), 2));
    append(bytes, frame);
    auto frames = walk(bytes);
    ASSERT_EQ(frames.size(), 5u);
}

// After damage the stream resumes only where a run of its frames begins: a lone header of
// its own format in junk is no frame. The frames are told apart by their bit rates.
TEST(MP3Ibitstream, StrictSearchResumesAtARunOfFrames)
{
    auto withIndex = [](int index) { return FrameSpec{1, 2, false, index, 0, false, 0}; };
    std::vector<unsigned char> junk(1500, 0x33);
    const std::uint32_t w = headerWord(withIndex(9));
    for (int i = 0; i < 4; ++i)
        junk[700 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(w >> (24 - 8 * i));
    auto bytes = repeat(silentFrame(withIndex(10)), 2);
    append(bytes, junk);
    append(bytes, repeat(silentFrame(withIndex(12)), 4));
    // A last frame alone after a hole ends the audio, so it counts.
    append(bytes, std::vector<unsigned char>(50, 0x44));
    append(bytes, silentFrame(withIndex(11)));

    auto stream = streamOf(bytes);
    MP3_Header header;
    MP3_Crc16* crc = nullptr;
    std::vector<unsigned> rates;
    while (header.read_header(*stream, crc))
        rates.push_back(header.bitrate() / 1000);
    EXPECT_EQ(rates, (std::vector<unsigned>{192, 192, 256, 256, 256, 256, 224}));
    EXPECT_EQ(stream->format_change_position(), -1);
}

TEST(MP3Ibitstream, HeadersWhoseSizeCannotBeComputedAreSkipped)
{
    FrameSpec good{1, 2, false, 10, 0, false, 0};
    FrameSpec freeFormat = good;
    freeFormat.bitrateIndex = 0;
    FrameSpec forbidden = good;
    forbidden.bitrateIndex = 15;
    std::vector<unsigned char> bytes = repeat(silentFrame(good), 2);
    for (const FrameSpec& bad : {freeFormat, forbidden}) {
        std::vector<unsigned char> junk(700, 0);
        std::uint32_t w = headerWord(bad);
        for (int i = 0; i < 4; ++i)
            junk[static_cast<std::size_t>(i)] = static_cast<unsigned char>(w >> (24 - 8 * i));
        append(bytes, junk);
    }
    // Reserved layer and reserved frequency.
    append(bytes, {0xFF, 0xF9, 0xA0, 0x00, 0xFF, 0xFD, 0xAC, 0x00});
    append(bytes, silentFrame(good));
    EXPECT_EQ(countFrames(bytes), 3u);

    // As the first header too.
    std::vector<unsigned char> leading = {0xFF, 0xFD, 0x00, 0x00, 0xFF, 0xFD, 0xF0, 0x00};
    append(leading, repeat(silentFrame(good), 3));
    auto stream = streamOf(leading);
    MP3_Header header;
    MP3_Crc16* crc = nullptr;
    ASSERT_TRUE(header.read_header(*stream, crc));
    EXPECT_EQ(stream->first_frame_position(), 8);
    EXPECT_EQ(stream->current_frame(), 0);
}

TEST(MP3Ibitstream, TagsAndLeadingJunkAreNeverAudio)
{
    FrameSpec spec{1, 2, false, 10, 0, false, 0};
    auto frame = silentFrame(spec);
    std::vector<unsigned char> bytes = id3v2TagWithFakeSync(5000);
    // Junk with sync-like pairs that a frame does not follow.
    append(bytes, {0x00, 0xFF, 0xFB, 0x90, 0x64, 0x12, 0xFF, 0xF3, 0x00, 0x01});
    const std::int64_t audioStart = static_cast<std::int64_t>(bytes.size());
    append(bytes, repeat(frame, 5));
    append(bytes, id3v1Tag("title"));

    auto stream = streamOf(bytes);
    MP3_Header header;
    MP3_Crc16* crc = nullptr;
    int frames = 0;
    while (header.read_header(*stream, crc))
        ++frames;
    EXPECT_EQ(frames, 5);
    EXPECT_EQ(stream->first_frame_position(), audioStart);
    EXPECT_EQ(stream->audio_start(), 5000);
    EXPECT_EQ(stream->audio_end(), static_cast<std::int64_t>(bytes.size()) - 128);
    EXPECT_EQ(stream->file_size(), static_cast<std::int64_t>(bytes.size()));
    // The count divides the audio between the tags, not the tags: 5 frames and 10 junk bytes.
    EXPECT_EQ(stream->frame_count(), 5);
}

TEST(MP3Ibitstream, StreamEndsBeforeACutFrame)
{
    FrameSpec spec{1, 2, false, 10, 0, false, 0};
    auto bytes = repeat(silentFrame(spec), 3);
    bytes.resize(bytes.size() - 100);
    EXPECT_EQ(countFrames(bytes), 2u);
}

// A first frame carrying "Xing" (or "Info") with all four fields.
std::vector<unsigned char> vbrStream(const char* tag, int storedFrames, int frames)
{
    FrameSpec spec{1, 2, false, 10, 0, false, 0};
    auto first = silentFrame(spec);
    std::size_t at = 36;
    std::memcpy(first.data() + at, tag, 4);
    first[at + 7] = 0x0F;
    auto put32 = [&](std::size_t p, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            first[p + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (24 - 8 * i));
    };
    put32(at + 8, static_cast<std::uint32_t>(storedFrames));
    put32(at + 12, static_cast<std::uint32_t>(first.size()) * static_cast<std::uint32_t>(frames));
    for (int i = 0; i < 100; ++i)
        first[at + 16 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(i * 256 / 100);
    put32(at + 116, 57);
    auto bytes = first;
    append(bytes, repeat(silentFrame(spec), frames - 1));
    return bytes;
}

TEST(MP3Ibitstream, VbrHeaderWithAllFourFlags)
{
    for (const char* tag : {"Xing", "Info"}) {
        SCOPED_TRACE(tag);
        auto bytes = vbrStream(tag, 41, 20);
        auto stream = streamOf(bytes);
        MP3_Header header;
        MP3_Crc16* crc = nullptr;
        ASSERT_TRUE(header.read_header(*stream, crc));
        const MP3_VbrInfo* info = stream->vbr_info();
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->flags, 15);
        EXPECT_EQ(info->frames, 41);
        EXPECT_EQ(info->vbr_scale, 57);
        EXPECT_EQ(info->sample_rate, 44100);
        // The count is of the audio frames: the header's own frame is not among them.
        EXPECT_EQ(stream->frame_count(), 41);
        EXPECT_FLOAT_EQ(header.total_ms(*stream), 41 * 26.12245f);

        const std::int64_t size = static_cast<std::int64_t>(bytes.size());
        EXPECT_EQ(stream->vbr_seek_position(50.0f), size * info->toc[50] / 256);
        // Above 99 the table runs on towards 256.
        float x = info->toc[99] + (256.0f - info->toc[99]) * 0.5f;
        EXPECT_EQ(stream->vbr_seek_position(99.5f), static_cast<std::int64_t>(static_cast<double>(size) * x / 256));
        EXPECT_EQ(stream->vbr_seek_position(250.0f), size);

        ASSERT_TRUE(stream->seek_percent(50, header.framesize()));
        EXPECT_EQ(stream->current_frame(), 20);
        // The strict search resumes at the table's position, here a frame start.
        ASSERT_TRUE(header.read_header(*stream, crc));
        EXPECT_EQ(stream->current_frame(), 21);
    }
    // A VBR header without frames falls back to counting bytes.
    auto bytes = vbrStream("Xing", 41, 20);
    bytes[36 + 7] = 0x00;
    auto stream = streamOf(bytes);
    MP3_Header header;
    MP3_Crc16* crc = nullptr;
    ASSERT_TRUE(header.read_header(*stream, crc));
    EXPECT_EQ(stream->frame_count(), 20);
}

TEST(MP3Ibitstream, ConstantBitRateLengthAndSeek)
{
    FrameSpec spec{1, 2, false, 10, 0, false, 0};
    auto frame = silentFrame(spec);
    std::vector<unsigned char> bytes = id3v2TagWithFakeSync(300);
    append(bytes, repeat(frame, 100));
    auto stream = streamOf(bytes);
    MP3_Header header;
    MP3_Crc16* crc = nullptr;
    ASSERT_TRUE(header.read_header(*stream, crc));
    EXPECT_EQ(stream->frame_count(), 100);
    EXPECT_EQ(header.current_ms(*stream), 0);
    ASSERT_TRUE(stream->seek_percent(30, header.framesize()));
    EXPECT_EQ(stream->current_frame(), 29);
    ASSERT_TRUE(header.read_header(*stream, crc));
    EXPECT_EQ(stream->current_frame(), 30);
    EXPECT_EQ(header.current_ms(*stream), static_cast<int>(100 * 26.12245f * 30 / 100));
    // 100 % lands at the end: no further frame.
    ASSERT_TRUE(stream->seek_percent(100, header.framesize()));
    EXPECT_FALSE(header.read_header(*stream, crc));
}

TEST(MP3Ibitstream, UnopenableFileReadsNothing)
{
    MP3_Ibitstream stream("/nonexistent/file.mp2");
    EXPECT_FALSE(stream.is_open());
    MP3_Header header;
    MP3_Crc16* crc = nullptr;
    EXPECT_FALSE(header.read_header(stream, crc));
    EXPECT_EQ(stream.frame_count(), 0);
    EXPECT_FALSE(stream.seek_percent(10, 100));
}

TEST(MP3Crc16, StandardCheckValueInAnyPieces)
{
    // CRC-16 with generator 0x8005, initial all ones, no reflection: "123456789" -> 0xAEE7.
    const char* text = "123456789";
    MP3_Crc16 whole;
    for (const char* p = text; *p; ++p)
        whole.add_bits(static_cast<unsigned char>(*p), 8);
    EXPECT_EQ(whole.checksum(), 0xAEE7);
    // The accumulator starts again after checksum(), and bit-wise feeding is the same.
    MP3_Crc16 bits;
    for (const char* p = text; *p; ++p) {
        unsigned v = static_cast<unsigned char>(*p);
        bits.add_bits(v >> 5, 3);
        bits.add_bits(v >> 4 & 1, 1);
        bits.add_bits(v & 15, 4);
    }
    EXPECT_EQ(bits.checksum(), 0xAEE7);
    for (const char* p = text; *p; ++p)
        whole.add_bits(static_cast<unsigned char>(*p), 8);
    EXPECT_EQ(whole.checksum(), 0xAEE7);
    whole.add_bits(0x31323334u, 32);
    whole.add_bits(0x35363738u, 32);
    whole.add_bits(0x39u, 8);
    EXPECT_EQ(whole.checksum(), 0xAEE7);
}

}  // namespace
