// The measuring pass of the loudness modes: decodes an MPEG audio file to floats at 44.1 kHz
// stereo, as the writing pass will, and measures its loudness and true peak.
#pragma once

#include <cstdint>
#include <string>

#include "audio/CAudioMpegFile.h"
#include "convert/LoudnessMeter.h"
#include "run/CAudioTask.h"

class CJobDialog;

class CLoudnessScanJob : public CAudioTask {
public:
    int Close() override;
    // Non-zero when a stop request ended it before the end of the stream.
    int Run() override;
    void Idle() override {}

    // Before Run: gapless (the default) as the conversion is.
    void SetGapless(bool gapless) { m_bGapless = gapless; }
    // The reader's initRead result.
    bool Prepare(const std::string& source, CJobDialog* dialog);

    const trackmend::LoudnessMeter& GetMeter() const { return m_meter; }
    trackmend::LoudnessMeter TakeMeter() { return std::move(m_meter); }
    // Values the decoder delivered: none means the source gave nothing to measure.
    std::int64_t GetDecodedValues() const { return m_nDecoded; }
    bool HasReadError() const { return m_bReadError; }

private:
    CJobDialog* m_pDialog = nullptr;
    CAudioMpegFile m_source;
    trackmend::LoudnessMeter m_meter;
    std::int64_t m_nDecoded = 0;
    bool m_bReadError = false;
    bool m_bGapless = true;
};
