/*
 * Runs the diagnosis over MP3 streams whose damage is known in advance and compares the problems
 * it lists with that damage. Streams are either built frame by frame in code or encoded by
 * command-line tools and then altered at chosen offsets; diagnose() passes the bytes to
 * diagnoseSource, first as a plain walk over the headers, then as a thorough check that also looks
 * inside the frames. Tests pick a problem with findKind and print the list with kinds when they
 * fail. The encoded tests share one noise file, and the text test changes the process-wide
 * language and sets it back. The last test holds the result against the decoder's own reading of
 * the same bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include "Mp3Fixtures.h"
#include "TestSupport.h"
#include "check/Diagnosis.h"
#include "check/MpegFrames.h"
#include "mpeg/MP3_Header.h"
#include "mpeg/MP3_Ibitstream.h"
#include "platform/ByteSource.h"
#include "platform/StringTable.h"

using namespace trackmend;
using namespace trackmend::test;

namespace {

using Bytes = std::vector<unsigned char>;

// With deep false, damage inside a frame goes unreported as long as the headers still chain; CRC,
// main data and LAME tag faults are expected from deep true.
Diagnosis diagnose(const Bytes& bytes, bool deep)
{
    MemorySource source(bytes);
    return diagnoseSource(source, deep);
}

// The result points into d.problems, so d must be a named object that outlives it; a temporary
// Diagnosis would leave the pointer dangling. With several problems of one kind the first in the
// list is returned, and null when there is none.
const Problem* findKind(const Diagnosis& d, ProblemKind kind)
{
    for (const auto& p : d.problems)
        if (p.kind == kind)
            return &p;
    return nullptr;
}

// Gives the problem names separated by spaces, in list order, so that a failed assertion shows
// what was found instead; an empty list gives an empty string.
std::string kinds(const Diagnosis& d)
{
    std::string out;
    for (const auto& p : d.problems)
        out += std::string(out.empty() ? "" : " ") + problemKindName(p.kind);
    return out;
}

// The declared size is separate from the real body size so that a tag can claim more than it
// holds. Neither counts the 10 header bytes: id3v2(100, 100) is 110 bytes long.
Bytes id3v2(std::size_t bodySize, std::size_t declaredSize)
{
    Bytes tag = {'I', 'D', '3', 3, 0, 0};
    // The size is stored with seven bits per byte, high part first, and the top bit of each byte
    // clear. A size of 300 becomes 0, 0, 2, 44, since 2 * 128 + 44 = 300; 1 << 20 becomes 0, 64,
    // 0, 0.
    tag.push_back(static_cast<unsigned char>((declaredSize >> 21) & 0x7F));
    tag.push_back(static_cast<unsigned char>((declaredSize >> 14) & 0x7F));
    tag.push_back(static_cast<unsigned char>((declaredSize >> 7) & 0x7F));
    tag.push_back(static_cast<unsigned char>(declaredSize & 0x7F));
    tag.resize(10 + bodySize, 0);
    return tag;
}

// A first frame that is a "Info" header counting `frames` audio frames and `bytes` bytes.
Bytes infoFrame(std::uint32_t frames, std::uint32_t bytes)
{
    Bytes f = frame(FrameSpec{});
    // The tag stands behind the 4 header bytes and the 32 bytes of side information of a
    // two-channel MPEG-1 Layer III frame without CRC, hence offset 36.
    std::memcpy(f.data() + 36, "Info", 4);
    // Flags value 3 says that both the frame count and the byte count follow; with a bit missing,
    // a reader would take the fields for something else.
    const std::uint32_t fields[3] = {3, frames, bytes};
    // Fields are written big-endian from offset 40: a count of 30 puts 0, 0, 0, 30 into bytes 44
    // to 47.
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 4; ++k)
            f[40 + 4 * i + k] = static_cast<unsigned char>(fields[i] >> (24 - 8 * k));
    return f;
}

// Set by a call at start-up, so it must stay above kCases: objects of one file are initialised in
// the order they are defined, and the expected byte offsets there are computed from it.
const int kLen = frameLength(FrameSpec{});   // 417 bytes, 26.122 ms

struct DamageCase {
    const char* name;
    std::function<Bytes()> build;
    ProblemKind kind;
    // Also decides the expected overall verdict: a Damage case must set the diagnosis's damage
    // flag and a Note case must leave it clear.
    Severity severity;
    std::optional<std::int64_t> byte;   // where the problem lies, within one frame
    // Unlike an empty byte, which skips the check, an empty frame demands that the problem carries
    // no frame number.
    std::optional<std::int64_t> frame;
};

// To add a case, give it a unique name of letters, digits and underscores, because the name
// becomes part of the test's name. Its builder must work for the plain walk and the thorough check
// alike, as both run on the same bytes.
const DamageCase kCases[] = {
    {"hole",
     [] {
         Bytes b = frames(FrameSpec{}, 40);
         std::fill(b.begin() + 10 * kLen, b.begin() + 14 * kLen, 0);
         return b;
     },
     ProblemKind::LostSync, Severity::Damage, 10 * kLen, 10},
    {"cut_last_frame",
     [] {
         Bytes b = frames(FrameSpec{}, 30);
         // The 30th frame keeps 317 of its 417 bytes, so its header is intact but the length it
         // announces runs past the end.
         b.resize(b.size() - 100);
         return b;
     },
     ProblemKind::Truncated, Severity::Damage, 29 * kLen, 29},
    {"inserted_junk",
     [] {
         Bytes b = frames(FrameSpec{}, 20);
         Bytes junk(700, 0x5A);
         // The bytes FF FB 5A 5A read as a valid Layer III header of 64 kbit/s at 32 kHz, padded:
         // 289 bytes long. The next header would be due at junk offset 389, where there is only
         // more junk, so this one must not end the lost span.
         junk[100] = 0xFF;
         junk[101] = 0xFB;   // a lone header inside the junk
         b.insert(b.begin() + 12 * kLen, junk.begin(), junk.end());
         append(b, frames(FrameSpec{}, 10));
         return b;
     },
     ProblemKind::LostSync, Severity::Damage, 12 * kLen, 12},
    {"overwritten_headers",
     [] {
         Bytes b = frames(FrameSpec{}, 40);
         // The overwriting starts 7 bytes into frame 15, whose header survives, and covers offsets
         // 6262 to 7161. That takes in the headers of frames 16 (6672) and 17 (7089), which is why
         // the loss is expected at 16 and not at 15.
         for (int i = 0; i < 900; ++i)
             b[static_cast<std::size_t>(15 * kLen + 7 + i)] = static_cast<unsigned char>(i * 37 + 11);
         return b;
     },
     ProblemKind::LostSync, Severity::Damage, 16 * kLen, 16},
    {"leading_junk",
     [] {
         Bytes b(300, 0x20);
         append(b, frames(FrameSpec{}, 20));
         return b;
     },
     ProblemKind::LeadingJunk, Severity::Note, 0, 0},
    {"trailing_junk",
     [] {
         Bytes b = frames(FrameSpec{}, 20);
         b.insert(b.end(), 500, 0x41);
         return b;
     },
     ProblemKind::TrailingJunk, Severity::Note, 20 * kLen, 20},
    {"rate_change",
     [] {
         Bytes b = frames(FrameSpec{}, 20);
         append(b, frames(FrameSpec{1, 3, 9, 1, 0, 1}, 20));   // 48 kHz after 44.1 kHz
         return b;
     },
     ProblemKind::FormatChange, Severity::Damage, 20 * kLen, 20},
    {"channels_change",
     [] {
         Bytes b = frames(FrameSpec{}, 20);
         append(b, frames(FrameSpec{1, 3, 9, 0, 0, 3}, 20));   // mono after joint stereo
         return b;
     },
     ProblemKind::FormatChange, Severity::Damage, 20 * kLen, 20},
    {"tag_size_past_end",
     [] {
         // The tag claims a megabyte, while the audio begins at byte 210. The frames must still be
         // found, and the problem belongs to the tag, so it has no frame number.
         Bytes b = id3v2(200, 1 << 20);
         append(b, frames(FrameSpec{}, 20));
         return b;
     },
     ProblemKind::TagProblem, Severity::Note, 0, std::nullopt},
    {"second_id3v2",
     [] {
         // The first tag takes 10 + 100 bytes, which puts the second at byte 110, the place
         // expected below.
         Bytes b = id3v2(100, 100);
         append(b, id3v2(50, 50));
         append(b, frames(FrameSpec{}, 20));
         return b;
     },
     ProblemKind::TagProblem, Severity::Note, 110, std::nullopt},
    {"id3v2_where_sync_was_lost",
     [] {
         Bytes b = frames(FrameSpec{}, 20);
         // The bytes between the frames are explained by the tag, so a note is expected and no
         // damage, although no frame follows where frame 19 ends.
         append(b, id3v2(300, 300));
         append(b, frames(FrameSpec{}, 20));
         return b;
     },
     ProblemKind::TagProblem, Severity::Note, 20 * kLen, 20},
    {"stale_vbr_count",
     [] {
         // The byte count includes the Info frame itself, hence 31 lengths for 30 audio frames.
         // Only 27 audio frames follow, so both counts are too high.
         Bytes b = infoFrame(30, 31 * kLen);
         append(b, frames(FrameSpec{}, 27));   // three frames removed
         return b;
     },
     ProblemKind::VbrHeaderMismatch, Severity::Note, 0, 0},
};

class DiagnosisDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DiagnosisDamage, FoundWithKindSeverityAndPlaceInBothModes)
{
    const DamageCase& c = GetParam();
    const Bytes bytes = c.build();
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "deep" : "walk");
        const Diagnosis d = diagnose(bytes, deep);
        const Problem* p = findKind(d, c.kind);
        // A missing problem must stop the test here, as the lines below read through the pointer.
        ASSERT_NE(p, nullptr) << kinds(d);
        EXPECT_EQ(severityOf(p->kind), c.severity);
        // The flag covers the whole list, so in a Note case this also catches an unexpected Damage
        // problem beside the one looked for.
        EXPECT_EQ(d.damage, c.severity == Severity::Damage) << kinds(d);
        if (c.byte) {
            EXPECT_NEAR(static_cast<double>(p->byte), static_cast<double>(*c.byte), kLen);
        }
        if (c.frame) {
            EXPECT_NEAR(static_cast<double>(p->frame), static_cast<double>(*c.frame), 1);
        } else {
            EXPECT_EQ(p->frame, Problem::kNone);
        }
        if (p->frame != Problem::kNone) {
            // A frame of 1152 samples at 44.1 kHz lasts 26.122 ms, so frame 20 begins near 522 ms;
            // the tolerance of 27 allows one frame of difference, as the frame check above does.
            // It holds for the rate change too, because the frames before it are at 44.1 kHz.
            EXPECT_NEAR(static_cast<double>(p->timeMs), p->frame * 1152 * 1000.0 / 44100, 27);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DiagnosisDamage, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Diagnosis, SoundStreamsHaveNoProblemsAndTheirFacts)
{
    struct Sound {
        FrameSpec spec;
        int rate;
        int channels;
        int samples;
    };
    // The samples per frame depend on version and layer: 1152 for MPEG-1 Layers II and III, 576
    // for MPEG-2 Layer III, 384 for Layer I.
    const Sound sounds[] = {
        {FrameSpec{}, 44100, 2, 1152},
        {FrameSpec{0, 3, 8, 0, 1, 3}, 22050, 1, 576},
        {FrameSpec{1, 2, 10, 1, 0, 0}, 48000, 2, 1152},
        {FrameSpec{1, 1, 6, 2, 0, 2}, 32000, 2, 384},
    };
    for (const Sound& s : sounds) {
        for (bool deep : {false, true}) {
            const Diagnosis d = diagnose(frames(s.spec, 50), deep);
            EXPECT_TRUE(d.problems.empty()) << kinds(d);
            ASSERT_TRUE(d.stream);
            EXPECT_EQ(d.stream->sampleRate, s.rate);
            EXPECT_EQ(d.stream->channels, s.channels);
            EXPECT_EQ(d.stream->frames, 50);
            // The expected time is cut to whole milliseconds: 50 * 1152 * 1000 / 44100 = 1306.12
            // gives 1306.
            EXPECT_EQ(d.stream->durationMs, 50LL * s.samples * 1000 / s.rate);
        }
    }
}

TEST(Diagnosis, InfoFrameIsNotAudioAndItsCountsAgree)
{
    Bytes b = infoFrame(30, 31 * kLen);
    append(b, frames(FrameSpec{}, 30));
    const Diagnosis d = diagnose(b, true);
    EXPECT_TRUE(d.problems.empty()) << kinds(d);
    ASSERT_TRUE(d.stream);
    // The stream has 31 frames with valid headers; the Info frame is left out of the count.
    EXPECT_EQ(d.stream->frames, 30);
}

TEST(Diagnosis, AdjacentProblemsAreOneSpanAndAThousandAreKept)
{
    // Every fourth frame's header broken: one lost-sync per break, never adjacent.
    Bytes b;
    for (int i = 0; i < 4400; ++i) {
        Bytes f = frame(FrameSpec{});
        // Starting at index 1 keeps the first frame whole, so the stream does not open with junk.
        // Three sound frames between breaks keep the losses from merging into one span.
        if (i % 4 == 1)
            f[0] = 0;
        append(b, f);
    }
    const Diagnosis d = diagnose(b, false);
    // 4400 / 4 = 1100 breaks are more than the list keeps: 1000 stay, and one closing entry
    // carries the number of the other 100.
    ASSERT_EQ(d.problems.size(), kMaxProblems + 1);
    EXPECT_EQ(d.problems.back().kind, ProblemKind::MoreProblems);
    EXPECT_EQ(d.problems.back().first, 1100 - 1000);

    // Junk over four whole frames in a row: one span of their bytes.
    Bytes run = frames(FrameSpec{}, 20);
    for (int i = 5 * kLen; i < 9 * kLen; ++i)
        run[static_cast<std::size_t>(i)] = 0x11;
    const Diagnosis one = diagnose(run, false);
    ASSERT_EQ(one.problems.size(), 1u) << kinds(one);
    EXPECT_EQ(one.problems[0].bytes, 4 * kLen);
}

TEST(Diagnosis, DetailLinesFollowThePatternAndLeaveOutNullParts)
{
    // The language is global to the process, so it is set here and restored at the end. Keep to
    // EXPECT in between: a failing ASSERT would return early and leave German on for later tests.
    setCurrentLanguage(Language::English);
    Problem p;
    p.kind = ProblemKind::LostSync;
    // 3723004 ms is 1 h (3600000) + 2 min (120000) + 3 s + 4 ms. The hour is printed only when
    // there is one, as the 10762 ms case shows.
    p.timeMs = 3723004;
    p.byte = 171234;
    p.frame = 412;
    p.bytes = 4096;
    EXPECT_EQ(problemDetailLine(p), std::string(16, ' ') +
                                        "at 1:02:03.004 (byte 171234, frame 412): no frame where the previous frame "
                                        "ends: 4096 bytes crossed until the next frame");
    p.timeMs = 10762;
    EXPECT_EQ(problemDetailLine(p).substr(16, 37), "at 00:10.762 (byte 171234, frame 412)");
    Problem tag;
    tag.kind = ProblemKind::TagProblem;
    tag.detail = ProblemDetail::Id3v2PastEnd;
    // Byte 0 is a real place and must be printed; the time and frame left unset are the parts that
    // drop out of the line.
    tag.byte = 0;
    EXPECT_EQ(problemDetailLine(tag), std::string(16, ' ') + "(byte 0): the ID3v2 tag's size runs past the end of the file");
    Problem more;
    more.kind = ProblemKind::MoreProblems;
    more.first = 7;
    EXPECT_EQ(problemDetailLine(more), std::string(16, ' ') + "7 more problems not listed");
    setCurrentLanguage(Language::German);
    EXPECT_EQ(problemDetailLine(p).substr(16, 38), "bei 00:10.762 (Byte 171234, Frame 412)");
    setCurrentLanguage(Language::English);
}

// Files encoded by the tools on the machine, damaged in code.
class EncodedDamage : public ::testing::Test {
protected:
    // Appends the input and output paths to the command, so the command must accept them last and
    // in that order. Gives nullopt when sox is missing or a program fails.
    static std::optional<Bytes> encode(const std::string& command, const std::string& name)
    {
        // Static, so the calls within one run share the directory and the noise file is made once.
        static TempDir dir;
        const std::string wav = dir.file("noise.wav");
        if (!haveProgram("sox"))
            return std::nullopt;   // the caller's assertion names the missing file
        // Six seconds at 44.1 kHz make about 229 frames of 1152 samples; the tests that index
        // frames up to 150 depend on this length.
        if (runCommand("test -f " + wav + " || sox -n -r 44100 -c 2 -b 16 " + wav +
                       " synth 6 pinknoise vol 0.3 >/dev/null 2>&1") != 0)
            return std::nullopt;
        const std::string out = dir.file(name);
        if (runCommand(command + " " + wav + " " + out + " >/dev/null 2>&1") != 0)
            return std::nullopt;
        return readFile(out);
    }

    // Offsets of the frame headers, walking from the first frame by the frame lengths.
    static std::vector<std::size_t> frameStarts(const Bytes& b)
    {
        std::vector<std::size_t> starts;
        std::size_t at = 0;
        // Skips whatever precedes the audio, such as an ID3v2 tag, until eleven set bits mark a
        // header.
        while (at + 4 < b.size() && !(b[at] == 0xFF && (b[at + 1] & 0xE0) == 0xE0))
            ++at;
        // The walk ends at the first place without 0xFF where a header is due, for example at a
        // tag behind the last frame.
        while (at + 4 <= b.size() && b[at] == 0xFF) {
            starts.push_back(at);
            FrameSpec s;
            // For header bytes FF FB 92 this gives version 1, layer 4 - 1 = 3, bit rate index 9,
            // rate index 0 and padding 1: a frame of 418 bytes.
            s.version = (b[at + 1] >> 3) & 1;
            s.layer = 4 - ((b[at + 1] >> 1) & 3);
            s.bitrateIndex = b[at + 2] >> 4;
            s.sampleRateIndex = (b[at + 2] >> 2) & 3;
            s.padding = (b[at + 2] >> 1) & 1;
            at += static_cast<std::size_t>(frameLength(s));
        }
        return starts;
    }
};

TEST_F(EncodedDamage, FlippedCrcBitIsDamageOnlyForTheThoroughCheck)
{
    struct Encoder {
        const char* program;
        const char* command;
        const char* name;
    };
    const Encoder encoders[] = {
        {"lame", "lame --quiet -p -b 160", "crc3.mp3"},
        {"twolame", "twolame -p -b 192", "crc2.mp2"},
    };
    for (const Encoder& e : encoders) {
        SCOPED_TRACE(e.name);
        ASSERT_TRUE(haveProgram(e.program)) << "scripts/setup installs " << e.program;
        auto encoded = encode(e.command, e.name);
        ASSERT_TRUE(encoded);
        Bytes b = *encoded;
        // Proves the file sound before it is touched, so that a problem found later comes from the
        // flipped bit.
        ASSERT_TRUE(diagnose(b, true).problems.empty()) << kinds(diagnose(b, true));
        const auto starts = frameStarts(b);
        ASSERT_GT(starts.size(), 100u);
        // The CRC word follows the 4 header bytes. Changing it leaves the header and the frame
        // length alone, so the plain walk steps over the frame as before.
        b[starts[100] + 4] ^= 0x01;   // the stored CRC word
        EXPECT_FALSE(diagnose(b, false).damage);
        const Diagnosis d = diagnose(b, true);
        const Problem* p = findKind(d, ProblemKind::CrcMismatch);
        ASSERT_NE(p, nullptr) << kinds(d);
        EXPECT_EQ(p->byte, static_cast<std::int64_t>(starts[100]));
        EXPECT_EQ(p->frame, 100);
        EXPECT_EQ(p->bytes, static_cast<std::int64_t>(starts[101] - starts[100]));
        EXPECT_TRUE(d.damage);
        // Besides it, at most the music CRC's note (the CRC word is part of the audio bytes).
        for (const Problem& other : d.problems)
            EXPECT_TRUE(other.kind == ProblemKind::CrcMismatch || other.kind == ProblemKind::MusicCrcMismatch) << kinds(d);
    }
}

TEST_F(EncodedDamage, OverwrittenAudioIsABadFrameForTheThoroughCheck)
{
    ASSERT_TRUE(haveProgram("lame")) << "scripts/setup installs lame";
    auto encoded = encode("lame --quiet -b 128", "plain.mp3");
    ASSERT_TRUE(encoded);
    Bytes b = *encoded;
    const auto starts = frameStarts(b);
    ASSERT_GT(starts.size(), 150u);
    // Random bytes over the main data of frames 120 to 122, headers and side information kept.
    std::uint32_t seed = 12345;
    // The 4 header bytes and 32 bytes of side information end at offset 36; starting at 40 stays
    // clear of them, so the frames still chain for the plain walk.
    for (int f = 120; f <= 122; ++f)
        for (std::size_t i = starts[f] + 40; i < starts[f + 1]; ++i) {
            // The unsigned arithmetic wraps, and the seed is fixed, so every run writes the same
            // bytes.
            seed = seed * 1103515245 + 12345;
            b[i] = static_cast<unsigned char>(seed >> 16);
        }
    EXPECT_TRUE(diagnose(b, false).problems.empty());
    const Diagnosis d = diagnose(b, true);
    const Problem* p = findKind(d, ProblemKind::BadFrame);
    ASSERT_NE(p, nullptr) << kinds(d);
    // A Layer III frame may take its main data from earlier frames, so the fault can surface a
    // little after the overwritten ones, but not before 120.
    EXPECT_GE(p->frame, 120);
    EXPECT_LE(p->frame, 124);
    EXPECT_TRUE(d.damage);
}

TEST_F(EncodedDamage, MainDataOfAFrameCutAwayAreMissing)
{
    ASSERT_TRUE(haveProgram("lame")) << "scripts/setup installs lame";
    auto encoded = encode("lame --quiet -b 128", "cut.mp3");
    ASSERT_TRUE(encoded);
    const Bytes& whole = *encoded;
    const auto starts = frameStarts(whole);
    // The stream begins with frames whose main data began in frames that are gone.
    Bytes b;
    int from = -1;
    // The first 9 bits of the side information say how many bytes before the frame its main data
    // begin: bytes 01 80 give 2 + 1 = 3. Zero would mean the frame needs nothing from earlier
    // ones, and cutting there would lose no data.
    for (int f = 50; f < 150 && from < 0; ++f)
        if (((whole[starts[f] + 4] << 1) | (whole[starts[f] + 5] >> 7)) != 0)
            from = f;
    ASSERT_GE(from, 0);
    // The cut falls exactly on a header, so there is no leading junk and the plain walk has
    // nothing to report.
    b.assign(whole.begin() + static_cast<std::ptrdiff_t>(starts[from]), whole.end());
    const Diagnosis d = diagnose(b, true);
    ASSERT_FALSE(d.problems.empty());
    EXPECT_EQ(d.problems[0].kind, ProblemKind::MissingMainData) << kinds(d);
    EXPECT_EQ(d.problems[0].frame, 0);
    EXPECT_TRUE(diagnose(b, false).problems.empty());
}

TEST_F(EncodedDamage, AudioChangedAfterEncodingIsANoteOfTheMusicCrc)
{
    ASSERT_TRUE(haveProgram("lame")) << "scripts/setup installs lame";
    auto encoded = encode("lame --quiet -b 128", "tagged.mp3");
    ASSERT_TRUE(encoded);
    Bytes b = *encoded;
    const auto starts = frameStarts(b);
    // One bit of granule 0's global gain in frame 100: louder, and decoded cleanly.
    b[starts[100] + 9] ^= 0x08;
    EXPECT_TRUE(diagnose(b, false).problems.empty());
    const Diagnosis d = diagnose(b, true);
    ASSERT_EQ(d.problems.size(), 1u) << kinds(d);
    EXPECT_EQ(d.problems[0].kind, ProblemKind::MusicCrcMismatch);
    // The note is placed at the frame that holds the tag, not at the altered frame 100: one
    // checksum over all the audio cannot tell where the change is.
    EXPECT_EQ(d.problems[0].frame, 0);
    EXPECT_FALSE(d.damage);
    // The tag's own CRC broken: its note, and nothing more is trusted.
    Bytes t = *encoded;
    t[starts[0] + 160] ^= 0x40;
    const Diagnosis tag = diagnose(t, true);
    ASSERT_EQ(tag.problems.size(), 1u) << kinds(tag);
    EXPECT_EQ(tag.problems[0].kind, ProblemKind::LameTagCrcMismatch);
    EXPECT_FALSE(tag.damage);
}

TEST_F(EncodedDamage, GainToolsAndOtherEncodersLeaveNoDamage)
{
    struct Sound {
        const char* program;
        const char* command;
        const char* name;
        bool musicCrcNote;
    };
    const Sound sounds[] = {
        {"ffmpeg", "ffmpeg -v error -y -ac 1 -c:a libmp3lame -q:a 2 -i", "ffmono.mp3", false},
        {"twolame", "twolame -b 256", "two.mp2", false},
        {"mp3gain", "lame --quiet -V 4", "gain.mp3", true},
    };
    for (const Sound& s : sounds) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(haveProgram(s.program) && haveProgram("lame")) << "scripts/setup installs " << s.program;
        std::string command = s.command;
        // encode appends the two paths, which sh hands to the quoted script as $0 and $1.
        if (std::string(s.program) == "ffmpeg") {
            // ffmpeg takes its output after its options: "-i IN OUT".
            command = "sh -c 'ffmpeg -v error -y -i \"$0\" -ac 1 -c:a libmp3lame -q:a 2 \"$1\"'";
        }
        auto encoded = encode(command, s.name);
        ASSERT_TRUE(encoded);
        Bytes b = *encoded;
        // mp3gain rewrites the gain fields in place without encoding again, so the frames still
        // decode while the music CRC no longer matches.
        if (s.musicCrcNote) {
            TempDir dir;
            writeFile(dir.file("g.mp3"), b);
            ASSERT_EQ(runCommand("mp3gain -q -c -g 2 " + dir.file("g.mp3") + " >/dev/null 2>&1"), 0);
            b = readFile(dir.file("g.mp3"));
        }
        const Diagnosis d = diagnose(b, true);
        EXPECT_FALSE(d.damage) << kinds(d);
        // Compared as an equality so that the note must appear after mp3gain and must be absent
        // for the other encoders.
        EXPECT_EQ(findKind(d, ProblemKind::MusicCrcMismatch) != nullptr, s.musicCrcNote) << kinds(d);
    }
}

TEST(DiagnosisCalibration, SoundFilesOfTheEncodersShowNoDamage)
{
    const Mp3Fixtures* fixtures = Mp3Fixtures::get();
    ASSERT_NE(fixtures, nullptr) << "lame and sox are needed to make the test files (scripts/setup installs the tools)";
    for (const char* name : {"cbr44.mp3", "cbr48.mp3", "cbr32.mp3", "lsf22.mp3", "lsf24.mp3", "lsf16.mp3", "mono.mp3",
                             "vbr.mp3", "id3v2.mp3", "id3v1.mp3"}) {
        SCOPED_TRACE(name);
        const Diagnosis d = diagnoseFile(fixtures->file(name), true);
        EXPECT_TRUE(d.problems.empty()) << kinds(d);
        EXPECT_TRUE(d.stream);
    }
    // Two sound files of one format joined end to end.
    Bytes joined = readFile(fixtures->file("cbr44.mp3"));
    append(joined, readFile(fixtures->file("id3v2.mp3")));
    const Diagnosis d = diagnose(joined, true);
    // Only damage is ruled out: a tag or a second header frame in the middle of the joined stream
    // may still earn a note.
    EXPECT_FALSE(d.damage) << kinds(d);
}

}  // namespace

namespace {

TEST(DiagnosisCalibration, ComplianceStreamsDecodeWithoutAFrameFault)
{
    // Every frame of the standard's test streams decodes to the reference output (bits left
    // over after line 576 among them): the thorough check finds no CRC or frame fault.
    const auto dir = vectorsDir();
    if (!dir)
        GTEST_SKIP() << "the compliance streams are not on this checkout";
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(*dir)) {
        if (entry.path().extension() != ".bit")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        const Diagnosis d = diagnoseFile(entry.path().string(), true);
        // Other kinds of problem are tolerated here; the claim concerns frame faults and CRC
        // mismatches alone.
        for (const Problem& p : d.problems)
            EXPECT_TRUE(p.kind != ProblemKind::BadFrame && p.kind != ProblemKind::CrcMismatch) << kinds(d);
        ++checked;
    }
    // Without this, a directory holding no .bit files would pass with nothing checked.
    EXPECT_GT(checked, 0);
}

}  // namespace

namespace {

// The decoder's stream ends exactly where the tracker places a format change, and it goes
// on wherever the tracker finds only a lone header of another format (lost sync, no change).
TEST(DiagnosisAndDecoder, AgreeWhereAnotherFormatBegins)
{
    const FrameSpec own{};
    const FrameSpec others[] = {
        {1, 3, 9, 1, 0, 1},   // 48 kHz
        {1, 3, 9, 0, 0, 3},   // one channel
        {0, 3, 8, 0, 0, 1},   // MPEG-2 LSF
        {1, 2, 10, 0, 0, 1},  // Layer II
    };
    auto junk = [](std::size_t n) { return Bytes(n, 0x5A); };
    for (const FrameSpec& other : others) {
        SCOPED_TRACE(testing::Message() << "version " << other.version << " layer " << other.layer << " rate "
                                        << other.sampleRateIndex << " mode " << other.mode);
        struct Case {
            const char* name;
            Bytes bytes;
        };
        std::vector<Case> cases;
        Bytes joined = frames(own, 12);
        append(joined, frames(other, 12));
        cases.push_back({"joined", joined});
        Bytes afterJunk = frames(own, 12);
        append(afterJunk, junk(777));
        append(afterJunk, frames(other, 12));
        append(afterJunk, frames(own, 5));
        cases.push_back({"after junk", afterJunk});
        // The foreign frame appears once directly between own frames and once with junk on both
        // sides. In neither place does a second frame of its format follow, so it must not count
        // as a change.
        Bytes lone = frames(own, 12);
        append(lone, frame(other));
        append(lone, frames(own, 6));
        append(lone, junk(300));
        append(lone, frame(other));
        append(lone, junk(300));
        append(lone, frames(own, 6));
        cases.push_back({"lone frames", lone});
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const Diagnosis d = diagnose(c.bytes, false);
            const Problem* change = findKind(d, ProblemKind::FormatChange);
            EXPECT_EQ(change != nullptr, std::string(c.name) != "lone frames") << kinds(d);
            MP3_Ibitstream stream(std::make_unique<MemorySource>(c.bytes));
            MP3_Header header;
            MP3_Crc16* crc = nullptr;
            int decoded = 0;
            while (header.read_header(stream, crc))
                ++decoded;
            if (change != nullptr) {
                // Both sides are compared with each other and not with a fixed offset, so a change
                // to either the tracker's or the decoder's rule alone shows up here.
                EXPECT_EQ(stream.format_change_position(), change->byte);
                EXPECT_EQ(decoded, 12);
            } else {
                EXPECT_EQ(stream.format_change_position(), -1) << kinds(d);
                // The decoder passes over the junk and both foreign frames and reads the 12 + 6 +
                // 6 own frames; -1 above stands for no format change met.
                EXPECT_EQ(decoded, 24);
            }
        }
    }
}

}  // namespace
