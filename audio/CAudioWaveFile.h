// The RIFF WAVE file: read as 16-bit PCM (IMA ADPCM files decoded on the way) and
// written as PCM or, through a compression stream, as IMA ADPCM.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/CAudioFile.h"
#include "platform/BackgroundConversion.h"
#include "platform/ImaAdpcmStream.h"
#include "platform/RiffFile.h"
#include "platform/RiffWaveFormat.h"

namespace trackmend {

// The loudest sample of a file's audio as a reader of it gets it (the larger of the
// highest and minus the lowest; -1 for no samples) and the PCM bytes it gets.
struct AudioPeak {
    std::int32_t peak = -1;
    std::int64_t bytes = 0;
};

}  // namespace trackmend

class CAudioWaveFile : public CAudioFile {
public:
    static constexpr int kTextChunkSize = 64;

    CAudioWaveFile() = default;
    ~CAudioWaveFile() override;
    CAudioWaveFile(const CAudioWaveFile&) = delete;
    CAudioWaveFile& operator=(const CAudioWaveFile&) = delete;

    bool IsWaveFile() override { return true; }
    std::uint16_t GetBitsPerSample() override;
    std::uint32_t GetSampleRate() override;
    std::uint16_t GetChannels() override;
    std::uint32_t GetLength() override { return static_cast<std::uint32_t>(m_nLength); }
    std::uint32_t GetPosition() override { return static_cast<std::uint32_t>(m_nPosition); }
    long Read(long count, long size, void* buffer, long bufferSize) override;
    void exitRead() override;
    bool initRead() override;
    // Writes title and artist into the "TITL" and "INTR" chunks, in place when the file
    // has them, else appended inside the RIFF chunk. Throws CFileException (diskFull)
    // when the file cannot be written.
    void UpdateInformation() override;
    bool IsValid() override;
    // Whole seconds, in steps of the read unit; only while reading.
    long SeekTo(long milliseconds) override;
    bool IsRejected() override { return m_pFormat != nullptr; }
    // Mode 48 reads the header: a RIFF "WAVE" form holding "fmt " (16-bit PCM, or IMA
    // ADPCM whose block layout adds up) and "data" behind it. A size field that claims
    // more than the file holds is cut to the file; a format that cannot be delivered
    // as 16-bit PCM, or a format chunk larger than the file, makes the file invalid.
    bool OpenFile(int mode) override;

    void CloseFile();
    // Creates `path` (replacing a file of that name) for `format`; PCM written later is
    // stored as is (format tag 1) or compressed to IMA ADPCM (tag 17). Every failure
    // to write, here and in Write, WriteBytes, exitWrite, throws
    // trackmend::CFileException with the cause diskFull.
    void initWrite(const char* path, const trackmend::WaveFormat* format);
    // Appends 16-bit PCM of the format's channels and rate; a length of 0 or less
    // writes nothing.
    void Write(const void* data, long length);
    // Before exitWrite: the title and artist that players and burners read, written as a
    // "LIST" "INFO" chunk ("INAM", "IART", UTF-8) after the audio; nothing when both are empty.
    void SetInfoText(std::string title, std::string artist);
    // Finishes the file: PCM still staged for compression becomes a last block padded
    // with silence, the info chunk follows, both chunk sizes are set, the file is closed.
    void exitWrite();
    void WriteBytes(const void* data, long count);
    // Between initWrite and exitWrite: keep the peak of the audio written, as it will
    // read back (IMA ADPCM blocks decoded), so that a normalisation need not scan the file.
    void TrackPeak() { m_peak = trackmend::AudioPeak{}; }
    // After exitWrite: the peak kept, if TrackPeak was called.
    const std::optional<trackmend::AudioPeak>& GetWrittenPeak() const { return m_peak; }

    const trackmend::WaveFormat* GetFormat() const { return m_pFormat.get(); }
    std::int64_t GetFileSize() const { return m_nFileSize; }

private:
    bool readHeader();
    void releaseStream();
    [[noreturn]] void throwDiskFull(int osError);
    void writeTextChunk(const std::string& text, std::int64_t at, std::uint32_t room);
    void writeInfoList();
    void convertStaged(bool final);
    void peakOfPcm(const std::uint8_t* bytes, std::size_t length);
    void peakOfBlocks(const std::uint8_t* blocks, std::size_t length);

    std::int32_t m_nReadUnit = 0;
    std::uint32_t m_cbConverted = 0;
    std::vector<std::uint8_t> m_aConverted;
    std::uint32_t m_cbProduced = 0;         // converted bytes waiting from the last conversion
    std::uint32_t m_cbStaging = 0;
    std::vector<std::uint8_t> m_aStaging;
    std::uint32_t m_cbStaged = 0;           // bytes collected in the staging buffer
    std::unique_ptr<trackmend::ImaAdpcmStream> m_hStream;
    // Codes a full staging buffer while the next one fills; goes before the stream.
    std::unique_ptr<trackmend::BackgroundConversion> m_pBackground;
    std::unique_ptr<trackmend::WaveFormat> m_pFormat;
    std::unique_ptr<trackmend::RiffFile> m_hFile;
    trackmend::RiffChunk m_ckRiff;
    trackmend::RiffChunk m_ckSub;
    std::string m_strInfoTitle;
    std::string m_strInfoArtist;
    bool m_bWriting = false;
    bool m_bWriteFailed = false;
    std::int32_t m_nPosition = 0;
    std::int64_t m_nDataOffset = 0;
    // A compressed file's "fact" chunk: where its sample count goes, and the PCM bytes given.
    std::int64_t m_nFactOffset = -1;
    std::uint64_t m_nPcmGiven = 0;
    std::int64_t m_nDataEnd = 0;           // reading stops here: the end of "data"
    std::int64_t m_nFileSize = 0;
    std::uint32_t m_nConvertedOffset = 0;
    std::int32_t m_nLength = 0;
    std::optional<trackmend::AudioPeak> m_peak;
    std::vector<std::int16_t> m_peakScratch;   // one decoded block
    int m_nPeakHalf = -1;                      // the first byte of a sample cut between writes
};
