// One audio file on disk read as 16-bit PCM: path, title, artist, validity, length and
// position in milliseconds. Implemented by the MPEG reader and the WAVE file.
#pragma once

#include <cstdint>
#include <string>

class CAudioFile {
public:
    // Modes of OpenFile.
    static constexpr int modeReadHeader = 48;
    static constexpr int modeReadWrite = 2;
    static constexpr int modePlain = 0;

    virtual ~CAudioFile() = default;

    virtual bool IsWaveFile() { return false; }
    virtual std::uint16_t GetBitsPerSample() = 0;
    virtual std::uint32_t GetSampleRate() = 0;
    virtual std::uint16_t GetChannels() = 0;
    virtual std::uint32_t GetLength() = 0;     // milliseconds
    virtual std::uint32_t GetPosition() = 0;   // milliseconds delivered so far
    // Stores interleaved 16-bit little-endian PCM; at most bufferSize bytes. A result
    // below the request means the end was reached; 0 or -1, nothing more to deliver.
    virtual long Read(long count, long size, void* buffer, long bufferSize) = 0;
    virtual void exitRead() = 0;
    virtual bool initRead() = 0;
    virtual void UpdateInformation() = 0;

    virtual bool IsValid();
    virtual void SetTitle(const std::string& title) { m_strTitle = title; }
    virtual const std::string& GetTitle() { return m_strTitle; }
    virtual void SetArtist(const std::string& artist) { m_strArtist = artist; }
    virtual const std::string& GetArtist() { return m_strArtist; }
    virtual void SetFileName(const std::string& fileName);
    virtual const std::string& GetFileName() { return m_strFileName; }
    virtual long SeekTo(long /*milliseconds*/) { return 0; }
    virtual bool IsRejected() { return false; }
    virtual bool OpenFile(int mode) = 0;

protected:
    std::int32_t m_nFileKind = -1;
    bool m_bValid = false;
    bool m_bCheckPending = false;
    std::string m_strTitle;
    std::string m_strArtist;
    std::string m_strFileName;
};
