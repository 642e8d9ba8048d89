// The first frame's "Xing"/"Info"/"VBRI" header and the encoder tag: fields and offsets as
// encoders write them, the two CRCs, and when delay and padding can be trusted.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "GaplessFixtures.h"
#include "TestSupport.h"
#include "mpeg/FirstFrame.h"
#include "mpeg/MP3_Header.h"
#include "mpeg/MP3_Ibitstream.h"
#include "platform/ByteSource.h"

namespace {

using namespace trackmend::test;
using trackmend::mpeg::crc16Arc;
using trackmend::mpeg::FirstFrame;
using trackmend::mpeg::parseFirstFrame;

TEST(Crc16Arc, CheckValueInAnyPieces)
{
    const unsigned char text[] = "123456789";
    EXPECT_EQ(crc16Arc(text, 9), 0xBB3D);
    EXPECT_EQ(crc16Arc(text + 4, 5, crc16Arc(text, 4)), 0xBB3D);
    EXPECT_EQ(crc16Arc(text, 0), 0);
}

struct Walked {
    std::vector<unsigned char> bytes;
    std::int64_t firstFrame = 0;      // offset of the first frame in the file
    std::size_t firstLength = 0;      // its length, header included
    int frames = 0;                   // every frame found, the first one included
    unsigned samplesPerFrame = 0;
};

Walked walk(const std::string& path)
{
    Walked w;
    w.bytes = readFile(path);
    MP3_Ibitstream stream(std::make_unique<trackmend::MemorySource>(w.bytes));
    MP3_Header header;
    MP3_Crc16* crc = nullptr;
    while (header.read_header(stream, crc)) {
        if (w.frames++ == 0) {
            w.firstFrame = stream.first_frame_position();
            w.firstLength = static_cast<std::size_t>(header.framesize()) + 4;
            w.samplesPerFrame = header.samples_per_frame();
        }
    }
    return w;
}

TEST(FirstFrame, EncodersFieldsAndCrcs)
{
    const GaplessFixtures* fixtures = GaplessFixtures::get();
    if (!fixtures)
        GTEST_FAIL() << "lame or sox missing (scripts/setup installs the tools)";
    for (const auto& c : fixtures->cases()) {
        SCOPED_TRACE(c.name);
        Walked w = walk(fixtures->file(c.name));
        ASSERT_GT(w.frames, 1);
        const unsigned char* frame = w.bytes.data() + w.firstFrame;
        auto facts = parseFirstFrame(frame, w.firstLength);
        ASSERT_EQ(facts.has_value(), c.hasHeader);
        if (!c.hasHeader)
            continue;
        const bool vbr = c.name.find("vbr") != std::string::npos || c.name.find("abr") != std::string::npos ||
                         c.name == "lame-lsf24m.mp3";
        EXPECT_EQ(facts->kind, vbr ? FirstFrame::Kind::xing : FirstFrame::Kind::info);
        // The count leaves the header's own frame out; the byte count runs from it to the end.
        ASSERT_TRUE(facts->frames && facts->bytes);
        EXPECT_EQ(*facts->frames, static_cast<std::uint32_t>(w.frames - 1));
        EXPECT_EQ(*facts->bytes, w.bytes.size() - static_cast<std::size_t>(w.firstFrame));
        EXPECT_EQ(facts->tocSize, 100u);

        ASSERT_TRUE(facts->tag);
        const auto& tag = *facts->tag;
        EXPECT_TRUE(tag.encoder.starts_with(c.name.starts_with("lame") ? "LAME" : "Lav")) << tag.encoder;
        EXPECT_TRUE(tag.tagCrcOk);
        // The tag CRC covers the frame up to its field: 190 bytes for MPEG-1 in two channels,
        // less by the shorter side information of one channel and of LSF.
        const bool mpeg1 = c.rate >= 32000;
        const std::size_t side = mpeg1 ? (c.channels == 1 ? 17 : 32) : (c.channels == 1 ? 9 : 17);
        EXPECT_EQ(tag.tagCrcOffset, 4 + side + 120 + 34);
        EXPECT_EQ(tag.musicLength, *facts->bytes);
        // The music CRC covers the audio frames after this one, up to the music length.
        EXPECT_EQ(tag.musicCrc, crc16Arc(frame + w.firstLength, tag.musicLength - w.firstLength));
        EXPECT_EQ(tag.trusted(), c.trustedTag);
        if (c.trustedTag) {
            // The frames hold the encoder's delay, the source and its padding.
            EXPECT_EQ(static_cast<long>(*facts->frames) * w.samplesPerFrame - tag.delay - tag.padding, c.samples);
        } else {
            EXPECT_EQ(tag.delay, 0);
            EXPECT_EQ(tag.padding, 0);
        }
    }
}

// A crafted MPEG-1 Layer III stereo frame of 417 bytes with an "Info" header (all four
// fields) and an encoder tag whose CRC is right.
std::vector<unsigned char> infoFrame(int delay, int padding, const char* encoder = "LAME3.100")
{
    std::vector<unsigned char> f(417, 0);
    f[0] = 0xFF, f[1] = 0xFB, f[2] = 0x90, f[3] = 0x64;
    std::memcpy(f.data() + 36, "Info", 4);
    f[43] = 0x0F;
    f[47] = 99;                       // 99 frames
    f[49] = 0x01;                     // 65536 bytes
    const std::size_t t = 36 + 120;
    std::memcpy(f.data() + t, encoder, 9);
    f[t + 21] = static_cast<unsigned char>(delay >> 4);
    f[t + 22] = static_cast<unsigned char>((delay & 15) << 4 | padding >> 8);
    f[t + 23] = static_cast<unsigned char>(padding);
    f[t + 28] = 0x00, f[t + 29] = 0x01, f[t + 30] = 0x00, f[t + 31] = 0x00;
    f[t + 32] = 0x12, f[t + 33] = 0x34;
    std::uint16_t crc = crc16Arc(f.data(), t + 34);
    f[t + 34] = static_cast<unsigned char>(crc >> 8);
    f[t + 35] = static_cast<unsigned char>(crc);
    return f;
}

TEST(FirstFrame, CraftedTagsAndWhenToTrustThem)
{
    auto good = infoFrame(576, 1234);
    auto facts = parseFirstFrame(good.data(), good.size());
    ASSERT_TRUE(facts && facts->tag);
    EXPECT_EQ(facts->kind, FirstFrame::Kind::info);
    EXPECT_EQ(facts->frames, 99u);
    EXPECT_EQ(facts->bytes, 65536u);
    EXPECT_EQ(facts->quality, 0u);
    const auto& tag = *facts->tag;
    EXPECT_EQ(tag.encoder, "LAME3.100");
    EXPECT_EQ(tag.delay, 576);
    EXPECT_EQ(tag.padding, 1234);
    EXPECT_EQ(tag.musicLength, 65536u);
    EXPECT_EQ(tag.musicCrc, 0x1234);
    // Offsets of each field, for tools that rewrite them in place.
    EXPECT_EQ(facts->framesOffset, 44u);
    EXPECT_EQ(facts->bytesOffset, 48u);
    EXPECT_EQ(facts->tocOffset, 52u);
    EXPECT_EQ(facts->qualityOffset, 152u);
    EXPECT_EQ(tag.offset, 156u);
    EXPECT_EQ(tag.delayPaddingOffset, 177u);
    EXPECT_EQ(tag.musicLengthOffset, 184u);
    EXPECT_EQ(tag.musicCrcOffset, 188u);
    EXPECT_EQ(tag.tagCrcOffset, 190u);
    EXPECT_TRUE(tag.trusted());

    struct Case {
        const char* what;
        std::vector<unsigned char> frame;
        bool hasTag;
        bool crcOk;
        bool trusted;
    };
    auto flipped = good;
    flipped[100] ^= 1;               // inside the seek table: the tag CRC no longer holds
    auto flippedCrc = good;
    flippedCrc[191] ^= 0x80;
    auto afterCrc = good;
    afterCrc[300] ^= 0xFF;           // past the range the CRC covers
    const Case cases[] = {
        {"intact", good, true, true, true},
        {"byte changed", flipped, true, false, false},
        {"CRC changed", flippedCrc, true, false, false},
        {"byte after the range", afterCrc, true, true, true},
        {"delay and padding 0", infoFrame(0, 0), true, true, false},
        {"only padding", infoFrame(0, 900), true, true, true},
        {"encoder of another kind", infoFrame(576, 1234, "XYZ3.100 "), false, false, false},
        {"the other encoder string", infoFrame(576, 1234, "Lavf58.76"), true, true, true},
        {"frame cut inside the tag", std::vector<unsigned char>(good.begin(), good.begin() + 180), false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto parsed = parseFirstFrame(c.frame.data(), c.frame.size());
        ASSERT_TRUE(parsed);
        ASSERT_EQ(parsed->tag.has_value(), c.hasTag);
        if (c.hasTag) {
            EXPECT_EQ(parsed->tag->tagCrcOk, c.crcOk);
            EXPECT_EQ(parsed->tag->trusted(), c.trusted);
        }
    }

    // Fields move up when a flag is off: without the seek table the tag follows the count
    // of bytes (and is then not found where an encoder would put it).
    auto noToc = good;
    noToc[43] = 0x03;
    auto parsed = parseFirstFrame(noToc.data(), noToc.size());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->tocSize, 0u);
    EXPECT_FALSE(parsed->quality);
    EXPECT_FALSE(parsed->tag);
    // Cut inside the fields the flags announce: not a header.
    EXPECT_FALSE(parseFirstFrame(good.data(), 60));
    // Audio: nothing.
    std::vector<unsigned char> audio(417, 0x55);
    audio[0] = 0xFF, audio[1] = 0xFB, audio[2] = 0x90, audio[3] = 0x64;
    EXPECT_FALSE(parseFirstFrame(audio.data(), audio.size()));
}

TEST(FirstFrame, XingOffsetsByLayoutAndVbri)
{
    // MPEG-1 stereo, MPEG-1 mono, LSF stereo, LSF mono: right after the side information.
    const unsigned char headers[4][4] = {
        {0xFF, 0xFB, 0x90, 0x64}, {0xFF, 0xFB, 0x90, 0xC4}, {0xFF, 0xF3, 0x90, 0x64}, {0xFF, 0xF3, 0x90, 0xC4}};
    const std::size_t offsets[4] = {36, 21, 21, 13};
    for (int i = 0; i < 4; ++i) {
        std::vector<unsigned char> f(417, 0);
        std::memcpy(f.data(), headers[i], 4);
        std::memcpy(f.data() + offsets[i], "Xing", 4);
        f[offsets[i] + 7] = 0x01;
        f[offsets[i] + 11] = 7;
        auto facts = parseFirstFrame(f.data(), f.size());
        ASSERT_TRUE(facts) << i;
        EXPECT_EQ(facts->headerOffset, offsets[i]);
        EXPECT_EQ(facts->frames, 7u);
        EXPECT_FALSE(facts->bytes);
    }

    // VBRI stands 32 bytes after the header, whatever the layout.
    std::vector<unsigned char> v(417, 0);
    v[0] = 0xFF, v[1] = 0xFB, v[2] = 0x90, v[3] = 0x64;
    std::memcpy(v.data() + 36, "VBRI", 4);
    v[37 + 4] = 1;                         // version
    v[46 + 2] = 0x20;                      // 8192 bytes
    v[50 + 3] = 200;                       // 200 frames
    v[54 + 1] = 10;                        // 10 entries
    v[58 + 1] = 2;                         // of 2 bytes
    auto facts = parseFirstFrame(v.data(), v.size());
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->kind, FirstFrame::Kind::vbri);
    EXPECT_EQ(facts->frames, 200u);
    EXPECT_EQ(facts->bytes, 8192u);
    EXPECT_EQ(facts->tocOffset, 62u);
    EXPECT_EQ(facts->tocSize, 20u);
    EXPECT_FALSE(facts->tag);
    // A table longer than the frame is left out; a header cut short is none.
    v[54] = 0x10;
    EXPECT_EQ(parseFirstFrame(v.data(), v.size())->tocSize, 0u);
    EXPECT_FALSE(parseFirstFrame(v.data(), 50));
}

}  // namespace
