// One step of the frame scanner: where its search began and the header it found.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class CMp3FrameScanner;

class CMp3FrameInfo {
public:
    static constexpr std::size_t kFirstFrameBufferSize = 1024;

    CMp3FrameInfo(std::int64_t searchStart, int index);
    virtual ~CMp3FrameInfo() = default;

    // 1 = a frame was found (and, for index 0, read whole), 0 = no further header or the
    // first frame could not be read whole, -1 = a header with the reserved sampling frequency.
    int DecodeHeader(CMp3FrameScanner& scanner);

    int GetPayloadLength() const { return m_nPayloadLength; }
    // The payload length a later record takes from this header (frame length - 4); the
    // header's frequency index is not the reserved one.
    static int PayloadLengthOf(std::uint32_t header) { return s_payloadLengths[(header >> 9) & 0x7FF]; }
    // Empty texts when the header fields were not decoded.
    std::string GetLayerName() const;
    std::string GetBitrateName() const;
    std::string GetSampleRateName() const;
    // The same texts for fields kept elsewhere (the results cache).
    static std::string LayerNameOf(bool decoded, std::uint32_t layer);
    static std::string BitrateNameOf(bool decoded, std::uint32_t version, std::uint32_t layer, std::uint32_t bitrateIndex);
    static std::string SampleRateNameOf(bool decoded, std::uint32_t version, std::uint32_t sampleRateIndex);

    int GetIndex() const { return m_nIndex; }
    std::int64_t GetSearchStart() const { return m_nSearchStart; }
    bool HasHeaderFields() const { return m_bHeaderDecoded; }
    // A first header whose frame length cannot be computed (free format, forbidden bit
    // rate, reserved layer): nothing is read or skipped by it.
    bool HasUnusableLength() const { return m_bUnusableLength; }
    // Frame count of a "Xing"/"Info" header in the first frame, 0 when there is none.
    std::uint32_t GetVbrFrameCount() const { return m_nVbrFrames; }
    // The first 1024 bytes read for the record of index 0; null for every other record.
    const unsigned char* GetFirstFrameBuffer() const { return m_firstFrame ? m_firstFrame->data() : nullptr; }
    // Makes the record a fresh one for another step (the scanner reuses its storage).
    void Reset(std::int64_t searchStart, int index);

    std::uint32_t m_nLayer = 0;
    std::uint32_t m_nProtection = 0;
    std::uint32_t m_nBitrateIndex = 0;
    std::uint32_t m_nPadding = 0;
    std::uint32_t m_nMode = 0;
    std::uint32_t m_nModeExtension = 0;
    std::uint32_t m_nVersion = 0;            // 1 = MPEG-1, 0 = MPEG-2 LSF
    std::uint32_t m_nSampleRateIndex = 0;
    unsigned char m_bCopyright = 0;
    unsigned char m_bOriginal = 0;

private:
    friend class CMp3FrameScanner;
    // Takes the fields of a found header; -1 for the reserved sampling frequency (then only
    // version and frequency are taken), 1 otherwise.
    int DecodeFields(std::uint32_t header);
    // The whole step for a record other than the first once its header is found: makes the
    // record fresh, takes the fields and the payload length. DecodeHeader's result.
    int DecodeLaterFrame(std::int64_t searchStart, int index, std::uint32_t header);
    int FrameLength() const;

    // By header bits 9 to 19 (padding, frequency, bit rate, protection, layer, version).
    static const std::array<std::int16_t, 2048> s_payloadLengths;

    std::int64_t m_nSearchStart;
    int m_nIndex;
    int m_nPayloadLength = 0;
    bool m_bHeaderDecoded = false;
    bool m_bUnusableLength = false;
    std::uint32_t m_nVbrFrames = 0;
    std::unique_ptr<std::array<unsigned char, kFirstFrameBufferSize>> m_firstFrame;
};
