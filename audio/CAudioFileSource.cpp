/*
 * Picks the reader for a path by its extension and passes the reading calls on to it. Open comes
 * first: without a file, lengths and reads give 0 and BeginRead fails.
 */
#include "audio/CAudioFileSource.h"

#include <cctype>

#include "audio/CAudioMpegFile.h"
#include "audio/CAudioWaveFile.h"

std::string CAudioFileSource::ExtensionOf(const std::string& path)
{
    std::size_t slash = path.find_last_of('/');
    std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = path.find_last_of('.');
    // A dot in a directory name does not count: in "/a.b/song" the dot is at 2 and the name starts
    // at 5, so the result is empty.
    if (dot == std::string::npos || dot < nameStart)
        return {};
    std::string extension = path.substr(dot);
    for (char& c : extension)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return extension;
}

bool CAudioFileSource::IsMpegName(const std::string& path)
{
    std::string extension = ExtensionOf(path);
    return extension == ".MP3" || extension == ".DLL";
}

void CAudioFileSource::Open(const char* path)
{
    m_pFile.reset();
    std::string name = path ? path : "";
    if (IsMpegName(name))
        m_pFile = std::make_unique<CAudioMpegFile>();
    else
        m_pFile = std::make_unique<CAudioWaveFile>();
    m_pFile->SetFileName(name);
    // Called for its effect: the header is read now, so that the length is known before BeginRead.
    m_pFile->IsValid();
}

std::uint32_t CAudioFileSource::TicksFromMilliseconds(std::uint32_t milliseconds)
{
    // 1000 ms over 13.3333 is 75.0002, which truncates to 75 ticks.
    return static_cast<std::uint32_t>(static_cast<double>(milliseconds) / kMillisecondsPerTick);
}

std::uint32_t CAudioFileSource::GetLengthTicks()
{
    return m_pFile ? TicksFromMilliseconds(m_pFile->GetLength()) : 0;
}

void CAudioFileSource::Control(long /*value*/)
{
}

bool CAudioFileSource::BeginRead()
{
    return m_pFile && m_pFile->initRead();
}

void CAudioFileSource::EndRead()
{
    if (m_pFile)
        m_pFile->exitRead();
}

long CAudioFileSource::Read(long count, long size, void* buffer, long bufferSize)
{
    return m_pFile ? m_pFile->Read(count, size, buffer, bufferSize) : 0;
}
