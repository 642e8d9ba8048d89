// The mends of a damaged stream, on files from the encoder damaged here in code: the mended
// bytes, the first frame's rebuilt fields and the proof against the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "Mp3Fixtures.h"
#include "TestSupport.h"
#include "check/StreamRepair.h"
#include "mpeg/FirstFrame.h"
#include "mpeg/SilentFrame.h"

namespace trackmend::test {
namespace {

using Kind = RepairFinding::Kind;
using Bytes = std::vector<unsigned char>;

std::uint32_t wordAt(const Bytes& b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
           static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// Frame starts of a clean file without tags, and the end of its last frame.
std::vector<std::size_t> frameStarts(const Bytes& bytes, std::size_t from = 0)
{
    std::vector<std::size_t> starts;
    for (std::size_t at = from; at + 4 <= bytes.size();) {
        std::size_t length = mpeg::frameLengthOf(wordAt(bytes, at));
        if (length == 0 || at + length > bytes.size())
            break;
        starts.push_back(at);
        at += length;
    }
    return starts;
}

std::size_t lengthAt(const Bytes& b, std::size_t at) { return mpeg::frameLengthOf(wordAt(b, at)); }

RepairFinding finding(Kind kind, const char* name, std::size_t byte, std::size_t bytes = 0, int frames = 1)
{
    RepairFinding f;
    f.kind = kind;
    f.name = name;
    f.byte = static_cast<std::int64_t>(byte);
    f.bytes = static_cast<std::int64_t>(bytes);
    f.frames = frames;
    return f;
}

mpeg::FirstFrame factsOf(const Bytes& file, std::size_t at = 0)
{
    auto facts = mpeg::parseFirstFrame(file.data() + at, lengthAt(file, at));
    EXPECT_TRUE(facts.has_value());
    return facts.value_or(mpeg::FirstFrame{});
}

class StreamRepairTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixtures = Mp3Fixtures::get();
        if (!fixtures)
            GTEST_FAIL() << "lame and sox are needed to make the test files (scripts/setup installs the tools)";
        cbr = readFile(fixtures->file("cbr44.mp3"));
        vbr = readFile(fixtures->file("vbr.mp3"));
        cbrFrames = frameStarts(cbr);
        vbrFrames = frameStarts(vbr);
        ASSERT_GT(cbrFrames.size(), 60u);
        ASSERT_GT(vbrFrames.size(), 200u);
    }

    // Repairs and proves; the proof must hold.
    StreamRepair repairAndProve(const Bytes& damaged, const std::vector<RepairFinding>& findings)
    {
        StreamRepair r = repairStream(damaged, findings);
        EXPECT_EQ(r.status, RepairStatus::Repaired);
        RepairProof proof = proveRepair(damaged, r);
        EXPECT_TRUE(proof.holds) << proof.failure << " at frame " << proof.frame;
        return r;
    }

