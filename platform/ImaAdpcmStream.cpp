#include "platform/ImaAdpcmStream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <atomic>

#include "platform/Executor.h"

namespace trackmend {

namespace {

constexpr unsigned kMaxThreads = 8;

std::uint8_t clampStepIndex(int index)
{
    return static_cast<std::uint8_t>(std::clamp(index, 0, kImaMaxStepIndex));
}

}  // namespace

std::unique_ptr<ImaAdpcmStream> ImaAdpcmStream::open(Direction direction, unsigned channels,
                                                     std::size_t blockAlign)
{
    if (channels == 0 || channels > kImaMaxChannels)
        return nullptr;
    std::size_t samples = imaSamplesPerBlock(blockAlign, channels);
    if (samples == 0)
        return nullptr;
    return std::unique_ptr<ImaAdpcmStream>(new ImaAdpcmStream(direction, channels, blockAlign, samples));
}

ImaAdpcmStream::ImaAdpcmStream(Direction direction, unsigned channels, std::size_t blockAlign,
                               std::size_t samplesPerBlock)
    : m_direction(direction), m_channels(channels), m_blockAlign(blockAlign),
      m_samplesPerBlock(samplesPerBlock), m_pcm(samplesPerBlock * channels)
{
}

std::size_t ImaAdpcmStream::sourceBlockBytes() const
{
    return m_direction == Direction::encode ? pcmBlockBytes() : m_blockAlign;
}

std::size_t ImaAdpcmStream::convertedSize(std::size_t sourceBytes) const
{
    std::size_t in = sourceBlockBytes();
    std::size_t out = m_direction == Direction::encode ? m_blockAlign : pcmBlockBytes();
    return (sourceBytes / in + (sourceBytes % in != 0 ? 1 : 0)) * out;
}

void ImaAdpcmStream::reset()
{
    std::fill(std::begin(m_states), std::end(m_states), ImaState{});
}

ConversionResult ImaAdpcmStream::convert(const void* source, std::size_t sourceLength, void* destination,
                                         std::size_t destinationLength, bool final)
{
    ConversionResult result;
    const auto* in = static_cast<const std::uint8_t*>(source);
    auto* out = static_cast<std::uint8_t*>(destination);
    const std::size_t inBlock = sourceBlockBytes();
    const std::size_t pcmBytes = pcmBlockBytes();

    if (m_direction == Direction::encode) {
        const std::size_t frameBytes = 2 * m_channels;
        const std::size_t whole = std::min(sourceLength / inBlock, destinationLength / m_blockAlign);
        if (whole >= kBlocksForThreads) {
            encodeWholeBlocks(in, whole, out);
            result.sourceUsed = whole * inBlock;
            result.destinationUsed = whole * m_blockAlign;
        }
        while (destinationLength - result.destinationUsed >= m_blockAlign) {
            std::size_t left = sourceLength - result.sourceUsed;
            // A partial last block: whole sample frames only, the rest silence.
            std::size_t take = std::min(left, inBlock);
            if (take < inBlock)
                take = final ? take / frameBytes * frameBytes : 0;
            if (take == 0)
                break;
            const std::uint8_t* bytes = in + result.sourceUsed;
            if (take < pcmBytes)
                std::memset(m_pcm.data(), 0, pcmBytes);
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(m_pcm.data(), bytes, take / 2 * 2);
            } else {
                for (std::size_t i = 0; i < take / 2; ++i)
                    m_pcm[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
            }
            imaEncodeBlock(m_pcm.data(), m_channels, m_samplesPerBlock, out + result.destinationUsed, m_states);
            result.sourceUsed += take;
            result.destinationUsed += m_blockAlign;
        }
        return result;
    }

    while (destinationLength - result.destinationUsed >= pcmBytes) {
        std::size_t left = sourceLength - result.sourceUsed;
        std::size_t take = std::min(left, inBlock);
        if (take < inBlock && !final)
            break;
        if (take == 0)
            break;
        std::size_t samples = imaDecodeBlock(in + result.sourceUsed, take, m_channels, m_pcm.data(),
                                             m_samplesPerBlock);
        result.sourceUsed += take;
        std::uint8_t* bytes = out + result.destinationUsed;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(bytes, m_pcm.data(), samples * m_channels * 2);
        } else {
            for (std::size_t i = 0; i < samples * m_channels; ++i) {
                auto value = static_cast<std::uint16_t>(m_pcm[i]);
                bytes[2 * i] = static_cast<std::uint8_t>(value & 0xFF);
                bytes[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
            }
        }
        result.destinationUsed += samples * m_channels * 2;
    }
    return result;
}

unsigned ImaAdpcmStream::threadsFor(std::size_t blocks) const
{
    if (blocks < kBlocksForThreads)
        return 1;
    if (m_nThreads != 0)
        return m_nThreads;
    // This one and what the executor has to spare beside the files running.
    return std::clamp(1 + Executor::shared().spareProcessors(), 1u, kMaxThreads);
}

// Each channel's chain of blocks depends on the last only through the step index carried
// from one block into the next. The channels are coded side by side; where more threads
// are to be had, each channel's blocks are cut into runs, and every run but the first
// starts from a guess: its block before coded from the index carried into the call. The
// step index adapts within a few dozen samples, so the guess is nearly always the index
// the run would have been given. Once the runs are done, they are checked in order: a run
// whose guess was wrong is coded again block by block from the right index until a block
// ends in the same step index as before; from there on its blocks were right. The bytes are
// those of coding every block in turn.
void ImaAdpcmStream::encodeWholeBlocks(const std::uint8_t* in, std::size_t blocks, std::uint8_t* out)
{
    const unsigned threads = threadsFor(blocks);
    std::size_t runsPerChannel = 1;
    if (threads > m_channels)
        runsPerChannel = std::max<std::size_t>(1, std::min<std::size_t>(threads / m_channels, blocks / kBlocksPerRun));

    struct Run {
        unsigned channel;
        std::size_t first, last;
        ImaState guess;   // the state the run was started from
    };
    std::vector<Run> runs;
    for (unsigned ch = 0; ch < m_channels; ++ch)
        for (std::size_t r = 0; r < runsPerChannel; ++r)
            runs.push_back(Run{ch, blocks * r / runsPerChannel, blocks * (r + 1) / runsPerChannel, m_states[ch]});
    const auto workers = static_cast<unsigned>(std::min<std::size_t>(threads, runs.size()));

    struct Scratch {
        std::vector<std::int16_t> samples;
        std::vector<std::uint8_t> codes, block;
    };
    std::vector<Scratch> scratch(workers);
    for (Scratch& s : scratch) {
        s.samples.resize(m_samplesPerBlock);
        s.codes.resize(imaChannelScratchBytes(m_samplesPerBlock));
        s.block.resize(m_blockAlign);
    }
    const std::size_t pcmBytes = pcmBlockBytes();
    // The state each block of each channel ended in.
    std::vector<ImaState> ends(blocks * m_channels);
    auto codeBlock = [&](unsigned ch, std::size_t b, std::uint8_t* target, ImaState& state, Scratch& s) {
        imaEncodeChannel(in + b * pcmBytes, m_channels, ch, m_samplesPerBlock, 1, m_blockAlign, target, state,
                         s.samples.data(), s.codes.data());
    };
    auto codeRun = [&](Run& run, Scratch& s) {
        ImaState state = run.guess;
        if (run.first > 0) {
            codeBlock(run.channel, run.first - 1, s.block.data(), state, s);
            state.stepIndex = clampStepIndex(state.stepIndex + m_nGuessSkew);
            run.guess = state;
        }
        for (std::size_t b = run.first; b < run.last; ++b) {
            codeBlock(run.channel, b, out + b * m_blockAlign, state, s);
            ends[run.channel * blocks + b] = state;
        }
    };

    // Each worker takes a share of the runs with its own scratch; worker 0 is this thread,
    // the others are what the executor has idle.
    std::atomic<std::size_t> next{0};
    Executor::shared().forEach(workers, workers - 1, [&](std::size_t worker) {
        for (std::size_t r; (r = next.fetch_add(1)) < runs.size();)
            codeRun(runs[r], scratch[worker]);
    });

    // The runs in order: mend those started from a wrong guess.
    for (const Run& run : runs) {
        ImaState& carried = m_states[run.channel];
        ImaState* end = ends.data() + run.channel * blocks;
        if (run.guess.stepIndex != carried.stepIndex) {
            for (std::size_t b = run.first; b < run.last; ++b) {
                ImaState state = carried;
                codeBlock(run.channel, b, out + b * m_blockAlign, state, scratch[0]);
                const bool rejoined = state.stepIndex == end[b].stepIndex;
                end[b] = state;
                carried = state;
                if (rejoined)
                    break;
            }
        }
        carried = end[run.last - 1];
    }
}

}  // namespace trackmend
