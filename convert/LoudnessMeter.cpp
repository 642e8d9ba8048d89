#include "convert/LoudnessMeter.h"

#include <algorithm>
#include <cmath>
#include <ebur128.h>
#include <new>

namespace trackmend {

namespace {

constexpr unsigned kChannels = 2;
constexpr unsigned long kRate = 44100;

// What the rounding to 16 bits may add to a peak: half a step, kept below the ceiling too.
constexpr double kRoundingRoom = 1.0 / 32768.0;

}  // namespace

struct LoudnessMeter::State {
    ebur128_state* library = nullptr;
    State()
        // Every block's energy kept (ten a second: an hour is 300 KB), not the histogram's
        // bins of 0.1 LU: the gain is exact, not rounded to a bin.
        : library(ebur128_init(kChannels, kRate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK))
    {
        if (library == nullptr)
            throw std::bad_alloc();
    }
    ~State() { ebur128_destroy(&library); }
    std::vector<float> scaled;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

LoudnessMeter::LoudnessMeter() : m_state(std::make_unique<State>()) {}
LoudnessMeter::~LoudnessMeter() = default;
LoudnessMeter::LoudnessMeter(LoudnessMeter&& other) noexcept = default;
LoudnessMeter& LoudnessMeter::operator=(LoudnessMeter&& other) noexcept = default;

void LoudnessMeter::add(const float* frames, std::size_t count)
{
    if (count > 0 && ebur128_add_frames_float(m_state->library, frames, count) != EBUR128_SUCCESS)
        throw std::bad_alloc();
}

void LoudnessMeter::addSixteenBitScale(const std::vector<float>& values)
{
    // The meter's full scale is 1.0.
    std::vector<float>& scaled = m_state->scaled;
    scaled.resize(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        scaled[i] = values[i] * (1.0f / 32768.0f);
    add(scaled.data(), scaled.size() / 2);
}

LoudnessFigures LoudnessMeter::figures() const
{
    LoudnessFigures figures;
    double loudness = 0.0;
    // -HUGE_VAL when no block passes the absolute gate.
    if (ebur128_loudness_global(m_state->library, &loudness) == EBUR128_SUCCESS && std::isfinite(loudness))
        figures.loudness = loudness;
    for (unsigned channel = 0; channel < kChannels; ++channel) {
        // Never below a sample's own value, whatever the interpolation makes of it.
        double peak = 0.0, sample = 0.0;
        if (ebur128_true_peak(m_state->library, channel, &peak) == EBUR128_SUCCESS &&
            ebur128_sample_peak(m_state->library, channel, &sample) == EBUR128_SUCCESS)
            figures.truePeak = std::max({figures.truePeak, peak, sample});
    }
    return figures;
}

std::optional<double> LoudnessMeter::together(const std::vector<const LoudnessMeter*>& meters)
{
    std::vector<ebur128_state*> states;
    for (const LoudnessMeter* meter : meters)
        states.push_back(meter->m_state->library);
    double loudness = 0.0;
    if (states.empty() || ebur128_loudness_global_multiple(states.data(), states.size(), &loudness) != EBUR128_SUCCESS ||
        !std::isfinite(loudness))
        return std::nullopt;
    return loudness;
}

LoudnessFigures AlbumFigures(const std::vector<const LoudnessMeter*>& meters)
{
    LoudnessFigures album;
    album.loudness = LoudnessMeter::together(meters);
    for (const LoudnessMeter* meter : meters)
        album.truePeak = std::max(album.truePeak, meter->figures().truePeak);
    return album;
}

double LoudnessGain(const std::optional<double>& loudness, double truePeak)
{
    if (!loudness)
        return 1.0;
    double gain = std::pow(10.0, (kLoudnessTarget - *loudness) / 20.0);
    const double ceiling = std::pow(10.0, kTruePeakCeiling / 20.0) - kRoundingRoom;
    if (truePeak > 0.0 && truePeak * gain > ceiling)
        gain = ceiling / truePeak;
    return gain;
}

double ToDecibels(double factor)
{
    return 20.0 * std::log10(factor);
}

}  // namespace trackmend