    const Mp3Fixtures* fixtures = nullptr;
    Bytes cbr, vbr;
    std::vector<std::size_t> cbrFrames, vbrFrames;
};

// Junk before, between and after the frames, inside a file with ID3v2 and ID3v1 tags: the mended
// file is the clean one, tags byte for byte, the music CRC kept.
TEST_F(StreamRepairTest, JunkRemovedTagsKept)
{
    Bytes id3v2 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
    id3v2.resize(30, 0);
    id3v2[12] = 0xFF;   // a sync-like byte inside the tag
    id3v2[13] = 0xFB;
    Bytes id3v1(128, ' ');
    std::memcpy(id3v1.data(), "TAGtitle", 8);
    Bytes junk(300);
    for (std::size_t i = 0; i < junk.size(); ++i)
        junk[i] = static_cast<unsigned char>(i * 37 + 11);

    Bytes clean = id3v2;
    clean.insert(clean.end(), cbr.begin(), cbr.end());
    clean.insert(clean.end(), id3v1.begin(), id3v1.end());

    const std::size_t cut = cbrFrames[20];
    Bytes damaged = id3v2;
    damaged.insert(damaged.end(), junk.begin(), junk.begin() + 50);                // leading junk
    damaged.insert(damaged.end(), cbr.begin(), cbr.begin() + static_cast<long>(cut));
    damaged.insert(damaged.end(), junk.begin(), junk.end());                       // between frames
    damaged.insert(damaged.end(), cbr.begin() + static_cast<long>(cut), cbr.end());
    damaged.insert(damaged.end(), junk.begin(), junk.begin() + 77);                // trailing junk
    damaged.insert(damaged.end(), id3v1.begin(), id3v1.end());

    const std::size_t base = id3v2.size() + 50;
    StreamRepair r = repairAndProve(damaged, {finding(Kind::LeadingJunk, "leading-junk", id3v2.size(), 50),
                                              finding(Kind::LostSync, "lost-sync", base + cut, 300),
                                              finding(Kind::TrailingJunk, "trailing-junk", base + cbr.size() + 300, 77)});
    EXPECT_EQ(r.bytes, clean);
    EXPECT_EQ(r.musicCrc, MusicCrcOutcome::Kept);
    ASSERT_EQ(r.mends.size(), 3u);
    EXPECT_EQ(r.mends[1].action, Mend::Action::Removed);
    EXPECT_EQ(r.mends[1].byte, static_cast<std::int64_t>(base + cut));
    EXPECT_EQ(r.mends[1].bytes, 300);
}

// A hole of whole frames in a constant bit-rate stream: as many silent frames, the file as long
// as before, the frames after it that reached into the hole silenced too; the music CRC, which
// the hole broke, recomputed over the mended audio.
TEST_F(StreamRepairTest, HoleInConstantRateFilledWithSilentFrames)
{
    Bytes damaged = cbr;
    const std::size_t from = cbrFrames[30], to = cbrFrames[35];
    std::fill(damaged.begin() + static_cast<long>(from), damaged.begin() + static_cast<long>(to), 0);
    StreamRepair r = repairAndProve(damaged, {finding(Kind::LostSync, "lost-sync", from, to - from)});
    ASSERT_EQ(r.bytes.size(), cbr.size());
    EXPECT_EQ(frameStarts(r.bytes), cbrFrames);   // every frame where it was
    for (std::size_t n = 30; n < 35; ++n) {
        EXPECT_TRUE(r.frames[n].silent);
        EXPECT_EQ(r.frames[n].origin, -1);
    }
    // Outside the hole and the frames reaching into it, the bytes are the source's.
    EXPECT_TRUE(std::equal(r.bytes.begin() + static_cast<long>(cbrFrames[1]), r.bytes.begin() + static_cast<long>(from),
                           cbr.begin() + static_cast<long>(cbrFrames[1])));
    std::size_t firstKept = 35;
    while (r.frames[firstKept].silent)
        ++firstKept;
    EXPECT_TRUE(std::equal(r.bytes.begin() + static_cast<long>(cbrFrames[firstKept]), r.bytes.end(),
                           cbr.begin() + static_cast<long>(cbrFrames[firstKept])));
    EXPECT_EQ(r.mends.front().frames, 5);
    EXPECT_EQ(r.musicCrc, MusicCrcOutcome::Recomputed);
    EXPECT_EQ(factsOf(r.bytes).tag->musicCrc, mpeg::crc16Arc(r.bytes.data() + cbrFrames[1], cbr.size() - cbrFrames[1]));
}

// Frames that cannot be decoded are silenced where they stand: their main data stay for the
// frames after them, the music CRC is recomputed when the source matched it.
TEST_F(StreamRepairTest, BadFramesSilencedInPlace)
{
    StreamRepair r = repairAndProve(cbr, {finding(Kind::BadFrames, "bad-frame", cbrFrames[40], 0, 2)});
    ASSERT_EQ(r.bytes.size(), cbr.size());
    EXPECT_TRUE(r.frames[40].silent && r.frames[41].silent);
    EXPECT_FALSE(r.frames[42].silent);
    EXPECT_TRUE(r.frames[42].settling);
    for (std::size_t n : {40u, 41u}) {
        const std::size_t at = cbrFrames[n];
        EXPECT_TRUE(std::all_of(r.bytes.begin() + static_cast<long>(at) + 4, r.bytes.begin() + static_cast<long>(at) + 36,
                                [](unsigned char b) { return b == 0; }));
        EXPECT_TRUE(std::equal(r.bytes.begin() + static_cast<long>(at) + 36,
                               r.bytes.begin() + static_cast<long>(at + lengthAt(cbr, at)),
                               cbr.begin() + static_cast<long>(at) + 36));
    }
    ASSERT_EQ(r.mends.size(), 2u);   // the frames, then the first frame's music CRC and tag CRC
    EXPECT_EQ(r.mends[0].frames, 2);
    EXPECT_EQ(r.musicCrc, MusicCrcOutcome::Recomputed);
    const auto facts = factsOf(r.bytes);
    EXPECT_EQ(facts.tag->musicCrc, mpeg::crc16Arc(r.bytes.data() + cbrFrames[1], cbr.size() - cbrFrames[1]));
    EXPECT_TRUE(facts.tag->tagCrcOk);
}

// A cut last frame is dropped; the first frame then counts one frame less and its padding is
// lowered by the frame's samples.
TEST_F(StreamRepairTest, CutLastFrameDropped)
{
    const std::size_t last = cbrFrames.back();
    Bytes damaged(cbr.begin(), cbr.begin() + static_cast<long>(last + 100));
    StreamRepair r = repairAndProve(damaged, {finding(Kind::Truncated, "truncated", last, 100)});
    ASSERT_EQ(r.bytes.size(), last);
    EXPECT_TRUE(std::equal(r.bytes.begin() + static_cast<long>(cbrFrames[1]), r.bytes.end(),
                           cbr.begin() + static_cast<long>(cbrFrames[1])));
    const auto before = factsOf(cbr), after = factsOf(r.bytes);
    EXPECT_EQ(*after.frames, *before.frames - 1);
    EXPECT_EQ(*after.bytes, last);
    EXPECT_EQ(after.tag->musicLength, last);
    EXPECT_EQ(after.tag->padding, std::max(0, before.tag->padding - 1152));
    EXPECT_EQ(after.tag->delay, before.tag->delay);
    EXPECT_TRUE(after.tag->tagCrcOk);
    EXPECT_EQ(r.mends.front().action, Mend::Action::Dropped);
}

// Variable bit rate: the Xing count tells how many frames one hole held; with two holes it
// cannot be told.
TEST_F(StreamRepairTest, HoleInVariableRateFromTheCount)
{
    Bytes damaged = vbr;
    const std::size_t from = vbrFrames[50], to = vbrFrames[53];
    std::fill(damaged.begin() + static_cast<long>(from), damaged.begin() + static_cast<long>(to), 0);
    StreamRepair r = repairAndProve(damaged, {finding(Kind::LostSync, "lost-sync", from, to - from)});
    EXPECT_EQ(frameStarts(r.bytes).size(), vbrFrames.size());
    EXPECT_EQ(r.mends.front().frames, 3);
    EXPECT_EQ(*factsOf(r.bytes).frames, vbrFrames.size() - 1);

    const std::size_t from2 = vbrFrames[120], to2 = vbrFrames[121];
    std::fill(damaged.begin() + static_cast<long>(from2), damaged.begin() + static_cast<long>(to2), 0);
    StreamRepair two = repairStream(damaged, {finding(Kind::LostSync, "lost-sync", from, to - from),
                                              finding(Kind::LostSync, "lost-sync", from2, to2 - from2)});
    EXPECT_EQ(two.status, RepairStatus::NotRepairable);
    EXPECT_EQ(two.failure, RepairFailure::LostLengthUnknown);
}

// Frames cut out cleanly leave the Xing counts stale: they are rebuilt, the seek table with
// them; the music CRC no longer matches the audio and stays as it was.
TEST_F(StreamRepairTest, StaleVbrHeaderRebuilt)
{
    Bytes damaged(vbr.begin(), vbr.begin() + static_cast<long>(vbrFrames[60]));
    damaged.insert(damaged.end(), vbr.begin() + static_cast<long>(vbrFrames[63]), vbr.end());
    StreamRepair r = repairAndProve(damaged, {finding(Kind::VbrHeader, "vbr-header-mismatch", 0)});
    const auto after = factsOf(r.bytes);
    EXPECT_EQ(*after.frames, vbrFrames.size() - 4);
    EXPECT_EQ(*after.bytes, damaged.size());
    EXPECT_EQ(r.musicCrc, MusicCrcOutcome::Stale);
    EXPECT_EQ(after.tag->musicCrc, factsOf(vbr).tag->musicCrc);
    // The table still rises from 0 and points at frame starts.
    ASSERT_TRUE(after.hasToc());
    const unsigned char* toc = r.bytes.data() + after.tocOffset;
    EXPECT_EQ(toc[0], 0);
    EXPECT_TRUE(std::is_sorted(toc, toc + 100));
    EXPECT_EQ(r.mends.size(), 1u);
    // Only the fields changed.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < damaged.size(); ++i)
        differing += damaged[i] != r.bytes[i];
    EXPECT_LE(differing, 4u + 4u + 100u + 4u + 2u);
}

TEST_F(StreamRepairTest, WhatIsNotMended)
{
    EXPECT_EQ(repairStream(cbr, {finding(Kind::FormatChange, "format-change", cbrFrames[30])}).failure,
              RepairFailure::FormatChange);
    StreamRepair notes = repairStream(cbr, {finding(Kind::Note, "music-crc-mismatch", 0)});
    EXPECT_EQ(notes.status, RepairStatus::NothingToRepair);
    EXPECT_TRUE(notes.bytes.empty());
    // A VBR header that already fits: nothing changes, nothing to repair.
    EXPECT_EQ(repairStream(vbr, {finding(Kind::VbrHeader, "vbr-header-mismatch", 0)}).status,
              RepairStatus::NothingToRepair);
}

// The proof notices a copy that differs from its source where it says it kept the frames.
TEST_F(StreamRepairTest, ProofCatchesAChangedFrame)
{
    StreamRepair r = repairStream(cbr, {finding(Kind::BadFrames, "bad-frame", cbrFrames[40], 0, 1)});
    ASSERT_EQ(r.status, RepairStatus::Repaired);
    StreamRepair tampered = r;
    tampered.bytes[cbrFrames[50] + 100] ^= 0x10;
    RepairProof proof = proveRepair(cbr, tampered);
    EXPECT_FALSE(proof.holds);
    EXPECT_EQ(proof.frame, 50);
}

}  // namespace
}  // namespace trackmend::test
