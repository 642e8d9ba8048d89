// The audio source over one audio file, its class chosen by the file name's extension:
// ".MP3" and ".DLL" (any case) are MPEG audio, everything else a WAVE file.
#pragma once

#include <memory>
#include <string>

#include "audio/CAudioFile.h"
#include "audio/CAudioSource.h"

class CAudioFileSource : public CAudioSource {
public:
    // Milliseconds per tick, as the length conversion has always used it.
    static constexpr double kMillisecondsPerTick = 13.3333;

    std::uint32_t GetLengthTicks() override;
    void Control(long value) override;
    void Open(const char* path) override;
    bool BeginRead() override;
    void EndRead() override;
    long Read(long count, long size, void* buffer, long bufferSize) override;

    // The file held (nullptr before Open).
    CAudioFile* GetFile() const { return m_pFile.get(); }

    // The extension of the path's last component from its last dot on, in upper case;
    // empty when that component has no dot.
    static std::string ExtensionOf(const std::string& path);
    // Whether a path is read as MPEG audio.
    static bool IsMpegName(const std::string& path);
    // Milliseconds over 13.3333, truncated.
    static std::uint32_t TicksFromMilliseconds(std::uint32_t milliseconds);

private:
    std::unique_ptr<CAudioFile> m_pFile;
};
