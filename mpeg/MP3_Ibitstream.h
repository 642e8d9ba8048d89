// The open MPEG audio stream: finds frame headers by their sync word, reads each frame body
// into a fixed frame buffer and hands out its bits; reads the VBR header of the first frame
// and positions the stream for a seek by percentage. Only the bytes between the leading
// ID3v2 tag and the trailing ID3v1 / APEv2 tags are ever taken for audio.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mpeg/FirstFrame.h"
#include "mpeg/MP3_VbrInfo.h"

namespace trackmend {
class ByteSource;
}

class MP3_Ibitstream {
public:
    // The frame buffer: 433 words of 32 bits (1732 bytes). No frame this decoder accepts is
    // longer.
    static constexpr unsigned kFrameBufferWords = 433;
    static constexpr unsigned kFrameBufferBytes = kFrameBufferWords * 4;
    // Bytes the header search looks at in one piece.
    static constexpr std::int64_t kSearchWindow = 4096;
    // A search asks whether to stop at least this often (bytes crossed).
    static constexpr std::int64_t kStopPollBytes = 1 << 20;

    enum class SearchMode { initial, strict };

    // Opens the file for reading; a file that cannot be opened gives a stream on which
    // every read fails.
    explicit MP3_Ibitstream(const std::string& fileName);
    // Reads from any byte source (memory in tests and fuzzing).
    explicit MP3_Ibitstream(std::unique_ptr<trackmend::ByteSource> source);
    ~MP3_Ibitstream();
    MP3_Ibitstream(const MP3_Ibitstream&) = delete;
    MP3_Ibitstream& operator=(const MP3_Ibitstream&) = delete;

    bool is_open() const { return m_source != nullptr; }
    // Whether a read of the file failed (an input error, not the end of the stream).
    bool read_failed() const;

    // Searches from the current position for the next header; on success the position is
    // just after its four bytes and current_frame() has advanced by one. Headers whose
    // frame size cannot be computed (free format, bit-rate index 15, reserved layer or
    // sampling frequency) are never accepted.
    // A strict search takes the header where the last frame ended when it is one of the
    // stream's. Anywhere else (after damage, junk or a seek) it takes only a header that
    // starts a run of frames: the next two headers of its format follow where each frame
    // ends, or the audio ends there. When such a run is of another version, layer, rate
    // or number of channels, another stream begins there and this one has ended:
    // format_change_position() tells where, and every later strict search fails until a seek.
    bool find_header(SearchMode mode, std::uint32_t& header);
    // The first position of `run` where a header of the search may begin, `length` if none.
    std::size_t nextCandidate(const unsigned char* run, std::size_t length, SearchMode mode) const;
    // Remembers the ID bit, layer, sampling frequency and single-channel-ness that strict
    // searches demand from now on.
    void lock_sync(std::uint32_t header);
    // Where frames of another format began (see find_header), or -1.
    std::int64_t format_change_position() const { return m_formatChangeAt; }

    // Asked at least every kStopPollBytes while a search crosses bytes that hold no frame;
    // once it answers true the search fails and so does every later one (stopped()).
    void set_stop_check(std::function<bool()> check) { m_stopCheck = std::move(check); }
    bool stopped() const { return m_stopped; }

    // Reads the next n bytes (n at most kFrameBufferBytes) into the frame buffer and puts
    // the bit reader at its start. False when the stream ends before n bytes.
    bool read_frame(unsigned n);

    // The next n bits of the frame buffer (n from 0 to 32), most significant first. Bits past
    // the frame's data read as zeros.
    unsigned get_bits(unsigned n)
    {
        if (n == 0 || m_bitPos >= kFrameBufferBytes * 8)
            return 0;
        // Eight bytes from the current one hold the n bits whatever the bit offset; the
        // padding behind the buffer is zero.
        std::uint64_t window;
        std::memcpy(&window, m_bytes + (m_bitPos >> 3), sizeof window);
        window = __builtin_bswap64(window);
        unsigned result = static_cast<unsigned>((window << (m_bitPos & 7)) >> (64 - n));
        m_bitPos += n;
        return result;
    }

