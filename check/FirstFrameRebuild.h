// Rewrites the fields of a stream's first frame ("Xing"/"Info" or "VBRI" header and the
// encoder tag after it) to describe a mended stream: frame and byte counts, seek table, music
// length, padding, music CRC and tag CRC. Only the fields change; every other byte stays.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace trackmend {

enum class MusicCrcOutcome { None, Kept, Recomputed, Stale };

struct StreamLayout {
    // Start and length of every frame of the mended stream, the first frame (the one to
    // rewrite) included, as offsets from that frame's first byte.
    std::vector<std::uint32_t> frameStarts;
    std::vector<std::uint32_t> frameLengths;
    // Audio frames dropped at the end of the stream (a cut last frame): the padding is
    // lowered by their samples.
    int droppedAtEnd = 0;
    int samplesPerFrame = 1152;
    // Whether the music CRC may be written anew: the source's audio matched it before the
    // repair, or the repair replaced the damaged audio that made it fail.
    bool sourceMusicCrcMatched = false;
};

struct FirstFrameRebuild {
    bool changed = false;            // some byte of the frame differs
    MusicCrcOutcome musicCrc = MusicCrcOutcome::None;
};

// Rewrites `frame` (the first frame, `frameLength` bytes, inside `stream`: the mended stream's
// bytes from that frame's first byte to the end of its last frame). nullopt when the frame
// holds no such header.
std::optional<FirstFrameRebuild> rebuildFirstFrame(unsigned char* stream, std::size_t streamLength,
                                                   std::size_t frameLength, const StreamLayout& layout);

}  // namespace trackmend
