// Converts one MPEG audio file into one WAVE file, block by block, with progress and Stop.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/CAudioMpegFile.h"
#include "audio/CAudioWaveFile.h"
#include "convert/CGaplessReader.h"
#include "run/CAudioTask.h"
#include "convert/PcmAdapter.h"
#include "platform/RiffWaveFormat.h"

class CJobDialog;

class CConvertJob : public CAudioTask {
public:
    static constexpr long kBlockSize = 32768;

    CConvertJob() = default;
    ~CConvertJob() override;

    int Close() override;
    int Run() override { return 1; }
    void Idle() override {}

    // Creates the output file now, before the source is touched; may throw the writer's
    // file exception. The result is the reader's initRead.
    bool Open(const std::string& source, const std::string& destination, int option);
    // Non-zero when a stop request ended it.
    int Convert(CJobDialog* dialog);
    // Before Open: where Stop is asked while the source's search for frames crosses a
    // large hole (the dialog's Stop, or a worker's sink).
    void WatchStop(CJobDialog* dialog);
    // Before Convert: gapless (the default) or every frame's samples.
    void SetGapless(bool gapless) { m_bGapless = gapless; }

    // Before Open: decode to floats and write each value times `gain`, rounded to 16 bits
    // once (the loudness modes' one real-valued gain).
    void SetLevellingGain(double gain) { m_gain = gain; }

    // After Open: keep the peak of the output's audio (see CAudioWaveFile::TrackPeak).
    void TrackPeak() { m_dest.TrackPeak(); }
    // After Close: that peak, if kept.
    const std::optional<trackmend::AudioPeak>& GetWrittenPeak() const { return m_dest.GetWrittenPeak(); }

    // PCM bytes the reader delivered, and bytes written into the output's "data".
    std::int64_t GetDecodedBytes() const { return m_nDecoded; }
    std::int64_t GetWrittenBytes() const { return m_nWritten; }

private:
    void WriteAdapted(const std::vector<unsigned char>& bytes);
    int ConvertLevelled(CJobDialog* dialog);

    std::unique_ptr<trackmend::WaveFormat> m_pFormat;
    std::string m_strSource;
    std::string m_strDest;
    CAudioMpegFile m_source;
    CAudioWaveFile m_dest;
    std::unique_ptr<trackmend::PcmAdapter> m_pAdapter;
    std::int64_t m_nDecoded = 0;
    std::int64_t m_nWritten = 0;
    bool m_bOpen = false;
    std::optional<double> m_gain;
    bool m_bGapless = true;
};
