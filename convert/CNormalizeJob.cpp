/*
 * Copies 16-bit audio from a source into a wave file with one whole-number percentage gain. Run
 * takes the gain from a known peak or from a scan of the same source, builds a lookup table from
 * it, then reads the source block by block through the table into the output. Prepare comes before
 * Run, and Close after it, even when Run throws, to finish the output and end the read.
 */
#include "convert/CNormalizeJob.h"

#include <cstring>
#include <vector>

#include "run/CJobDialog.h"
#include "audio/CAudioSource.h"
#include "audio/CAudioWaveFile.h"
#include "convert/CPeakScanJob.h"
#include "convert/OutputFormat.h"
#include "platform/FileException.h"

void CNormalizeJob::Prepare(CAudioSource* source, CAudioWaveFile* destination, int option, CJobDialog* dialog)
{
    m_pDest = destination;
    m_pSource = source;
    m_pDialog = dialog;
    m_nGain = 0;
    if (m_pDialog != nullptr)
        m_pDialog->SetProgress(0);
    m_pFormat = trackmend::BuildFormatBlock(option);
}

int CNormalizeJob::Run()
{
    auto stopRequested = [this] { return m_pDialog != nullptr && m_pDialog->IsStopRequested(); };
    if (m_known) {
        m_nGain = CPeakScanJob::GainForPeak(m_known->peak);
        m_nScanned = m_known->bytes;
    } else {
        CPeakScanJob peak;
        peak.Prepare(m_pSource, m_pDialog);
        try {
            peak.Run();
        } catch (...) {
            peak.Close();
            throw;
        }
        peak.Close();
        m_nGain = peak.GetGain();
        m_nScanned = peak.GetScannedBytes();
    }
    // A stop during the scan leaves before the output is opened, so Close has nothing to finish.
    if (stopRequested())
        return 1;
    m_nLengthTicks = static_cast<std::int32_t>(m_pSource->GetLengthTicks());
    BuildGainTable();
    m_pSource->BeginRead();
    m_bReading = true;
    // Set before initWrite, so that Close still calls exitWrite if initWrite throws.
    m_bCopyStarted = true;
    m_pDest->initWrite(m_pDest->GetFileName().c_str(), m_pFormat.get());

    std::int64_t accumulated = 0;
    std::vector<unsigned char> buffer(kBlockSize);
    long n = m_pSource->Read(kBlockSize, 1, buffer.data(), kBlockSize);
    while (n > 0) {
        if (stopRequested())
            break;
        m_nCopied += n;
        ApplyGainTable(buffer.data(), n);
        m_pDest->Write(buffer.data(), n);
        accumulated += 2800;
        if (m_pDialog != nullptr)
            m_pDialog->SetProgress(m_nLengthTicks > 0 ? static_cast<int>(accumulated / m_nLengthTicks) : 0);
        // A stop seen here, after a block was written, leaves by exception; one seen at the top of
        // the loop returns 1. Callers meet both.
        if (stopRequested())
            trackmend::throwUserException();
        n = m_pSource->Read(kBlockSize, 1, buffer.data(), kBlockSize);
    }
    return stopRequested() ? 1 : 0;
}

void CNormalizeJob::BuildGainTable()
{
    // The counter is wider than a sample so that it can pass 32767 and end the loop. With a gain
    // of 150, 1000 becomes 1500, -333 becomes -499 (division drops the fraction) and 30000 is held
    // at 32767.
    for (std::int32_t v = -32768; v <= 32767; ++v) {
        // 64 bits: the gain of a very quiet file times full scale exceeds 32 bits.
        std::int64_t t = static_cast<std::int64_t>(v) * m_nGain / 100;
        if (t > 32767)
            t = 32767;
        if (t < -32768)
            t = -32768;
        m_gainTable[static_cast<std::size_t>(v + 32768)] = static_cast<std::int16_t>(t);
    }
}

void CNormalizeJob::ApplyGainTable(void* buffer, long bytes) const
{
    // The table maps 100 to the gain it was built for; a gain of 100 maps every sample
    // to itself, and the pass can be left out.
    if (bytes <= 0 || m_gainTable[32768 + 100] == 100)
        return;
    auto* p = static_cast<unsigned char*>(buffer);
    // An odd last byte is left as it is.
    for (long i = 0; i + 1 < bytes; i += 2) {
        std::int16_t s;
        std::memcpy(&s, p + i, 2);
        s = m_gainTable[static_cast<std::size_t>(s + 32768)];
        std::memcpy(p + i, &s, 2);
    }
}

int CNormalizeJob::Close()
{
    if (m_bCopyStarted) {
        // Cleared first, so a second Close does not repeat an exitWrite that threw.
        m_bCopyStarted = false;
        try {
            m_pDest->exitWrite();
        } catch (...) {
            if (m_bReading)
                m_pSource->EndRead();
            m_bReading = false;
            throw;
        }
    }
    if (m_bReading)
        m_pSource->EndRead();
    m_bReading = false;
    return 1;
}
