// Copies a source into a WAVE file through a 65536-entry gain table.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "audio/CAudioWaveFile.h"

#include "run/CAudioTask.h"
#include "platform/RiffWaveFormat.h"

class CAudioSource;
class CAudioWaveFile;
class CJobDialog;

class CNormalizeJob : public CAudioTask {
public:
    static constexpr long kBlockSize = 65536;

    int Close() override;
    // Non-zero when a stop request ended it before the copy; throws the user-cancel
    // exception for a stop during the copy, and the writer's file exception.
    int Run() override;
    void Idle() override {}

    void Prepare(CAudioSource* source, CAudioWaveFile* destination, int option, CJobDialog* dialog);
    // The source's peak and length as its writer kept them: Run then needs no peak pass.
    void UseKnownPeak(const trackmend::AudioPeak& peak) { m_known = peak; }
    void BuildGainTable();
    void ApplyGainTable(void* buffer, long bytes) const;

    std::int32_t GetGain() const { return m_nGain; }
    void SetGain(std::int32_t gain) { m_nGain = gain; }
    const std::array<std::int16_t, 65536>& GetGainTable() const { return m_gainTable; }
    // Whether the copy pass began (the destination was created).
    bool HasStartedCopy() const { return m_bCopyStarted; }
    // PCM bytes the peak pass and the copy pass read: a whole copy reads as many as the scan.
    std::int64_t GetScannedBytes() const { return m_nScanned; }
    std::int64_t GetCopiedBytes() const { return m_nCopied; }

private:
    std::int32_t m_nLengthTicks = 0;
    CJobDialog* m_pDialog = nullptr;
    std::array<std::int16_t, 65536> m_gainTable{};
    // 32 bits: files whose peak is below 96 need gains above 32767 %.
    std::int32_t m_nGain = 0;
    std::unique_ptr<trackmend::WaveFormat> m_pFormat;
    CAudioSource* m_pSource = nullptr;
    CAudioWaveFile* m_pDest = nullptr;
    bool m_bCopyStarted = false;
    bool m_bReading = false;
    std::int64_t m_nScanned = 0;
    std::int64_t m_nCopied = 0;
    std::optional<trackmend::AudioPeak> m_known;
};
