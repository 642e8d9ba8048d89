// The audio file for MPEG audio (Layers I, II and III, MPEG-1 and MPEG-2 LSF): title and
// artist from the ID3 tag, and the decoded stream as interleaved 16-bit PCM at the stream's
// own rate and channels, one frame at a time, in requests of any size.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "audio/CAudioFile.h"

namespace trackmend::mpeg {
struct FirstFrame;
}

class MP3_Crc16;
class MP3_Header;
class MP3_Ibitstream;
class MP3_Layer3Decoder;
class MP3_PcmFrameBuffer;
class MP3_SynthesisFilter;

class CAudioMpegFile : public CAudioFile {
public:
    static constexpr int kCarrySize = 32768;

    CAudioMpegFile();
    ~CAudioMpegFile() override;
    CAudioMpegFile(const CAudioMpegFile&) = delete;
    CAudioMpegFile& operator=(const CAudioMpegFile&) = delete;

    bool IsWaveFile() override { return false; }
    std::uint16_t GetBitsPerSample() override { return 16; }
    std::uint32_t GetSampleRate() override;
    std::uint16_t GetChannels() override;
    std::uint32_t GetLength() override;
    std::uint32_t GetPosition() override;
    // count and size are not used: up to bufferSize bytes are stored.
    long Read(long count, long size, void* buffer, long bufferSize) override;
    void exitRead() override;
    bool initRead() override;
    void UpdateInformation() override;
    long SeekTo(long milliseconds) override;
    bool IsRejected() override { return false; }
    // The mode is not used: the tag is read and the first frame found.
    bool OpenFile(int mode) override;

    // Before initRead: the stream is decoded to floats, the synthesis filter's values before
    // their rounding to 16 bits (full scale 32768; the filter's to_pcm of each value is the
    // sample Read delivers). ReadFloat then takes the place of Read.
    void SetFloatOutput(bool floating) { m_bFloat = floating; }
    bool IsFloatOutput() const { return m_bFloat; }
    // Up to `count` values, interleaved as Read's samples; the number stored.
    long ReadFloat(float* buffer, long count);

    // The header of the current frame (the first one right after OpenFile), or null.
    const MP3_Header* GetHeader() const;
    // The header of the stream's first audio frame: the one after a first frame that holds
    // a "Xing"/"Info"/"VBRI" header (which may state another mode or bit rate than the
    // audio), else the first frame's. Null when nothing is open. Format, channels and rate
    // come from it.
    const MP3_Header* GetStreamHeader() const;
    // Audio frames in the stream, as lengths and positions count them; 0 when nothing is open.
    int GetFrameCount() const;
    // The facts of the first frame when it holds a "Xing"/"Info"/"VBRI" header (null
    // otherwise), and that frame's bytes.
    const trackmend::mpeg::FirstFrame* GetFirstFrame() const;
    // Whether reading the file failed on the way (the stream then ends early).
    bool HasReadError() const;
    // Before OpenFile or initRead: asked at least every MiB while the search for a frame
    // crosses bytes that hold none (a large hole may take a while); once it answers true,
    // the file is read no further: opening fails and the stream ends (WasStopped()).
    void SetStopCheck(std::function<bool()> check) { m_stopCheck = std::move(check); }
    bool WasStopped() const;
    // Since initRead: the PCM bytes the stream's first frame decoded to (-1 until it was
    // decoded; 0 when it gave none), and the frames decoded (whether they gave PCM or not),
    // the first one included. What gapless reading above Read needs to know of the frames.
    long GetFirstFramePcmBytes() const { return m_nFirstFramePcm; }
    long GetFramesDecoded() const { return m_nFramesDecoded; }

private:
    void CloseStream();
    void DecodeCurrentFrame();

    // Layer III: the decoder of those frames is created for the first Layer III frame and
    // released when a frame of another layer comes, when the file closes, and reset after
    // a seek.
    void DecodeLayer3Frame();
    void ReleaseLayer3Decoder();
    void ResetLayer3AfterSeek();

    long ReadBytes(unsigned char* out, long bufferSize);

    bool m_bEof = false;
    bool m_bFloat = false;
    std::unique_ptr<MP3_PcmFrameBuffer> m_pOutputBuffer;
    std::unique_ptr<MP3_SynthesisFilter> m_pFilter1;
    std::unique_ptr<MP3_SynthesisFilter> m_pFilter2;
    std::unique_ptr<MP3_Ibitstream> m_pBitstream;
    MP3_Crc16* m_pCrc = nullptr;   // owned by the header
    std::unique_ptr<MP3_Header> m_pHeader;
    std::unique_ptr<MP3_Header> m_pStreamHeader;  // the first audio frame's, when not the first frame's
    std::unique_ptr<MP3_Layer3Decoder> m_pLayer3Decoder;  // only while the frames are Layer III
    bool m_bLayer3ResetPending = false;  // a seek happened: reset once the old frame is decoded
    std::unique_ptr<unsigned char[]> m_carry;
    std::function<bool()> m_stopCheck;
    bool m_bStopped = false;   // a search of this file was stopped (kept across reopening)
    long m_nFirstFramePcm = -1;
    long m_nFramesDecoded = 0;
    int m_nCarry = 0;        // bytes of a decoded frame not yet delivered
    int m_nCarryStart = 0;   // where they begin in m_carry
};
