/*
 * Turns MPEG audio files into 16-bit samples and scores two sample sequences by RMS and peak
 * difference. Decoded output and reference files go through the same byte-to-sample step, so both
 * reach the comparison in one form. The comparison then slides one sequence against the other in
 * whole frames and keeps the closest fit.
 */
#include "mpeg/ComplianceSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "TestSupport.h"
#include "audio/CAudioMpegFile.h"
#include "mpeg/MP3_Crc16.h"
#include "mpeg/MP3_Header.h"
#include "mpeg/MP3_Ibitstream.h"

namespace trackmend::test {

namespace {

// Low byte first: 0x34 0x12 gives 0x1234, and 0xFF 0xFF wraps to -1. An odd last byte is dropped.
std::vector<std::int16_t> toSamples(const std::vector<unsigned char>& bytes)
{
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return samples;
}

}  // namespace

DecodedStream decodeThroughReader(const std::string& path)
{
    DecodedStream result;
    CAudioMpegFile file;
    file.SetFileName(path);
    // On failure the caller gets empty pcm and zero channels, so frameSamples() is 0 too.
    if (!file.initRead())
        return result;
    result.channels = file.GetChannels();
    result.samplesPerFrame = file.GetHeader()->samples_per_frame();
    std::vector<unsigned char> bytes;
    std::vector<unsigned char> block(32768);
    for (;;) {
        long got = file.Read(1, 32768, block.data(), static_cast<long>(block.size()));
        if (got > 0)
            bytes.insert(bytes.end(), block.begin(), block.begin() + got);
        // A short block means the end, as does zero or a negative result; what it delivered is
        // already kept.
        if (got < static_cast<long>(block.size()))
            break;
    }
    file.exitRead();
    result.pcm = toSamples(bytes);
    return result;
}

std::vector<std::int16_t> readReferencePcm(const std::string& path)
{
    return toSamples(readFile(path));
}

std::size_t countFrameHeaders(const std::string& path)
{
    MP3_Ibitstream stream(path);
    MP3_Header header;
    MP3_Crc16* crc = nullptr;
    std::size_t frames = 0;
    while (header.read_header(stream, crc))
        ++frames;
    return frames;
}

Difference bestAlignment(const std::vector<std::int16_t>& ours, const std::vector<std::int16_t>& reference,
                         std::size_t frameSamples, long maxShift)
{
    Difference best;
    for (long shift = -maxShift; shift <= maxShift; ++shift) {
        std::size_t ourStart = shift > 0 ? static_cast<std::size_t>(shift) * frameSamples : 0;
        std::size_t refStart = shift < 0 ? static_cast<std::size_t>(-shift) * frameSamples : 0;
        // A shift without overlap is skipped, which keeps n at 1 or more for the division below.
        // If no shift overlaps, the result keeps its initial rms of 1e9.
        if (ourStart >= ours.size() || refStart >= reference.size())
            continue;
        std::size_t n = std::min(ours.size() - ourStart, reference.size() - refStart);
        double sum = 0;
        int max = 0;
        for (std::size_t i = 0; i < n; ++i) {
            int d = ours[ourStart + i] - reference[refStart + i];
            sum += static_cast<double>(d) * d;
            max = std::max(max, std::abs(d));
        }
        double rms = std::sqrt(sum / static_cast<double>(n));
        // On equal RMS the lowest shift wins, as the comparison is strict. The peak belongs to
        // that alignment and need not be the smallest one seen.
        if (rms < best.rms)
            best = {rms, max, shift, n};
    }
    return best;
}

}  // namespace trackmend::test
