/*
 * Decodes an MPEG source and writes its audio into a WAVE file. Open prepares both files, Convert
 * moves the audio and Close completes the output, in that order. Convert takes one of two paths:
 * without a levelling gain, PCM blocks pass through a gapless reader and a rate and channel
 * adapter; with one, floats are scaled and rounded. Both paths count decoded and written bytes and
 * throw on a source read error, which leaves closing to the caller or the destructor.
 */
#include "convert/CConvertJob.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <vector>

#include "run/CJobDialog.h"
#include "convert/FloatStream.h"
#include "convert/OutputFormat.h"
#include "platform/FileException.h"

CConvertJob::~CConvertJob()
{
    if (m_bOpen)
        Close();
}

void CConvertJob::WatchStop(CJobDialog* dialog)
{
    if (dialog != nullptr)
        m_source.SetStopCheck([dialog] { return dialog->PollStop(); });
}

bool CConvertJob::Open(const std::string& source, const std::string& destination, int option)
{
    m_strSource = source;
    m_strDest = destination;
    m_pFormat = trackmend::BuildFormatBlock(option);
    m_bOpen = true;
    m_dest.initWrite(m_strDest.c_str(), m_pFormat.get());
    m_source.SetFileName(m_strSource);
    // The gain fixes the decoder's output type here; set after Open, it would send Convert down
    // the float path with a source prepared for PCM.
    m_source.SetFloatOutput(m_gain.has_value());
    return m_source.initRead();
}

void CConvertJob::WriteAdapted(const std::vector<unsigned char>& bytes)
{
    if (bytes.empty())
        return;
    m_dest.Write(bytes.data(), static_cast<long>(bytes.size()));
    m_nWritten += static_cast<std::int64_t>(bytes.size());
}

int CConvertJob::Convert(CJobDialog* dialog)
{
    if (m_gain)
        return ConvertLevelled(dialog);
    const std::uint32_t length = m_source.GetLength();
    // The output is always 44100 Hz stereo: other rates are resampled, mono doubled.
    m_pAdapter = std::make_unique<trackmend::PcmAdapter>(m_source.GetSampleRate(), m_source.GetChannels());
    std::vector<unsigned char> buffer(kBlockSize);
    // The trim comes before any resampling, at the stream's own rate.
    CGaplessReader reader(m_source, m_bGapless);
    reader.Begin();
    long n = 0;
    do {
        // A short block marks the end of the stream. When the length is an exact multiple of
        // kBlockSize, one more read returns 0 and ends the loop.
        n = reader.Read(buffer.data(), kBlockSize);
        if (n > 0) {
            m_nDecoded += n;
            // 44100 Hz stereo goes to the file as it is, without a copy.
            if (m_pAdapter->passesThrough()) {
                m_dest.Write(buffer.data(), n);
                m_nWritten += n;
            } else {
                WriteAdapted(m_pAdapter->process(buffer.data(), static_cast<std::size_t>(n)));
            }
        }
        // A stream of unknown length shows no progress rather than divide by zero.
        const int percent = length == 0 ? 0 : static_cast<int>(std::uint64_t(m_source.GetPosition()) * 100 / length);
        if (dialog != nullptr)
            dialog->SetProgress(percent);
    } while (n == kBlockSize && (dialog == nullptr || !dialog->IsStopRequested()));
    const bool stopped = dialog != nullptr && dialog->IsStopRequested();
    // An input error must not pass for the end of the stream: the file would look finished.
    if (m_source.HasReadError())
        trackmend::throwFileException(trackmend::CFileException::hardIO, EIO, m_strSource);
    // This runs after a stop too, so samples the adapter still holds are written as well.
    WriteAdapted(m_pAdapter->finish());
    return stopped ? 1 : 0;
}

int CConvertJob::ConvertLevelled(CJobDialog* dialog)
{
    const std::uint32_t length = m_source.GetLength();
    const double gain = *m_gain;
    trackmend::FloatStream stream(m_source, m_bGapless);
    std::vector<unsigned char> bytes;
    bool stopped = false;
    for (;;) {
        const std::vector<float>& frames = stream.next();
        if (frames.empty())
            break;
        trackmend::RoundToPcm16(frames, gain, bytes);
        WriteAdapted(bytes);
        // Widened to 64 bits before multiplying: position 50,000,000 gives 5,000,000,000, beyond
        // 32 bits, and a length of 100,000,000 then yields 50.
        const int percent = length == 0 ? 0 : static_cast<int>(std::uint64_t(m_source.GetPosition()) * 100 / length);
        if (dialog != nullptr)
            dialog->SetProgress(percent);
        if (dialog != nullptr && dialog->IsStopRequested()) {
            stopped = true;
            break;
        }
    }
    // Each value counts as two bytes, its size in 16-bit PCM: 1,000 values give 2,000, comparable
    // with the other path's count.
    m_nDecoded = stream.decodedValues() * 2;
    if (m_source.HasReadError())
        trackmend::throwFileException(trackmend::CFileException::hardIO, EIO, m_strSource);
    return stopped ? 1 : 0;
}

int CConvertJob::Close()
{
    if (!m_bOpen)
        return 0;
    // Cleared before the writer finishes, so that a throw from exitWrite does not make the
    // destructor close the job again.
    m_bOpen = false;
    int result = 1;
    try {
        m_dest.SetInfoText(m_source.GetTitle(), m_source.GetArtist());
        m_dest.exitWrite();
    } catch (...) {
        m_source.exitRead();
        throw;
    }
    m_source.exitRead();
    return result;
}
