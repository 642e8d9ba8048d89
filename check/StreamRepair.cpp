/*
 * Builds a mended copy of an MPEG audio file in memory from the diagnosis's findings, and
 * separately proves such a copy against its source. The repair first lays the audio out as a list
 * of frames and gaps, decides what each gap held, writes the copy from that list, and then makes
 * the passes that need the finished sequence: main data that went missing, frames still settling,
 * and last the first frame's fields. Where the list or a gap's length is in doubt it gives up
 * instead of guessing. The proof relies on the offsets the repair recorded for its frames, and
 * compares bytes, main data and decoded samples afresh.
 */
#include "check/StreamRepair.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>

#include "mpeg/FirstFrame.h"
#include "mpeg/FrameDecoder.h"
#include "mpeg/MP3_Header.h"
#include "mpeg/SilentFrame.h"
#include "mpeg/TagBounds.h"
#include "platform/ByteSource.h"

namespace trackmend {

namespace {

// Big-endian, as frame headers are stored; the caller makes sure that four bytes are there.
std::uint32_t wordAt(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Version, layer, sampling frequency and single-channel-ness: what every frame of one stream
// shares.
std::uint32_t streamKey(std::uint32_t word)
{
    // Bit 0 lies outside the mask and so can carry the mono flag. Channel modes 0 to 2 give the
    // same key, and bit rate, padding and protection are left out, because these may change from
    // frame to frame within one stream.
    return (word & 0x000E0C00u) | (((word >> 6) & 3) == 3 ? 1u : 0u);
}

struct FrameInfo {
    int layer = 0;
    bool mpeg1 = true;
    bool isProtected = false;
    int bitrateIndex = 0;
    bool padding = false;
    int mainDataSlots = 0;
    unsigned samples = 0;
};

FrameInfo infoOf(std::uint32_t word)
{
    MP3_Header header;
    header.decode(word);
    FrameInfo info;
    info.layer = header.layer();
    info.mpeg1 = header.version() == 1;
    // The bit is inverted in the header: 0 means that a two-byte CRC follows the four header
    // bytes.
    info.isProtected = header.protection_bit() == 0;
    info.bitrateIndex = header.bitrate_index();
    info.padding = header.padding_bit() != 0;
    info.mainDataSlots = header.main_data_slots();
    info.samples = header.samples_per_frame();
    return info;
}

// main_data_begin of a Layer III frame: the first 9 (MPEG-1) or 8 (LSF) bits of its side
// information.
int mainDataBegin(const unsigned char* frame, const FrameInfo& info)
{
    const unsigned char* side = frame + 4 + (info.isProtected ? 2 : 0);
    // In MPEG-1 the ninth bit is the top bit of the second byte: 0x01 0x80 gives 1 * 2 + 1 = 3.
    return info.mpeg1 ? (side[0] << 1 | side[1] >> 7) : side[0];
}

// Where a Layer III frame's main-data slots begin within the frame.
std::size_t slotsOffset(const FrameInfo& info, std::uint32_t word)
{
    const bool mono = ((word >> 6) & 3) == 3;
    // The side information is 32 or 17 bytes in MPEG-1 and 17 or 9 in LSF, the smaller for mono.
    // An unprotected MPEG-1 stereo frame thus has its slots from byte 36, a protected LSF mono
    // frame from byte 15.
    unsigned side = info.mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    return 4 + (info.isProtected ? 2 : 0) + side;
}

bool isMendable(RepairFinding::Kind kind)
{
    return kind != RepairFinding::Kind::Note && kind != RepairFinding::Kind::FormatChange;
}

struct Gap {
    // Points into the caller's list of findings, which must stay unchanged while the repair runs.
    const RepairFinding* finding = nullptr;
    std::int64_t byte = 0;
    std::int64_t bytes = 0;
    // For a hole: the frames it held (0: junk).
    std::int64_t frames = 0;
    // How many of those frames carry a padding slot; they are written first.
    int padded = 0;
};

// A stretch of the source's audio, either one frame or one gap. The items follow each other
// without holes from the start of the audio to its end.
struct Item {
    bool isGap = false;
    std::int64_t at = 0;       // source offset
    std::int64_t length = 0;
    Gap gap;
    bool silence = false;
    // The finding that asked for the silence, so that its frames can share one mend.
    const RepairFinding* badFinding = nullptr;
};

// A fresh result, so that bytes already gathered for a copy are not handed out.
StreamRepair notRepairable(RepairFailure failure)
{
    StreamRepair r;
    r.status = RepairStatus::NotRepairable;
    r.failure = failure;
    return r;
}

// The sample count goes into the seed, so outputs of different length start from different values.
// Digests stand in for the samples to spare memory: 8 bytes in place of 4608 for an MPEG-1 Layer
// III stereo frame of 2304 samples.
std::uint64_t digest(const std::vector<std::int16_t>& pcm)
{
    std::uint64_t h = 1469598103934665603ull ^ pcm.size();
    for (std::int16_t v : pcm) {
        h ^= static_cast<std::uint16_t>(v);
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace

StreamRepair repairStream(const std::vector<unsigned char>& file, const std::vector<RepairFinding>& findings)
{
    using Kind = RepairFinding::Kind;
    bool mendable = false;
    for (const RepairFinding& f : findings) {
        // A change of format stops the repair even when other findings could be mended.
        if (f.kind == Kind::FormatChange)
            return notRepairable(RepairFailure::FormatChange);
        mendable = mendable || isMendable(f.kind);
    }
    if (!mendable)
        return {};

    MemorySource source(file.data(), file.size());
    const mpeg::AudioBounds bounds = mpeg::findAudioBounds(source);
    const std::int64_t audioStart = bounds.start, audioEnd = bounds.end;

    // Keyed by start offset, because the walk looks for a gap at exactly the position it has
    // reached. Of two findings at the same byte the later one is kept.
    std::map<std::int64_t, Gap> gaps;
    for (const RepairFinding& f : findings) {
        if (f.byte < 0)
            continue;
        std::int64_t bytes = f.bytes;
        switch (f.kind) {
        case Kind::Truncated:
            // A cut last frame takes everything up to the end of the audio, whatever size the
            // finding gives.
            bytes = audioEnd - f.byte;
            break;
        case Kind::LeadingJunk:
        case Kind::LostSync:
        case Kind::TrailingJunk:
            break;
        default:
            // Bad frames still have a header and a length, so they are walked as frames and marked
            // afterwards.
            continue;
        }
        // An empty gap would leave the walk at the same position for ever.
        if (bytes > 0)
            gaps[f.byte] = Gap{&f, f.byte, bytes};
    }

    // The walk: from frame to frame, across the spans the diagnosis found.
    std::vector<Item> items;
    std::optional<std::uint32_t> key;
    for (std::int64_t pos = audioStart; pos < audioEnd;) {
        // Looked up before a header is read, as the bytes of a gap are not to be taken for a
        // frame.
        if (auto g = gaps.find(pos); g != gaps.end()) {
            Item item;
            item.isGap = true;
            item.at = pos;
            item.length = std::min(g->second.bytes, audioEnd - pos);
            item.gap = g->second;
            item.gap.bytes = item.length;
            items.push_back(item);
            pos += item.length;
            continue;
        }
        if (pos + 4 > audioEnd)
            return notRepairable(RepairFailure::CannotFollow);
        const std::uint32_t word = wordAt(file.data() + pos);
        const std::int64_t length = static_cast<std::int64_t>(mpeg::frameLengthOf(word));
        // Stops at an unusable header, a frame running past the audio, or one of another kind than
        // the first. The walk does not search for the next frame, since that would mean damage the
        // diagnosis did not report.
        if (length == 0 || pos + length > audioEnd || (key && *key != streamKey(word)))
            return notRepairable(RepairFailure::CannotFollow);
        key = streamKey(word);
        Item item;
        item.at = pos;
        item.length = length;
        items.push_back(item);
        pos += length;
    }
    // Past this point at least one frame exists, which the code below relies on when it uses
    // firstFrame.
    if (!key)
        return notRepairable(RepairFailure::CannotFollow);

    for (const RepairFinding& f : findings) {
        if (f.kind != Kind::BadFrames)
            continue;
        // The finding has to begin exactly where the walk found a frame; otherwise the two
        // disagree about the stream.
        auto it = std::find_if(items.begin(), items.end(), [&](const Item& i) { return !i.isGap && i.at == f.byte; });
        if (it == items.end())
            return notRepairable(RepairFailure::CannotFollow);
        // A count of 0 is taken as 1. Gaps inside the run are stepped over without being counted:
        // with 3 bad frames and the items frame, gap, frame, frame, all three frames are marked.
        for (std::int64_t n = 0; n < std::max<std::int64_t>(f.frames, 1) && it != items.end(); ++it) {
            if (it->isGap)
                continue;
            it->silence = true;
            it->badFinding = &f;
            ++n;
        }
    }

    StreamRepair r;
    for (const Item& i : items)
        if (!i.isGap)
            r.sourceFrames.push_back(i.at);

    // The first frame may be a Xing/Info/VBRI frame rather than audio.
    const Item* firstFrame = nullptr;
    for (const Item& i : items)
        if (!i.isGap) {
            // Compared by address with the items later on, so the list must not grow or move from
            // here.
            firstFrame = &i;
            break;
        }
    std::optional<mpeg::FirstFrame> facts;
    if (firstFrame)
        facts = mpeg::parseFirstFrame(file.data() + firstFrame->at, static_cast<std::size_t>(firstFrame->length));
    r.firstFrameIsInfo = facts.has_value();

    // The stream's kind: variable bit rate when its header says so or the rate changes.
    std::int64_t audioFrames = 0;
    std::optional<int> bitrate;
    // Of the header kinds, only the info one leaves the stream at constant rate until the frames
    // show otherwise.
    bool vbr = facts && (facts->kind != mpeg::FirstFrame::Kind::info);
    bool pads = false;
    std::uint32_t modelWord = 0;
    for (const Item& i : items) {
        // The header frame may have another bit rate than the audio and would make a constant
        // stream look variable.
        if (i.isGap || (facts && &i == firstFrame))
            continue;
        const std::uint32_t word = wordAt(file.data() + i.at);
        const FrameInfo info = infoOf(word);
        // The first audio frame's header is the pattern for new frames.
        if (!modelWord)
            modelWord = word;
        if (bitrate && *bitrate != info.bitrateIndex)
            vbr = true;
        bitrate = info.bitrateIndex;
        pads = pads || info.padding;
        ++audioFrames;
    }
    // A stream of nothing but the header frame has no audio frame to take as pattern, so its own
    // header serves.
    if (!modelWord)
        modelWord = wordAt(file.data() + firstFrame->at);
    const FrameInfo model = infoOf(modelWord);

    // How many frames each span without frames held.
    std::vector<Item*> lost;
    for (Item& i : items)
        if (i.isGap && i.gap.finding->kind == Kind::LostSync)
            lost.push_back(&i);
    if (!vbr) {
        const std::int64_t plain = static_cast<std::int64_t>(mpeg::frameLengthOf(mpeg::withBitrate(modelWord, model.bitrateIndex, false)));
        const std::int64_t slot = model.layer == 1 ? 4 : 1;
        for (Item* i : lost) {
            // A whole number of the stream's frames between two good frames is lost frames, not junk.
            const std::int64_t n = i->length / plain;
            const std::int64_t extra = i->length - n * plain;
            // What is left over must be padding, at most one slot per frame. With plain frames of
            // 417 bytes, a gap of 1253 is 3 * 417 + 2: three frames, two of them padded. A gap of
            // 500 leaves 83 bytes, too many for one frame, and stays junk. A stream that never
            // pads needs an exact multiple.
            if (n >= 1 && extra % slot == 0 && (pads ? extra / slot <= n : extra == 0)) {
                i->gap.frames = n;
                i->gap.padded = static_cast<int>(extra / slot);
            }
        }
    } else if (!lost.empty()) {
        // At variable rate the gap's size does not tell how many frames it held; the header's
        // frame count is the only measure.
        if (!facts || !facts->frames)
            return notRepairable(RepairFailure::LostLengthUnknown);
        // A header count of 1000 with 996 frames found puts 4 in a single gap. With several gaps
        // the 4 could not be shared out, and with more frames found than counted the header is not
        // to be relied on; both end the repair. A difference of 0 leaves the gaps as junk.
        const std::int64_t missing = static_cast<std::int64_t>(*facts->frames) - audioFrames;
        if (missing > 0 && lost.size() == 1)
            lost.front()->gap.frames = missing;
        else if (missing != 0)
            return notRepairable(RepairFailure::LostLengthUnknown);
    }

    // The copy: the tags before the audio, the frames, the tags after it.
    std::vector<unsigned char>& out = r.bytes;
    out.assign(file.begin(), file.begin() + audioStart);
    bool dropped = false;
    // At variable rate a new frame copies the header of the source frame before it; a gap ahead of
    // all frames falls back on the pattern.
    std::uint32_t previousWord = modelWord;
    auto addMend = [&](Mend::Action action, const RepairFinding& f, std::int64_t byte, std::int64_t bytes,
                       std::int64_t frames) {
        Mend m;
        m.action = action;
        m.kind = f.name;
        m.byte = byte;
        m.bytes = bytes;
        m.frames = frames;
        m.frame = f.frame;
        m.timeMs = f.timeMs;
        r.mends.push_back(m);
    };
    const RepairFinding* lastBad = nullptr;
    for (const Item& i : items) {
        if (i.isGap) {
            const RepairFinding& f = *i.gap.finding;
            if (f.kind == Kind::Truncated) {
                // Remembered for the first frame's padding and for its music CRC.
                dropped = true;
                addMend(Mend::Action::Dropped, f, i.at, i.length, 0);
            } else if (i.gap.frames == 0) {
                addMend(Mend::Action::Removed, f, i.at, i.length, 0);
            } else {
                for (std::int64_t n = 0; n < i.gap.frames; ++n) {
                    // Padded frames come first, so at constant rate the new frames fill the gap to
                    // the byte: 418 + 418 + 417 = 1253.
                    std::uint32_t word = vbr ? previousWord
                                             : mpeg::withBitrate(modelWord, model.bitrateIndex, n < i.gap.padded);
                    std::vector<unsigned char> silent = mpeg::makeSilentFrame(word);
                    if (silent.empty())
                        return notRepairable(RepairFailure::CannotFollow);
                    // No origin is given here; the later passes and the proof know a new frame by
                    // its negative origin.
                    RepairedFrame rf;
                    rf.at = static_cast<std::int64_t>(out.size());
                    rf.length = static_cast<std::int64_t>(silent.size());
                    rf.silent = true;
                    r.frames.push_back(rf);
                    out.insert(out.end(), silent.begin(), silent.end());
                }
                addMend(Mend::Action::Silenced, f, i.at, i.length, i.gap.frames);
            }
            continue;
        }
        RepairedFrame rf;
        rf.at = static_cast<std::int64_t>(out.size());
        rf.length = i.length;
        rf.origin = i.at;
        out.insert(out.end(), file.begin() + i.at, file.begin() + i.at + i.length);
        previousWord = wordAt(file.data() + i.at);
        if (i.silence) {
            // Works on the bytes just copied, within the frame's length, so the source stays
            // untouched and the frames after it do not shift.
            if (!mpeg::silenceFrame(out.data() + rf.at, static_cast<std::size_t>(rf.length)))
                return notRepairable(RepairFailure::CannotFollow);
            rf.silent = true;
            // One mend per finding: its span of frames.
            if (i.badFinding != lastBad)
                addMend(Mend::Action::Silenced, *i.badFinding, i.at, 0, 0);
            r.mends.back().frames += 1;
            r.mends.back().bytes += i.length;
            lastBad = i.badFinding;
        }
        r.frames.push_back(rf);
    }
    // Taken before the trailing tags are added, because the first frame's counts and CRC end with
    // the last frame.
    const std::int64_t streamEnd = static_cast<std::int64_t>(out.size());
    out.insert(out.end(), file.begin() + audioEnd, file.end());

    // Layer III: a kept frame whose main data reach back past the bytes the copy holds from the
    // source (into a hole's new frames, the first frame's fields or before the stream) has lost
    // them: it is silenced too.
    if (model.layer == 3) {
        // Main-data bytes from the source that lie directly before the current frame. With 381
        // slots per frame, the first frame after a hole has 0: a reach of 200 silences it. The
        // next has 381, so a reach of 300 is met and it is kept. No upper limit is needed, as the
        // field cannot ask for more than 511.
        std::int64_t available = 0;
        for (std::size_t n = 0; n < r.frames.size(); ++n) {
            RepairedFrame& f = r.frames[n];
            if (n == 0 && r.firstFrameIsInfo) {
                available = 0;
                continue;
            }
            if (f.origin < 0) {
                available = 0;
                continue;
            }
            const std::uint32_t word = wordAt(out.data() + f.at);
            const FrameInfo info = infoOf(word);
            if (!f.silent && mainDataBegin(out.data() + f.at, info) > available) {
                mpeg::silenceFrame(out.data() + f.at, static_cast<std::size_t>(f.length));
                f.silent = true;
                Mend m;
                m.action = Mend::Action::Silenced;
                m.kind = "missing-main-data";
                m.byte = f.origin;
                m.bytes = f.length;
                m.frames = 1;
                // The place in the copy's list of frames, since no finding supplies a frame number
                // for this mend.
                m.frame = static_cast<std::int64_t>(n);
                r.mends.push_back(m);
            }
            // Added for silenced frames too: their main data are still the source's, and a later
            // frame may reach back into them.
            available += info.mainDataSlots;
        }
    }

    // The frames after a silent run whose samples still carry the decoder's memory of it:
    // one frame of MPEG-1 Layer II or III, two of Layer I or LSF Layer III.
    const int memory = model.layer == 1 || (model.layer == 3 && !model.mpeg1) ? 2 : 1;
    // Each silent frame starts the count anew. With a memory of 2, one silent frame followed by
    // three kept ones marks the first two of these; the proof then leaves their samples out but
    // still compares their bytes.
    for (std::size_t n = 0, settle = 0; n < r.frames.size(); ++n) {
        if (r.frames[n].silent) {
            settle = static_cast<std::size_t>(memory);
        } else if (settle > 0) {
            r.frames[n].settling = true;
            --settle;
        }
    }

    // The first frame's counts for the mended stream.
    if (r.firstFrameIsInfo) {
        const RepairedFrame& info = r.frames.front();
        StreamLayout layout;
        for (const RepairedFrame& f : r.frames) {
            // Offsets count from the header frame and not from the start of the file, so tags
            // before the audio do not enter into them.
            layout.frameStarts.push_back(static_cast<std::uint32_t>(f.at - info.at));
            layout.frameLengths.push_back(static_cast<std::uint32_t>(f.length));
        }
        layout.samplesPerFrame = static_cast<int>(model.samples);
        // The list's size less one is the number of audio frames in the copy. A header count of
        // 1000 against 999 left gives 1 dropped frame.
        if (dropped && facts->frames && *facts->frames > r.frames.size() - 1)
            layout.droppedAtEnd = static_cast<int>(*facts->frames - (r.frames.size() - 1));
        if (facts->tag && facts->tag->musicLength > info.length) {
            // The source's audio frames against its music CRC (junk between frames not counted).
            std::uint16_t crc = 0;
            // The music length includes the header frame, which its CRC does not cover, so that
            // frame's length comes off first.
            std::int64_t need = static_cast<std::int64_t>(facts->tag->musicLength) - firstFrame->length;
            for (const Item& i : items) {
                if (i.isGap || &i == firstFrame || need <= 0)
                    continue;
                // The last piece may be part of a frame when the recorded length ends inside it.
                std::int64_t n = std::min(need, i.length);
                crc = mpeg::crc16Arc(file.data() + i.at, static_cast<std::size_t>(n), crc);
                need -= n;
            }
            // A mismatch that the damage repaired here explains (frames replaced, added or
            // dropped) is recomputed; one the source had with no such damage stays.
            bool audioChanged = dropped;
            for (const RepairedFrame& f : r.frames)
                audioChanged = audioChanged || f.silent || f.origin < 0;
            // If the source ran out before the recorded length, `need` is still above 0 and the
            // CRC does not count as matched.
            layout.sourceMusicCrcMatched = (need == 0 && crc == facts->tag->musicCrc) || audioChanged;
        }
        // Has to come after all silencing, since the music CRC is taken over the frames as they
        // now stand.
        auto rebuilt = rebuildFirstFrame(out.data() + info.at, static_cast<std::size_t>(streamEnd - info.at),
                                         static_cast<std::size_t>(info.length), layout);
        if (rebuilt) {
            r.musicCrc = rebuilt->musicCrc;
            // A header that already described the copy gives no mend, so it cannot by itself make
            // a file count as repaired.
            if (rebuilt->changed) {
                Mend m;
                m.action = Mend::Action::Rebuilt;
                m.kind = "vbr-header-mismatch";
                m.byte = firstFrame->at;
                m.bytes = firstFrame->length;
                m.frame = 0;
                m.timeMs = 0;
                for (const RepairFinding& f : findings)
                    if (f.kind == Kind::VbrHeader)
                        m.kind = f.name;
                r.mends.push_back(m);
            }
        }
    }

    // Findings that led to no change return a result without a copy; just the music CRC's outcome
    // is carried over.
    if (r.mends.empty()) {
        StreamRepair nothing;
        nothing.musicCrc = r.musicCrc;
        return nothing;
    }
    r.status = RepairStatus::Repaired;
    return r;
}

// Stops at the first check that fails and names the frame by its place in the copy's list. It does
// not consult the mends, so a wrong repair cannot vouch for itself through them.
RepairProof proveRepair(const std::vector<unsigned char>& source, const StreamRepair& repair)
{
    RepairProof proof;
    const std::vector<unsigned char>& copy = repair.bytes;
    auto fail = [&](const char* what, std::int64_t frame) {
        proof.holds = false;
        proof.failure = what;
        proof.frame = frame;
        return proof;
    };
    // Skips the header frame in both lists, as its fields were rewritten and its content is not
    // audio.
    const std::size_t first = repair.firstFrameIsInfo ? 1 : 0;

    // 1. The bytes: every kept frame as in the source; a silenced one keeps its main data.
    std::unordered_map<std::int64_t, std::int64_t> sourceIndex;
    for (std::size_t n = 0; n < repair.sourceFrames.size(); ++n)
        sourceIndex[repair.sourceFrames[n]] = static_cast<std::int64_t>(n);
    for (std::size_t n = first; n < repair.frames.size(); ++n) {
        const RepairedFrame& f = repair.frames[n];
        if (f.origin < 0)
            continue;
        // Tested before the header is read or the ranges compared, both of which index straight
        // into the two files.
        if (f.at + f.length > static_cast<std::int64_t>(copy.size()) ||
            f.origin + f.length > static_cast<std::int64_t>(source.size()))
            return fail("a kept frame lies outside the file", static_cast<std::int64_t>(n));
        const std::uint32_t word = wordAt(copy.data() + f.at);
        const FrameInfo info = infoOf(word);
        std::size_t from = 0;
        // A silenced Layer III frame is compared from its main data on, byte 36 in unprotected
        // MPEG-1 stereo. In the other layers the start equals the length, so nothing of a silenced
        // frame is compared.
        if (f.silent)
            from = info.layer == 3 ? slotsOffset(info, word) : static_cast<std::size_t>(f.length);
        if (!std::equal(copy.begin() + f.at + static_cast<std::int64_t>(from), copy.begin() + f.at + f.length,
                        source.begin() + f.origin + static_cast<std::int64_t>(from)))
            return fail("a kept frame's bytes differ from the source's", static_cast<std::int64_t>(n));
    }

    // 1b. Layer III: the main-data bytes each kept frame reaches back into are the source's,
    // the same bytes the frame reaches in the source.
    if (repair.frames.size() > first) {
        const std::uint32_t word0 = wordAt(copy.data() + repair.frames[first].at);
        if (infoOf(word0).layer == 3) {
            // The reservoir as a sequence of bytes: where each lies in its file and which source
            // byte it is (-1 for the bytes of new frames).
            struct Slot {
                std::int64_t position;
                std::int64_t origin;
            };
            // Strings the main-data slots of all frames together, leaving out headers and side
            // information, which is how a decoder sees them. `slotsStart` notes where each frame's
            // own slots begin: two frames of 381 slots give 0 and 381.
            auto reservoirOf = [&](const std::vector<unsigned char>& bytes, auto&& frameAt, auto&& originAt,
                                   std::size_t count, std::vector<std::int64_t>& slotsStart) {
                std::vector<Slot> slots;
                for (std::size_t n = 0; n < count; ++n) {
                    const std::int64_t at = frameAt(n);
                    const std::uint32_t word = wordAt(bytes.data() + at);
                    const FrameInfo info = infoOf(word);
                    slotsStart.push_back(static_cast<std::int64_t>(slots.size()));
                    const std::int64_t origin = originAt(n);
                    const auto off = static_cast<std::int64_t>(slotsOffset(info, word));
                    for (int k = 0; k < info.mainDataSlots; ++k)
                        slots.push_back({at + off + k, origin < 0 ? -1 : origin + off + k});
                }
                return slots;
            };
            std::vector<std::int64_t> copyStarts, sourceStarts;
            const std::size_t copyCount = repair.frames.size() - first;
            auto copySlots = reservoirOf(
                copy, [&](std::size_t n) { return repair.frames[n + first].at; },
                [&](std::size_t n) { return repair.frames[n + first].origin; }, copyCount, copyStarts);
            const std::size_t sourceCount = repair.sourceFrames.size() - first;
            auto sourceSlots = reservoirOf(
                source, [&](std::size_t n) { return repair.sourceFrames[n + first]; },
                [&](std::size_t n) { return repair.sourceFrames[n + first]; }, sourceCount, sourceStarts);
            for (std::size_t n = 0; n < copyCount; ++n) {
                const RepairedFrame& f = repair.frames[n + first];
                // New and silenced frames do not play any main data, so they have no reach to
                // check.
                if (f.origin < 0 || f.silent)
                    continue;
                const FrameInfo info = infoOf(wordAt(copy.data() + f.at));
                const std::int64_t reach = mainDataBegin(copy.data() + f.at, info);
                const std::int64_t c = copyStarts[n];
                auto s = sourceIndex.find(f.origin);
                // A reach greater than the slots before this frame would go back past the first
                // audio frame.
                if (s == sourceIndex.end() || reach > c)
                    return fail("a kept frame's main data are not in the copy", static_cast<std::int64_t>(n + first));
                // The index counts the header frame but the list of starts does not, hence the
                // subtraction.
                const std::int64_t sn = sourceStarts[static_cast<std::size_t>(s->second) - first];
                // Steps back byte by byte in both sequences at once. Comparing the origin as well
                // as the value catches a frame lost or added in between even where the bytes
                // happen to be alike.
                for (std::int64_t k = 1; k <= reach; ++k) {
                    const Slot& mine = copySlots[static_cast<std::size_t>(c - k)];
                    const bool sameOrigin =
                        sn - k >= 0 && sourceSlots[static_cast<std::size_t>(sn - k)].origin == mine.origin;
                    if (mine.origin < 0 || !sameOrigin ||
                        copy[static_cast<std::size_t>(mine.position)] != source[static_cast<std::size_t>(mine.origin)])
                        return fail("a kept frame's main data differ from the source's",
                                    static_cast<std::int64_t>(n + first));
                }
            }
        }
    }

    // 2. The samples, frame by frame (the first frame's fields are no audio).
    std::unordered_map<std::int64_t, std::uint64_t> sourcePcm;
    {
        // The decoder carries state from one frame to the next, so the source is decoded in order
        // from its first audio frame, and the copy gets a decoder of its own.
        mpeg::FrameDecoder decoder;
        for (std::size_t n = first; n < repair.sourceFrames.size(); ++n) {
            const std::int64_t at = repair.sourceFrames[n];
            const std::size_t length = mpeg::frameLengthOf(wordAt(source.data() + at));
            sourcePcm[at] = digest(decoder.decode(source.data() + at, length));
        }
    }
    mpeg::FrameDecoder decoder;
    for (std::size_t n = first; n < repair.frames.size(); ++n) {
        const RepairedFrame& f = repair.frames[n];
        // Decoded before the test below, because new, silenced and settling frames must still pass
        // through the decoder: the samples of the frames after them depend on its state.
        std::uint64_t got = digest(decoder.decode(copy.data() + f.at, static_cast<std::size_t>(f.length)));
        if (f.origin < 0 || f.silent || f.settling)
            continue;
        if (got != sourcePcm[f.origin])
            return fail("a kept frame decodes to other samples than in the source", static_cast<std::int64_t>(n));
    }
    proof.holds = true;
    return proof;
}

}  // namespace trackmend
