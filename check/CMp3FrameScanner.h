// Walks an MPEG audio file from frame header to frame header without decoding audio,
// one record per step. Its search and skipping rules are its own (the file check's
// verdicts depend on them) and differ from the decoder's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "check/CMp3FrameInfo.h"

namespace trackmend {
class ByteSource;
class BufferedFileSource;
}

// Where another reader of the stream (the problem tracker) follows the walk: it says which
// frames it would take one by one, and the walk, stepping over plain frames, tells it the
// run of them it passed, so that a sound frame is looked at once.
struct SoundRunWatch {
    // Set by the watcher. `reference`: a header of the stream (its format and bit rate),
    // 0 while it has none; `lengths`: its frame length by header bits 9..19, 0 for a
    // header it does not take or whose frame the walk reckons of another length;
    // `infoOffset`: where a Xing/Info tag would stand in such a frame; `audioEnd`: where
    // its audio ends.
    std::uint32_t reference = 0;
    const std::uint16_t* lengths = nullptr;
    std::uint64_t longest = 0;   // the longest of `lengths`
    std::int64_t infoOffset = 0;
    std::int64_t audioEnd = 0;
    // Set by the walk after each run of steps: the frames in [start, end), none of them a
    // Xing/Info/VBRI frame, each whole before `audioEnd`, of the reference's format, in
    // the bytes held; whether a bit rate other than the reference's was among them.
    std::int64_t start = -1;
    std::int64_t end = -1;
    std::int64_t frames = 0;
    bool otherBitrate = false;
};

class CMp3FrameScanner {
public:
    CMp3FrameScanner();
    ~CMp3FrameScanner();
    CMp3FrameScanner(const CMp3FrameScanner&) = delete;
    CMp3FrameScanner& operator=(const CMp3FrameScanner&) = delete;

    void SetPath(const std::string& path) { m_strPath = path; }
    // Opens the file (regular files only, never a FIFO or device). On failure every later
    // read fails.
    bool OpenInput();
    // Scans bytes held by the caller instead of a file (tests, fuzzing).
    void UseSource(trackmend::ByteSource* source);
    bool CloseInput();
    // Why the file could not be opened or read (the system's error number), or 0.
    int GetInputError() const;
    // The file being scanned, while it is open (null for bytes held by the caller).
    trackmend::BufferedFileSource* GetFile() const { return m_file.get(); }
    void SetFrameCounter(int value) { m_nFrameCounter = value; }
    int GetFrameCounter() const { return m_nFrameCounter; }

    int ScanNextFrame();
    // Takes up to `limit` steps at once where each ScanNextFrame would find a header of a
    // later frame right where its search starts, its bytes already held by the source, and
    // give 1; stops before the first step that could do anything else (search on, read
    // the first frame, give another result). Records, positions and counts are those of
    // the single steps. The number of steps taken.
    std::int64_t SkipSoundFrames(std::int64_t limit);
    // The watcher SkipSoundFrames reports its runs to (null: none).
    void SetSoundRunWatch(SoundRunWatch* watch) { m_pWatch = watch; }
    // The first record (position 0) and the latest one are kept; memory stays the same
    // for a file of any length.
    CMp3FrameInfo* GetFrame(int position);
    int GetRecordCount() const { return m_nRecords; }

    // Size of the whole file, tags included.
    std::uint64_t GetInputSize() const;
    // Asked at least once per MiB the sync search crosses without finding a header (a
    // sparse file's hole, junk): true ends the search as if the audio ended there, and the
    // scanner is stopped (WasStopped) until the next open.
    void SetStopCheck(std::function<bool()> check) { m_stopCheck = std::move(check); }
    bool WasStopped() const { return m_bStopped; }

    bool FindSync(std::uint32_t& header);
    bool ReadAt(std::int64_t offset, std::size_t length, void* buffer);
    std::int64_t GetPosition() const { return m_nPosition; }

private:
    friend class CMp3FrameInfo;
    bool SeekRelative(std::int64_t delta);
    void FindAudioBounds();
    std::size_t ReadBounded(void* buffer, std::size_t length);
    // Counts `bytes` crossed by the search; true when the stop check said to stop.
    bool Crossed(std::int64_t bytes)
    {
        m_nUnpolled += bytes;
        return m_nUnpolled >= kPollEvery && PollStop();
    }
    bool PollStop();
    void ForgetWindow()
    {
        m_pWindow = nullptr;
        m_nWindowStart = m_nWindowEnd = 0;
    }

    std::string m_strPath;
    std::unique_ptr<trackmend::BufferedFileSource> m_file;
    int m_nOpenError = 0;
    trackmend::ByteSource* m_pSource = nullptr;
    int m_nFrameCounter = -1;
    int m_nRecords = 0;
    std::unique_ptr<CMp3FrameInfo> m_first;
    std::unique_ptr<CMp3FrameInfo> m_last;
    std::int64_t m_nPosition = 0;       // our own file position
    std::int64_t m_nAudioStart = 0;     // behind leading ID3v2 tags
    std::int64_t m_nAudioEnd = 0;       // where trailing tags begin
    bool m_bBoundsKnown = false;
    // The bytes the source held after the sync search's last look, [start, end) of the
    // file: a step whose start holds a header there is taken from them. Good until the
    // scanner's next read, seek, peek or held on the source (ByteSource's contract), so
    // every path that makes one forgets the window first (ReadBounded, UseSource, closing).
    const unsigned char* m_pWindow = nullptr;
    std::int64_t m_nWindowStart = 0;
    std::int64_t m_nWindowEnd = 0;
    SoundRunWatch* m_pWatch = nullptr;
    // Bytes crossed by the search since the stop check was last asked.
    static constexpr std::int64_t kPollEvery = std::int64_t(1) << 20;
    std::function<bool()> m_stopCheck;
    std::int64_t m_nUnpolled = 0;
    bool m_bStopped = false;
};
