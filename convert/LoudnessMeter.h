// Loudness (EBU R128 integrated loudness, as ReplayGain 2.0 uses it) and true peak of the
// 44.1 kHz stereo signal that a conversion writes, and the gain that brings a file or an
// album to the target loudness without letting its true peak pass the ceiling.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace trackmend {

inline constexpr double kLoudnessTarget = -18.0;   // LUFS
inline constexpr double kTruePeakCeiling = -1.0;   // dBTP

struct LoudnessFigures {
    std::optional<double> loudness;   // integrated, LUFS; none where nothing passes the gates
    double truePeak = 0.0;            // linear, 1.0 = full scale
};

class LoudnessMeter {
public:
    LoudnessMeter();
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;
    LoudnessMeter(LoudnessMeter&& other) noexcept;
    LoudnessMeter& operator=(LoudnessMeter&& other) noexcept;
    explicit operator bool() const { return m_state != nullptr; }

    // Interleaved stereo sample frames at 44.1 kHz, full scale 1.0.
    void add(const float* frames, std::size_t count);
    // Interleaved stereo values of the decoder's 16-bit scale (full scale 32768), as the
    // float stream gives them.
    void addSixteenBitScale(const std::vector<float>& values);
    LoudnessFigures figures() const;

    // The integrated loudness of several signals taken as one (an album), gated together.
    static std::optional<double> together(const std::vector<const LoudnessMeter*>& meters);

private:
    struct State;   // the library's state
    std::unique_ptr<State> m_state;
};

// The one gain (a factor) for a signal of this loudness and true peak: to the target, then
// held down so that the true peak stays at or under the ceiling. A signal without loudness
// (silence) keeps 1.
double LoudnessGain(const std::optional<double>& loudness, double truePeak);
// The figures of an album: its files' loudness gated together, the highest true peak.
LoudnessFigures AlbumFigures(const std::vector<const LoudnessMeter*>& meters);

double ToDecibels(double factor);

}  // namespace trackmend
