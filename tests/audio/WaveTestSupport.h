// Test helpers for WAVE files: RIFF fixtures built chunk by chunk, music-like PCM,
// and reading a whole file back through CAudioWaveFile.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "audio/CAudioWaveFile.h"

namespace trackmend::test {

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

inline void put32(Bytes& out, std::uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

inline std::uint32_t get32(const Bytes& in, std::size_t at)
{
    return in[at] | (in[at + 1] << 8) | (in[at + 2] << 16) | (std::uint32_t(in[at + 3]) << 24);
}

// A chunk with its header; `size` overrides the size field (a lie), else the body's size.
// Odd bodies get their pad byte.
inline Bytes chunk(const char* id, const Bytes& body, std::int64_t size = -1)
{
    Bytes out(id, id + 4);
    put32(out, size < 0 ? static_cast<std::uint32_t>(body.size()) : static_cast<std::uint32_t>(size));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() & 1)
        out.push_back(0);
    return out;
}

// "RIFF" size "WAVE" and the chunks; `size` overrides the RIFF size field.
inline Bytes riffWave(const std::vector<Bytes>& chunks, std::int64_t size = -1)
{
    Bytes body = {'W', 'A', 'V', 'E'};
    for (const Bytes& c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    return chunk("RIFF", body, size);
}

// A "fmt " body: 16 bytes, or 18 and more when `extra` is given (the count included).
inline Bytes fmtBody(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint32_t average,
                     std::uint16_t align, std::uint16_t bits, const Bytes* extra = nullptr)
{
    Bytes out;
    put16(out, tag);
    put16(out, channels);
    put32(out, rate);
    put32(out, average);
    put16(out, align);
    put16(out, bits);
    if (extra) {
        put16(out, static_cast<std::uint32_t>(extra->size()));
        out.insert(out.end(), extra->begin(), extra->end());
    }
    return out;
}

inline Bytes pcmFmt16(std::uint16_t channels = 2, std::uint32_t rate = 44100)
{
    return fmtBody(1, channels, rate, rate * channels * 2, static_cast<std::uint16_t>(channels * 2), 16);
}

inline Bytes textBody(const std::string& text)
{
    Bytes out(64, 0);
    std::memcpy(out.data(), text.data(), std::min<std::size_t>(text.size(), 64));
    return out;
}

// Interleaved stereo frames whose values tell frame and channel apart.
inline Bytes rampPcm(std::size_t frames)
{
    Bytes out;
    for (std::size_t i = 0; i < frames; ++i) {
        put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(i * 7 % 30000)));
        put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(-static_cast<int>(i * 5 % 30000))));
    }
    return out;
}

// A few seconds of something like music: chords of harmonics with moving loudness,
// a bass line, and noisy hits, different in the two channels.
inline std::vector<std::int16_t> musicLike(std::size_t frames, unsigned rate = 44100)
{
    std::vector<std::int16_t> out(frames * 2);
    std::uint32_t noise = 12345;
    const double notes[] = {220.0, 277.18, 329.63, 440.0, 369.99, 293.66};
    for (std::size_t i = 0; i < frames; ++i) {
        double t = double(i) / rate;
        std::size_t bar = static_cast<std::size_t>(t * 2);
        double f = notes[bar % 6];
        double envelope = 0.5 + 0.4 * std::sin(2 * M_PI * 0.3 * t);
        double chord = 0;
        for (int h = 1; h <= 5; ++h)
            chord += std::sin(2 * M_PI * f * h * t + h) / h + 0.5 * std::sin(2 * M_PI * f * 1.5 * h * t) / h;
        double bass = std::sin(2 * M_PI * f / 4 * t);
        noise = noise * 1664525u + 1013904223u;
        double hitPhase = std::fmod(t * 4, 1.0);
        double hit = (double(noise >> 8) / double(1 << 24) - 0.5) * std::exp(-hitPhase * 30);
        double left = 0.25 * envelope * chord + 0.3 * bass + 0.5 * hit;
        double right = 0.2 * envelope * chord - 0.25 * bass + 0.4 * hit;
        out[2 * i] = static_cast<std::int16_t>(std::clamp(left, -1.0, 1.0) * 30000);
        out[2 * i + 1] = static_cast<std::int16_t>(std::clamp(right, -1.0, 1.0) * 30000);
    }
    return out;
}

inline Bytes toBytes(const std::vector<std::int16_t>& samples)
{
    Bytes out;
    out.reserve(samples.size() * 2);
    for (std::int16_t s : samples)
        put16(out, static_cast<std::uint16_t>(s));
    return out;
}

inline std::vector<std::int16_t> toSamples(const Bytes& bytes)
{
    std::vector<std::int16_t> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return out;
}

// Signal-to-noise ratio in dB of `decoded` against `original` over the original's length.
inline double snrDb(const std::vector<std::int16_t>& original, const std::vector<std::int16_t>& decoded)
{
    double signal = 0, noise = 0;
    for (std::size_t i = 0; i < original.size() && i < decoded.size(); ++i) {
        signal += double(original[i]) * original[i];
        double d = double(original[i]) - decoded[i];
        noise += d * d;
    }
    return noise == 0 ? 999.0 : 10 * std::log10(signal / noise);
}

// Everything a WAVE file delivers, read in pieces of `piece` bytes.
inline Bytes readAll(const std::string& path, long piece = 32768)
{
    CAudioWaveFile file;
    file.SetFileName(path);
    Bytes out;
    if (!file.initRead())
        return out;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(piece));
    for (;;) {
        long got = file.Read(1, piece, buffer.data(), piece);
        if (got <= 0)
            break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    }
    file.exitRead();
    return out;
}

// Writes `pcm` as one WAVE file of the given format, in pieces of `piece` bytes.
// With `kept`, the writer keeps the peak of what it writes and hands it over there.
inline void writeWave(const std::string& path, const WaveFormat& format, const Bytes& pcm, std::size_t piece = 32768,
                      AudioPeak* kept = nullptr)
{
    CAudioWaveFile file;
    file.initWrite(path.c_str(), &format);
    if (kept != nullptr)
        file.TrackPeak();
    for (std::size_t at = 0; at < pcm.size(); at += piece)
        file.Write(pcm.data() + at, static_cast<long>(std::min(piece, pcm.size() - at)));
    file.exitWrite();
    if (kept != nullptr)
        *kept = file.GetWrittenPeak().value_or(AudioPeak{});
}

}  // namespace trackmend::test
