#include "check/FirstFrameRebuild.h"

#include <algorithm>

#include "mpeg/FirstFrame.h"

namespace trackmend {

namespace {

void putBig32(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

void putBig16(unsigned char* p, std::uint16_t v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

}  // namespace

std::optional<FirstFrameRebuild> rebuildFirstFrame(unsigned char* stream, std::size_t streamLength,
                                                   std::size_t frameLength, const StreamLayout& layout)
{
    if (frameLength > streamLength)
        return std::nullopt;
    auto facts = mpeg::parseFirstFrame(stream, frameLength);
    if (!facts)
        return std::nullopt;
    const std::vector<unsigned char> before(stream, stream + frameLength);
    const std::uint32_t audioFrames = layout.frameStarts.empty() ? 0u : static_cast<std::uint32_t>(layout.frameStarts.size() - 1);
    const std::uint32_t totalBytes = static_cast<std::uint32_t>(streamLength);
    FirstFrameRebuild result;

    // The counts, and with them the seek table, are written only where the stream they
    // describe has changed: an encoder's own table is kept as it made it.
    const bool countsChanged = (facts->frames && *facts->frames != audioFrames) ||
                               (facts->bytes && *facts->bytes != totalBytes);
    if (facts->frames)
        putBig32(stream + facts->framesOffset, audioFrames);
    if (facts->bytes)
        putBig32(stream + facts->bytesOffset, totalBytes);
    // The Xing seek table: entry i is where the stream i % of the way through its frames
    // begins, in 256ths of the byte count. (A VBRI table counts in its own units and is left
    // as it is.)
    if (countsChanged && facts->kind != mpeg::FirstFrame::Kind::vbri && facts->tocSize == 100 && audioFrames > 0 &&
        totalBytes > 0) {
        for (std::size_t i = 0; i < 100; ++i) {
            std::size_t frame = i * audioFrames / 100;
            std::uint64_t at = layout.frameStarts[std::min(frame, layout.frameStarts.size() - 1)];
            stream[facts->tocOffset + i] = static_cast<unsigned char>(std::min<std::uint64_t>(255, at * 256 / totalBytes));
        }
    }
    if (facts->tag) {
        const mpeg::EncoderTag& tag = *facts->tag;
        putBig32(stream + tag.musicLengthOffset, totalBytes);
        if (layout.droppedAtEnd > 0) {
            int padding = std::max(0, tag.padding - layout.droppedAtEnd * layout.samplesPerFrame);
            unsigned char* dp = stream + tag.delayPaddingOffset;
            dp[1] = static_cast<unsigned char>((dp[1] & 0xF0) | ((padding >> 8) & 0x0F));
            dp[2] = static_cast<unsigned char>(padding & 0xFF);
        }
        // The music CRC covers the audio frames after this one.
        const std::uint16_t now = streamLength > frameLength
                                      ? mpeg::crc16Arc(stream + frameLength, streamLength - frameLength)
                                      : std::uint16_t{0};
        if (now == tag.musicCrc) {
            result.musicCrc = MusicCrcOutcome::Kept;
        } else if (layout.sourceMusicCrcMatched) {
            putBig16(stream + tag.musicCrcOffset, now);
            result.musicCrc = MusicCrcOutcome::Recomputed;
        } else {
            // A mismatch found before stays as it was: the repair never makes it disappear.
            result.musicCrc = MusicCrcOutcome::Stale;
        }
        // A tag whose own CRC failed stays failing: its delay and padding are not to be trusted
        // after the repair either.
        if (tag.tagCrcOk)
            putBig16(stream + tag.tagCrcOffset, mpeg::crc16Arc(stream, tag.tagCrcOffset));
    }
    result.changed = !std::equal(before.begin(), before.end(), stream);
    return result;
}

}  // namespace trackmend
