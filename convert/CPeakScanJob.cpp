#include "convert/CPeakScanJob.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "run/CJobDialog.h"
#include "audio/PcmPeak.h"
#include "audio/CAudioSource.h"
#include "platform/FileException.h"

bool CPeakScanJob::Prepare(CAudioSource* source, CJobDialog* dialog)
{
    m_pSource = source;
    m_pDialog = dialog;
    m_nLengthTicks = static_cast<std::int32_t>(m_pSource->GetLengthTicks());
    if (m_pDialog != nullptr)
        m_pDialog->SetProgress(0);
    return m_pSource->BeginRead();
}

int CPeakScanJob::Run()
{
    m_nPeak = -1;
    m_nLengthTicks = static_cast<std::int32_t>(m_pSource->GetLengthTicks());
    std::int64_t accumulated = 0;
    std::vector<unsigned char> buffer(kBlockSize);
    auto stopRequested = [this] { return m_pDialog != nullptr && m_pDialog->IsStopRequested(); };
    for (;;) {
        const long n = m_pSource->Read(kBlockSize, 1, buffer.data(), kBlockSize);
        if (n <= 0 || stopRequested())
            break;
        m_nScanned += n;
        // The loudest sample is the largest or the smallest one; kept in locals, the
        // loop runs on many samples at once.
        std::int32_t highest = 0, lowest = 0;
        trackmend::widenPeak(buffer.data(), static_cast<std::size_t>(n), highest, lowest);
        if (n >= 2)
            m_nPeak = std::max({m_nPeak, highest, -lowest});
        accumulated += 2800;
        // A source of no length shows no progress rather than divide by zero.
        if (m_pDialog != nullptr)
            m_pDialog->SetProgress(m_nLengthTicks > 0 ? static_cast<int>(accumulated / m_nLengthTicks) : 0);
        if (stopRequested())
            trackmend::throwUserException();
    }
    return stopRequested() ? 1 : 0;
}

std::int32_t CPeakScanJob::GainForPeak(std::int32_t peak)
{
    if (peak > 31129.6)
        return 100;
    if (peak <= 0)
        return 0;   // silence stays silence; an empty source has nothing to map
    return static_cast<std::int32_t>(3112960.0 / peak);
}

int CPeakScanJob::Close()
{
    m_pSource->EndRead();
    m_nGain = GainForPeak(m_nPeak);
    return 1;
}
