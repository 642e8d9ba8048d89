/*
 * Feeds a decoded source to a loudness meter block by block and keeps the result for the caller.
 * Prepare opens the source as floats, Run drains it into the meter until the stream ends or a stop
 * is asked for, and Close ends the reading.
 */
#include "convert/CLoudnessScanJob.h"

#include <vector>

#include "convert/FloatStream.h"
#include "run/CJobDialog.h"

bool CLoudnessScanJob::Prepare(const std::string& source, CJobDialog* dialog)
{
    m_pDialog = dialog;
    if (m_pDialog != nullptr)
        m_pDialog->SetProgress(0);
    m_source.SetFileName(source);
    m_source.SetFloatOutput(true);
    m_source.SetStopCheck([this] { return m_pDialog != nullptr && m_pDialog->PollStop(); });
    return m_source.initRead();
}

int CLoudnessScanJob::Run()
{
    auto stopRequested = [this] { return m_pDialog != nullptr && m_pDialog->IsStopRequested(); };
    const std::uint32_t length = m_source.GetLength();
    trackmend::FloatStream stream(m_source, m_bGapless);
    for (;;) {
        const std::vector<float>& frames = stream.next();
        if (frames.empty())
            break;
        m_meter.addSixteenBitScale(frames);
        const int percent = length == 0 ? 0 : static_cast<int>(std::uint64_t(m_source.GetPosition()) * 100 / length);
        if (m_pDialog != nullptr)
            m_pDialog->SetProgress(percent);
        if (stopRequested())
            break;
    }
    m_nDecoded = stream.decodedValues();
    // A read error is recorded, not thrown: a stream broken off ends the loop just as a complete
    // one does, and this flag tells them apart.
    m_bReadError = m_source.HasReadError();
    return stopRequested() ? 1 : 0;
}

int CLoudnessScanJob::Close()
{
    m_source.exitRead();
    return 1;
}