    // Passes over n bits that were read from frame_data() directly.
    void skip_bits(unsigned n) { m_bitPos += n; }

    // Bytes of the frame body last read, and those bytes in stream order (zero beyond them).
    unsigned frame_bytes() const { return m_frameBytes; }
    // The frame buffer's kFrameBufferBytes are followed by 8 zero bytes: an 8-byte load at any
    // byte of the buffer stays inside.
    const unsigned char* frame_data() const { return m_bytes; }
    // Bits taken from the frame body so far.
    unsigned bits_taken() const { return m_bitPos; }

    // Looks for a "Xing", "Info" or "VBRI" header in the frame whose header was just found
    // (n = that header's framesize), and when there is one, for the header of the frame
    // after it; the stream position stays where it was.
    void read_vbr_header(unsigned n);
    const MP3_VbrInfo* vbr_info() const { return m_vbrInfo ? &*m_vbrInfo : nullptr; }
    // The facts of that header, and its frame's bytes (header included); null when the
    // first frame is audio.
    const trackmend::mpeg::FirstFrame* first_frame_facts() const { return m_firstFacts ? &*m_firstFacts : nullptr; }
    const std::vector<unsigned char>& first_frame_bytes() const { return m_firstFrameBytes; }
    // The header word of the first audio frame, when the first frame holds such a header
    // and a frame of the same stream follows it; 0 otherwise.
    std::uint32_t first_audio_header() const { return m_firstAudioHeader; }

    // The file's size in bytes, and where its audio begins (after a leading ID3v2 tag) and
    // ends (before trailing ID3v1 / APEv2 tags).
    std::int64_t file_size() const { return m_fileSize; }
    std::int64_t audio_start() const { return m_audioStart; }
    std::int64_t audio_end() const { return m_audioEnd; }
    // Position of the first frame header found, or -1 before it.
    std::int64_t first_frame_position() const { return m_firstFramePos; }

    // Audio frames in the stream: the VBR header's count (which leaves its own frame out),
    // else the audio bytes divided by the length of the last frame read.
    int frame_count() const;
    int current_frame() const { return m_currentFrame; }

    // Byte position for a percentage (0 to 100) from the VBR table of contents.
    std::int64_t vbr_seek_position(float percent) const;
    // Positions the stream at the given percentage; the next strict search starts there.
    bool seek_percent(int percent, int framesize);

private:
    void openBounds();
    bool acceptable(const unsigned char bytes[4], SearchMode mode) const;
    bool confirmFirst(const unsigned char bytes[4], std::int64_t at);
    // Whether a run of frames starts at `at` (see find_header); the position is left
    // unspecified.
    bool startsRun(const unsigned char bytes[4], std::int64_t at);
    bool search(SearchMode mode, std::uint32_t& header);
    void accept(const unsigned char bytes[4], std::int64_t at, std::uint32_t& header);

    std::unique_ptr<trackmend::ByteSource> m_source;
    std::optional<MP3_VbrInfo> m_vbrInfo;
    std::optional<trackmend::mpeg::FirstFrame> m_firstFacts;
    std::vector<unsigned char> m_firstFrameBytes;
    std::uint32_t m_firstAudioHeader = 0;
    unsigned m_frameBytes = 0;
    unsigned m_bitPos = 0;   // bits taken from the frame body
    unsigned char m_syncByte1 = 0;   // header byte 1 & 0xFE
    unsigned char m_syncByte2 = 0;   // header byte 2 & 0x0C
    bool m_singleChannelMode = false;
    int m_currentFrame = -1;
    std::int64_t m_fileSize = 0;
    std::int64_t m_audioStart = 0;
    std::int64_t m_audioEnd = 0;
    std::int64_t m_firstFramePos = -1;
    std::int64_t m_formatChangeAt = -1;
    bool m_inSync = false;   // the position is where the last frame found ended
    bool m_stopped = false;
    std::function<bool()> m_stopCheck;
    // The frame body in stream order, zero beyond the bytes read, and 8 zero bytes behind
    // so that a read at the last byte needs no test.
    unsigned char m_bytes[kFrameBufferBytes + 8] = {};
};
