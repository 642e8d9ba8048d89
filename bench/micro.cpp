// Micro-benchmarks of the inner loops: the file check's walk over frame headers and the
// IMA ADPCM block coder. Whole-program figures come from the scripts beside this file.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "check/CMp3FrameScanner.h"
#include "platform/ByteSource.h"
#include "platform/ImaAdpcm.h"

namespace {

// MPEG-1 Layer III frames of 128 kbit/s at 44.1 kHz (417 bytes each), silent payload.
std::vector<unsigned char> plainFrames(std::size_t count)
{
    // Header FF FB 90 04 reads as version bit 1, layer code 1 (Layer III), bit-rate index 9,
    // frequency index 0 and no padding: 144 * 128000 / 44100 = 417 after rounding down. The 4
    // header bytes and 413 zeros therefore put each header exactly where the frame before it ends.
    std::vector<unsigned char> bytes;
    bytes.reserve(count * 417);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char header[4] = {0xFF, 0xFB, 0x90, 0x04};
        bytes.insert(bytes.end(), header, header + 4);
        bytes.resize(bytes.size() + 413, 0);
    }
    return bytes;
}

void FrameWalkSingleSteps(benchmark::State& state)
{
    const std::vector<unsigned char> bytes = plainFrames(10000);
    for (auto _ : state) {
        // Source and scanner are built anew for each iteration, so that every walk starts at byte
        // 0 and covers all 10000 frames.
        trackmend::MemorySource source(bytes.data(), bytes.size());
        CMp3FrameScanner scanner;
        scanner.UseSource(&source);
        int frames = 0;
        while (scanner.ScanNextFrame() == 1)
            ++frames;
        benchmark::DoNotOptimize(frames);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(FrameWalkSingleSteps);

void ImaAdpcmEncodeBlocks(benchmark::State& state)
{
    constexpr unsigned kChannels = 2;
    constexpr std::size_t kBlockAlign = 2048;
    const std::size_t samplesPerBlock = trackmend::imaSamplesPerBlock(kBlockAlign, kChannels);
    // Room for 64 whole blocks, so the encoder below never gets a partial one.
    std::vector<std::int16_t> pcm(samplesPerBlock * kChannels * 64);
    std::uint32_t noise = 1;
    for (auto& sample : pcm) {
        // A fixed seed gives the same samples in every run; the first is 15496. The upper half is
        // taken because the low bits of such a generator repeat after short periods.
        noise = noise * 1664525u + 1013904223u;
        sample = static_cast<std::int16_t>(noise >> 16);
    }
    std::vector<std::uint8_t> block(kBlockAlign);
    for (auto _ : state) {
        trackmend::ImaState states[kChannels];
        for (std::size_t at = 0; at < pcm.size(); at += samplesPerBlock * kChannels) {
            trackmend::imaEncodeBlock(pcm.data() + at, kChannels, samplesPerBlock, block.data(), states);
            benchmark::DoNotOptimize(block.data());
        }
    }
    // Items are single samples, so a stereo pair counts as two.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pcm.size()));
}
BENCHMARK(ImaAdpcmEncodeBlocks);

}  // namespace

BENCHMARK_MAIN();
