// The peak pass of normalisation: finds the loudest sample of a source and derives the
// gain that brings it to 95 % of full scale (never below 100 %).
#pragma once

#include <cstdint>

#include "run/CAudioTask.h"

class CAudioSource;
class CJobDialog;

class CPeakScanJob : public CAudioTask {
public:
    static constexpr long kBlockSize = 65536;

    int Close() override;
    int Run() override;
    void Idle() override {}

    bool Prepare(CAudioSource* source, CJobDialog* dialog);

    // Percent; wide enough for the quietest files (peak 1 gives 3112960).
    std::int32_t GetGain() const { return m_nGain; }
    std::int32_t GetPeak() const { return m_nPeak; }
    std::int64_t GetScannedBytes() const { return m_nScanned; }
    // The gain rule: 95 x 32768 / peak, truncated, and 100 above 95 % of full scale.
    static std::int32_t GainForPeak(std::int32_t peak);

    std::int32_t m_nGain = 0;
    CJobDialog* m_pDialog = nullptr;
    CAudioSource* m_pSource = nullptr;
    std::int32_t m_nPeak = -1;
    std::int32_t m_nLengthTicks = 0;
    std::int64_t m_nScanned = 0;
};
