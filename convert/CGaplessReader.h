// Gapless reading of an MPEG audio file, above the reader's Read: the frame that holds a
// "Xing"/"Info"/"VBRI" header gives no samples, and where the encoder's tag is trusted
// (Layer III), the encoder's and the decoder's delay are dropped at the start and the
// encoder's padding at the end, so that the samples are those the encoder was given. The
// end is trimmed only when the stream decoded exactly the tag's number of audio frames: a
// cut, joined or shortened stream keeps its end. All at the stream's own rate and channels.
#pragma once

#include <cstdint>
#include <vector>

class CAudioMpegFile;

class CGaplessReader {
public:
    // The block the reader is asked for at a time.
    static constexpr long kBlockSize = 32768;

    // With gapless false every Read is the file's own, byte for byte. A file giving floats
    // (SetFloatOutput) is read as floats, its bytes counted alike.
    CGaplessReader(CAudioMpegFile& file, bool gapless);

    // After the file's initRead: takes the trims from its first frame.
    void Begin();
    // As CAudioFile::Read: up to bufferSize bytes, fewer only at the end of the stream.
    long Read(void* buffer, long bufferSize);

    // Samples per channel dropped at the start (the header frame's not counted), and those
    // the end would lose; whether the end was trimmed (known at the end of the stream).
    long GetStartTrim() const { return m_nStartTrim; }
    long GetEndTrim() const { return m_nEndTrim; }
    bool EndTrimmed() const { return m_bEndTrimmed; }
    // Whether the first frame was left out for holding the header.
    bool HeaderFrameDropped() const { return m_bDropHeaderFrame; }

private:
    bool Fill();
    long ReadFile(unsigned char* buffer, long bytes);

    CAudioMpegFile& m_file;
    const bool m_bGapless;
    bool m_bDropHeaderFrame = false;
    long m_nStartTrim = 0;
    long m_nEndTrim = 0;
    long m_nTagFrames = -1;          // audio frames the tag counts; -1: no end trim
    bool m_bEndTrimmed = false;
    std::int64_t m_nSkipBytes = -1;  // still to drop at the start; -1 until the first frame is known
    std::size_t m_nHoldBytes = 0;    // held back until the end is known
    std::vector<unsigned char> m_pending;
    std::size_t m_nPendingStart = 0;
    bool m_bEnd = false;
    unsigned m_nFrameBytes = 4;
};
