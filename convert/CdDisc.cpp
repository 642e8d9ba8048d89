#include "convert/CdDisc.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "audio/CAudioMpegFile.h"
#include "audio/CAudioWaveFile.h"
#include "audio/CId3Tag.h"
#include "convert/CGaplessReader.h"
#include "convert/CNormalizeJob.h"
#include "convert/CPeakScanJob.h"
#include "convert/FloatStream.h"
#include "convert/LoudnessMeter.h"
#include "convert/OutputFormat.h"
#include "convert/PcmAdapter.h"
#include "platform/ByteSource.h"
#include "platform/FileException.h"
#include "platform/FileOps.h"
#include "platform/PrivateFile.h"
#include "platform/RiffWaveFormat.h"
#include "platform/StringTable.h"
#include "run/CJobDialog.h"
#include "run/OrderedWorkerPool.h"

namespace trackmend {

namespace {

constexpr std::int64_t kRate = 44100;
constexpr std::size_t kFrameBytes = 4;   // 16-bit stereo
constexpr std::size_t kFloatFrameBytes = 2 * sizeof(float);
constexpr std::int64_t kShortTrack = 4 * kRate;
constexpr std::int64_t kLongDisc = 80 * 60 * kRate;

// The code points of a UTF-8 text (invalid bytes taken as Latin-1, one each), with the byte
// offset where each begins.
std::vector<std::pair<std::size_t, char32_t>> codePoints(const std::string& text)
{
    std::vector<std::pair<std::size_t, char32_t>> points;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The high bits of the lead byte give the length of the sequence; a continuation byte or
        // any other value gives 0 and so counts as invalid.
        const int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool valid = length > 0 && i + static_cast<std::size_t>(length) <= text.size();
        // The mask keeps the payload bits of the lead byte, and each continuation byte then adds
        // six. C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
        char32_t point = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        for (int k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            valid = (next & 0xC0) == 0x80;
            point = point << 6 | (next & 0x3F);
        }
        // Only one byte is consumed after a failure, so a truncated sequence cannot swallow the
        // valid character that follows it.
        if (!valid) {
            points.emplace_back(i, c);
            ++i;
            continue;
        }
        points.emplace_back(i, point);
        i += static_cast<std::size_t>(length);
    }
    return points;
}

// The texts of one track as the disc describes it.
struct TrackTexts {
    std::string source;
    std::string target;
    CId3Tag::Texts tags;
};

// The whole disc at 44.1 kHz stereo, written once and read back once: 16-bit PCM, or the
// float values of the loudness path (16-bit scale) when its gain is yet to be applied.
class DiscStream {
public:
    DiscStream(PrivateFile file, std::size_t frameBytes) : m_file(std::move(file)), m_frameBytes(frameBytes) {}
    bool append(const void* data, std::size_t bytes)
    {
        if (bytes == 0)
            return true;
        m_bytes += static_cast<std::int64_t>(bytes);
        return writeAll(m_file.descriptor(), data, bytes) == 0;
    }
    std::int64_t samples() const { return m_bytes / static_cast<std::int64_t>(m_frameBytes); }
    const std::string& path() const { return m_file.path(); }

private:
    PrivateFile m_file;
    std::size_t m_frameBytes;
    std::int64_t m_bytes = 0;
};

// What the first pass learnt of the disc's stream.
struct DiscPass {
    std::vector<std::int64_t> starts;   // in samples of the stream, per track (-1: not on the disc)
    std::int32_t peak = -1;             // of the 16-bit stream
    // The loudness path: each track's part of the stream measured on its own (the
    // resampler's last samples with the track they follow); null where it gave nothing.
    std::vector<std::unique_ptr<LoudnessMeter>> meters;
};

// Raises `peak` to the largest magnitude in the 16-bit samples and never lowers it, so one
// variable can serve the whole album. Each sample is widened before abs because the magnitude of
// -32768, 32768, does not fit in 16 bits.
void peakOf(const std::vector<unsigned char>& bytes, std::int32_t& peak)
{
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        std::int16_t s;
        std::memcpy(&s, bytes.data() + i, 2);
        peak = std::max(peak, std::abs(static_cast<std::int32_t>(s)));
    }
}


bool stopRequested(CJobDialog* progress)
{
    return progress != nullptr && progress->IsStopRequested();
}

void showProgress(CJobDialog* progress, CAudioMpegFile& file)
{
    if (progress != nullptr)
        progress->SetProgress(static_cast<int>(std::min<std::uint64_t>(
            100, std::uint64_t(file.GetPosition()) * 100 / std::max<std::uint32_t>(1, file.GetLength()))));
}

// A track left off the disc, with a warning: why in the system's words where it has them
// (the file cannot be opened, or reading it failed), else the source's content is to blame.
void leaveOff(DiscResult& result, const std::string& source, bool readFailed)
{
    const int error = readFailed ? EIO : readOpenError(source);
    const std::string cause = error != 0 ? systemErrorText(error) : std::string();
    result.warnings.push_back(error != 0 ? formatText(63205, source, cause) : formatText(63105, source));
    result.leftOff.emplace_back(source, cause);
}

// A file of the disc that could not be written: which and why; a destination out of room
// (ENOSPC, EDQUOT) is the run's end for lack of space.
void noteWriteFailure(DiscResult& result, const std::string& path, int error)
{
    result.error = formatText(62102, path, systemErrorText(error));
    if (isLackOfSpace(error))
        result.end = DiscResult::End::NoSpace;
}

// Opens a track for one of the disc's passes. A track that cannot be opened is left off
// (its start -1) and the pass goes on; false when that came of a Stop (`result` says so).
enum class TrackOpening { Open, LeftOff, Stopped };

TrackOpening openTrack(CAudioMpegFile& file, const TrackTexts& text, bool floats, std::vector<std::int64_t>& starts,
                       DiscResult& result, CJobDialog* progress)
{
    file.SetFileName(text.source);
    file.SetFloatOutput(floats);
    file.SetStopCheck([progress] { return progress != nullptr && progress->PollStop(); });
    if (file.initRead() && file.GetSampleRate() != 0)
        return TrackOpening::Open;
    if (stopRequested(progress)) {
        result.end = DiscResult::End::Stopped;
        return TrackOpening::Stopped;
    }
    starts.push_back(-1);
    leaveOff(result, text.source, false);
    return TrackOpening::LeftOff;
}

// After each block of a track: the progress shown, and false on a Stop (`result` says so).
bool goOn(CJobDialog* progress, CAudioMpegFile& file, DiscResult& result)
{
    showProgress(progress, file);
    if (!stopRequested(progress))
        return true;
    result.end = DiscResult::End::Stopped;
    return false;
}

// The first pass of a disc by its peak, or of none: the tracks decoded to 16 bits and
// resampled as one stream while their format stays. False when it ended the disc (`result`
// says how).
bool sixteenBitPass(const std::vector<TrackTexts>& texts, DiscStream& stream, DiscPass& pass, DiscResult& result,
                    CJobDialog* progress)
{
    std::vector<std::int64_t>& starts = pass.starts;
    std::unique_ptr<PcmAdapter> adapter;
    std::uint32_t adapterRate = 0;
    unsigned adapterChannels = 0;
    std::int64_t segmentOut = 0;        // stream samples before the adapter in use
    std::int64_t segmentIn = 0;         // samples the adapter in use was given
    auto put = [&](const std::vector<unsigned char>& bytes) {
        peakOf(bytes, pass.peak);
        if (stream.append(bytes.data(), bytes.size()))
            return true;
        noteWriteFailure(result, stream.path(), errno);
        return false;
    };
    std::vector<unsigned char> block(CGaplessReader::kBlockSize);
    for (std::size_t t = 0; t < texts.size(); ++t) {
        CAudioMpegFile file;
        const TrackOpening opening = openTrack(file, texts[t], false, starts, result, progress);
        if (opening == TrackOpening::Stopped)
            return false;
        if (opening == TrackOpening::LeftOff)
            continue;
        const std::uint32_t rate = file.GetSampleRate();
        const unsigned channels = file.GetChannels();
        if (!adapter || rate != adapterRate || channels != adapterChannels) {
            // Another format: the resampler of the last one gives out what it holds.
            if (adapter && !put(adapter->finish()))
                return false;
            adapter = std::make_unique<PcmAdapter>(rate, channels);
            adapterRate = rate;
            adapterChannels = channels;
            segmentOut = stream.samples();
            segmentIn = 0;
        }
        starts.push_back(segmentOut + segmentIn * kRate / rate);
        CGaplessReader reader(file, true);
        reader.Begin();
        std::int64_t decoded = 0;
        for (;;) {
            const long n = reader.Read(block.data(), CGaplessReader::kBlockSize);
            if (n > 0) {
                decoded += n;
                segmentIn += n / static_cast<long>(2 * channels);
                const auto& out = adapter->passesThrough()
                                      ? std::vector<unsigned char>(block.begin(), block.begin() + n)
                                      : adapter->process(block.data(), static_cast<std::size_t>(n));
                if (!put(out))
                    return false;
            }
            if (!goOn(progress, file, result))
                return false;
            if (n < CGaplessReader::kBlockSize)
                break;
        }
        if (file.HasReadError() || decoded == 0) {
            // What it gave stays in the stream (the next track follows it without a gap), but
            // the track is not one of the disc's own.
            leaveOff(result, texts[t].source, file.HasReadError());
            starts.back() = -1;
        }
        file.exitRead();
    }
    return !adapter || put(adapter->finish());
}

// The first pass of a disc by its loudness, over tracks [first, end): decoded to floats as
// the loudness modes decode a file, resampled as one stream while their rate stays, each
// track's part measured (the resampler's last samples with the track they follow); the
// values are kept as they are until the album's gain is known. `pass.starts` holds the
// tracks' starts in `stream`, `pass.meters` their meters.
bool floatPass(const std::vector<TrackTexts>& texts, std::size_t first, std::size_t end, DiscStream& stream,
               DiscPass& pass, DiscResult& result, CJobDialog* progress)
{
    std::vector<std::int64_t>& starts = pass.starts;
    pass.meters.resize(end - first);
    std::unique_ptr<FloatResampler> resampler;   // none at 44100 Hz
    std::uint32_t segmentRate = 0;
    std::int64_t segmentOut = 0;                 // stream samples before this rate's segment
    std::int64_t segmentIn = 0;                  // samples the segment was given
    LoudnessMeter* last = nullptr;               // the meter of the last track that gave audio
    auto put = [&](const std::vector<float>& values, LoudnessMeter* meter) {
        if (values.empty())
            return true;
        if (meter != nullptr)
            meter->addSixteenBitScale(values);
        if (stream.append(values.data(), values.size() * sizeof(float)))
            return true;
        noteWriteFailure(result, stream.path(), errno);
        return false;
    };
    auto finishSegment = [&] {
        std::vector<float> rest;
        if (resampler)
            resampler->finish(rest);
        resampler.reset();
        return put(rest, last);
    };
    for (std::size_t t = first; t < end; ++t) {
        CAudioMpegFile file;
        const TrackOpening opening = openTrack(file, texts[t], true, starts, result, progress);
        if (opening == TrackOpening::Stopped)
            return false;
        if (opening == TrackOpening::LeftOff)
            continue;
        const std::uint32_t rate = file.GetSampleRate();
        const unsigned channels = file.GetChannels() == 1 ? 1 : 2;
        if (segmentRate != rate) {
            // Another rate: the resampler of the last one gives out what it holds.
            if (!finishSegment())
                return false;
            if (rate != kRate)
                resampler = std::make_unique<FloatResampler>(rate);
            segmentRate = rate;
            segmentOut = stream.samples();
            segmentIn = 0;
        }
        starts.push_back(segmentOut + segmentIn * kRate / rate);
        auto& meter = pass.meters[t - first];
        meter = std::make_unique<LoudnessMeter>();
        FloatStream floats(file, true, resampler.get());
        for (;;) {
            const std::vector<float>& values = floats.next();
            if (!put(values, meter.get()))
                return false;
            if (!goOn(progress, file, result))
                return false;
            if (values.empty())
                break;
        }
        segmentIn += floats.decodedValues() / channels;
        if (file.HasReadError() || floats.decodedValues() == 0) {
            // As in the 16-bit pass: what it gave stays in the stream and in the album's
            // measure (it is on the disc), but the track is not one of the disc's own.
            leaveOff(result, texts[t].source, file.HasReadError());
            starts.back() = -1;
        }
        if (floats.decodedValues() == 0)
            meter.reset();
        else
            last = meter.get();
        file.exitRead();
    }
    return finishSegment();
}

// The parts of a disc that its loudness pass can decode apart: a track at 44.1 kHz alone,
// tracks of another rate that follow each other together (their resampler is carried from
// one to the next). A track that cannot be opened goes with the part it falls in.
std::vector<std::pair<std::size_t, std::size_t>> discParts(const std::vector<TrackTexts>& texts)
{
    std::vector<std::pair<std::size_t, std::size_t>> parts;
    std::uint32_t partRate = 0;   // 0 while the part holds only tracks that cannot be opened
    for (std::size_t t = 0; t < texts.size(); ++t) {
        CAudioMpegFile file;
        file.SetFileName(texts[t].source);
        const std::uint32_t rate = file.OpenFile(CAudioFile::modeReadHeader) ? file.GetSampleRate() : 0;
        const bool joins = !parts.empty() && (rate == 0 || partRate == 0 || (rate == partRate && rate != kRate));
        if (joins) {
            parts.back().second = t + 1;
            if (partRate == 0)
                partRate = rate;
        } else {
            parts.emplace_back(t, t + 1);
            partRate = rate;
        }
    }
    return parts;
}

// One part's first pass, in a stream of its own.
struct DiscPartPass {
    std::optional<DiscStream> stream;
    DiscPass pass;
    DiscResult notes;   // its warnings and tracks left off; an error or a Stop that ended it
    bool complete = false;
};

DiscPartPass floatPartPass(const std::vector<TrackTexts>& texts, std::pair<std::size_t, std::size_t> part,
                           const std::string& streamName, CJobDialog* progress)
{
    DiscPartPass out;
    int error = 0;
    auto file = PrivateFile::create(streamName, &error);
    if (!file) {
        noteWriteFailure(out.notes, folderPart(streamName), error);
        return out;
    }
    out.stream.emplace(std::move(*file), kFloatFrameBytes);
    out.complete = floatPass(texts, part.first, part.second, *out.stream, out.pass, out.notes, progress);
    return out;
}

// The first pass of a disc by its loudness: its parts decoded apart, on `jobs` workers side
// by side, and taken back in order as one stream of several files.
bool loudnessPass(const std::vector<TrackTexts>& texts, const std::string& streamName, unsigned jobs,
                  CJobDialog* progress, std::vector<DiscStream>& streams, DiscPass& pass, DiscResult& result)
{
    const auto parts = discParts(texts);
    std::int64_t offset = 0;
    auto join = [&](DiscPartPass& part) {
        result.warnings.insert(result.warnings.end(), part.notes.warnings.begin(), part.notes.warnings.end());
        result.leftOff.insert(result.leftOff.end(), part.notes.leftOff.begin(), part.notes.leftOff.end());
        if (!part.complete) {
            result.end = part.notes.end;
            result.error = part.notes.error;
            return false;
        }
        for (const std::int64_t start : part.pass.starts)
            pass.starts.push_back(start < 0 ? -1 : offset + start);
        for (auto& meter : part.pass.meters)
            pass.meters.push_back(std::move(meter));
        offset += part.stream->samples();
        streams.push_back(std::move(*part.stream));
        return true;
    };
    if (jobs <= 1 || parts.size() <= 1) {
        for (const auto& part : parts) {
            DiscPartPass done = floatPartPass(texts, part, streamName, progress);
            if (!join(done))
                return false;
        }
        return true;
    }
    OrderedWorkerPool<DiscPartPass> pool(parts.size(), jobs, StopPolicy::StopFilesRunning,
                                         [&texts, &parts, &streamName](std::size_t k, CJobDialog& sink) {
                                             return floatPartPass(texts, parts[k], streamName, &sink);
                                         });
    auto waiting = [progress](int percent) {
        if (progress != nullptr)
            progress->SetProgress(percent);
        return stopRequested(progress);
    };
    for (std::size_t k = 0; k < parts.size(); ++k) {
        DiscPartPass done = pool.Take(k, waiting);
        if (!join(done) || stopRequested(progress)) {
            pool.Stop();
            if (stopRequested(progress))
                result.end = DiscResult::End::Stopped;
            return false;
        }
    }
    return true;
}

}  // namespace

// The limit counts code points, not bytes, so a multi-byte character is never split. Each
// replacement is one character for one, which keeps the count right.
std::string CueText(const std::string& text)
{
    std::string out;
    std::size_t characters = 0;
    const auto points = codePoints(text);
    for (std::size_t k = 0; k < points.size() && characters < kMaxCdTextCharacters; ++k, ++characters) {
        // A piece runs up to the offset of the next code point, so the original bytes are copied
        // unchanged, invalid ones included.
        const std::size_t end = k + 1 < points.size() ? points[k + 1].first : text.size();
        std::string piece = text.substr(points[k].first, end - points[k].first);
        if (piece == "\"")
            piece = "'";
        else if (points[k].second < 0x20 || points[k].second == 0x7F)
            piece = " ";   // a line break or control character has no place in a cue sheet
        out += piece;
    }
    return out;
}

// An invalid byte is taken as its own value, at most 0xFF, and so never makes a text count as
// wide.
bool OutsideLatin1(const std::string& text)
{
    for (const auto& [at, point] : codePoints(text))
        if (point > 0xFF)
            return true;
    return false;
}

std::string DiscTime(std::int64_t samples)
{
    // Whole seconds, rounded down: 176399 samples give 00:03. The two digits are a minimum width,
    // so 6000 seconds print as 100:00.
    const std::int64_t seconds = samples / kRate;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

std::string DiscFolderName(const std::string& destination, const std::string& name,
                           const std::vector<std::string>& taken)
{
    // `taken` covers names that are reserved but not yet on disk. A symbolic link counts as
    // occupied as well, whatever it points to.
    for (int n = 1;; ++n) {
        const std::string candidate = n == 1 ? name : name + " (" + std::to_string(n) + ")";
        if (std::find(taken.begin(), taken.end(), candidate) == taken.end() &&
            pathKind(joinPath(destination, candidate)) == PathKind::Missing && !isSymbolicLink(joinPath(destination, candidate)))
            return candidate;
    }
}

CdDisc::CdDisc(const ConversionSettings& settings, CJobDialog* progress, std::function<void(const std::string&)> caption,
               unsigned jobs)
    : m_settings(settings), m_pProgress(progress), m_caption(std::move(caption)), m_jobs(jobs)
{
}

bool CdDisc::Stopped() const
{
    return m_pProgress != nullptr && m_pProgress->IsStopRequested();
}

DiscResult CdDisc::Write(const std::string& folderName, const std::vector<std::string>& tracks)
{
    DiscResult result;
    if (tracks.size() > kMaxDiscTracks) {
        result.end = DiscResult::End::Refused;
        result.error = formatText(63104, folderName, std::to_string(tracks.size()));
        return result;
    }
    // The album loudness keeps the disc's stream in floating point until its gain is known.
    const bool loudness = m_settings.normalize && m_settings.normalizeMode == NormalizeMode::albumLoudness;
    // Room for the disc's stream and its tracks, each of them a WAVE file's worth (the
    // stream twice that in floating point).
    std::uint64_t needed = 1 << 20;
    for (const std::string& source : tracks) {
        CAudioMpegFile file;
        file.SetFileName(source);
        file.SetStopCheck([this] { return m_pProgress != nullptr && m_pProgress->PollStop(); });
        if (file.OpenFile(CAudioFile::modeReadHeader))
            needed += (loudness ? 3 : 2) * FileConversion::OutputBytesFor(file.GetLength(), kOptionUncompressed);
    }
    if (freeSpace(m_settings.destination).value_or(0) <= needed) {
        result.end = DiscResult::End::NoSpace;
        return result;
    }
    result.folder = joinPath(m_settings.destination, folderName);
    if (const int error = createFolder(result.folder); error != 0) {
        noteWriteFailure(result, result.folder, error);
        return result;
    }
    // Whatever ends the disc early leaves nothing behind: the private files go with their
    // objects, and the folder made for it goes too.
    struct FolderGuard {
        std::string path;
        bool keep = false;
        ~FolderGuard()
        {
            if (!keep)
                removeEmptyFolder(path);
        }
    } folderGuard{result.folder};

    std::vector<TrackTexts> texts;
    for (const std::string& source : tracks) {
        TrackTexts t;
        t.source = source;
        t.target = FileConversion::OutputPathFor(result.folder, source);
        CId3Tag::ReadTexts(source, t.tags);
        texts.push_back(std::move(t));
    }

    // Pass 1: the album as one stream at 44.1 kHz, each track's start noted, the peak kept
    // or each track measured (in parts decoded side by side, kept in files of their own).
    if (m_caption)
        m_caption(loadString(loudness ? 63200 : 61233));
    int error = 0;
    const std::string streamName = joinPath(result.folder, folderName + ".pcm");
    std::vector<DiscStream> streams;
    DiscPass pass;
    if (loudness) {
        if (!loudnessPass(texts, streamName, m_jobs, m_pProgress, streams, pass, result))
            return result;
    } else {
        auto raw = PrivateFile::create(streamName, &error);
        if (!raw) {
            noteWriteFailure(result, result.folder, error);
            return result;
        }
        streams.emplace_back(std::move(*raw), kFrameBytes);
        if (!sixteenBitPass(texts, streams.back(), pass, result, m_pProgress))
            return result;
    }
    const std::vector<std::int64_t>& starts = pass.starts;
    std::int64_t total = 0;
    for (const DiscStream& stream : streams)
        total += stream.samples();

    // Track t covers the stream from its start down to a whole sector up to the next
    // track's, so that its last part-sector opens the next track; the last one is padded.
    std::vector<std::size_t> onDisc;
    for (std::size_t t = 0; t < texts.size(); ++t)
        if (starts[t] >= 0)
            onDisc.push_back(t);
    std::vector<std::int64_t> from(onDisc.size()), to(onDisc.size());
    for (std::size_t k = 0; k < onDisc.size(); ++k)
        from[k] = k == 0 ? 0 : starts[onDisc[k]] / kSectorSamples * kSectorSamples;
    for (std::size_t k = 0; k < onDisc.size(); ++k)
        to[k] = k + 1 < onDisc.size() ? from[k + 1] : (total + kSectorSamples - 1) / kSectorSamples * kSectorSamples;

    // Pass 2: the tracks with the disc's gain: the album peak's gain table, or the album
    // loudness's one real-valued gain, rounded to 16 bits here and only here.
    const bool album = m_settings.normalize;
    CNormalizeJob table;
    table.SetGain(album && !loudness ? CPeakScanJob::GainForPeak(pass.peak) : 100);
    if (album)
        table.SetGain(std::max<std::int32_t>(table.GetGain(), 0));
    table.BuildGainTable();
    LoudnessFigures albumFigures;
    double gain = 1.0;
    if (loudness) {
        std::vector<const LoudnessMeter*> measured;
        for (const auto& meter : pass.meters)
            if (meter)
                measured.push_back(meter.get());
        albumFigures = AlbumFigures(measured);
        gain = LoudnessGain(albumFigures.loudness, albumFigures.truePeak);
    }
    auto levellingOf = [&](std::size_t t) -> std::optional<Levelling> {
        if (!album)
            return std::nullopt;
        if (!loudness)
            return Levelling{ToDecibels(table.GetGain() / 100.0), std::nullopt, std::nullopt, std::nullopt};
        const LoudnessFigures own = pass.meters[t] ? pass.meters[t]->figures() : LoudnessFigures{};
        return Levelling{ToDecibels(gain), own.loudness,
                         own.truePeak > 0.0 ? std::optional(ToDecibels(own.truePeak)) : std::nullopt,
                         albumFigures.loudness};
    };
    if (m_caption && album)
        m_caption(loadString(61234));
    std::vector<PrivateFile> written;
    {
        // The stream's files read in turn, as one.
        std::size_t reading = 0;
        BufferedFileSource input;
        std::int64_t leftInFile = 0;
        const std::size_t frameBytes = loudness ? kFloatFrameBytes : kFrameBytes;
        auto readStream = [&](unsigned char* to, std::int64_t frames) {
            while (frames > 0) {
                if (leftInFile == 0) {
                    if (reading == streams.size() || !input.open(streams[reading].path()))
                        return false;
                    leftInFile = streams[reading++].samples();
                    continue;
                }
                const std::int64_t n = std::min(frames, leftInFile);
                const std::size_t bytes = static_cast<std::size_t>(n) * frameBytes;
                if (input.read(to, bytes) != bytes)
                    return false;
                to += bytes;
                frames -= n;
                leftInFile -= n;
            }
            return true;
        };
        // `frames` of the stream read into 16-bit PCM with the gain (false: the stream
        // could not be read back).
        std::vector<float> values;
        std::vector<unsigned char> rounded;
        auto readLevelled = [&](unsigned char* pcm, std::int64_t frames) {
            if (!loudness) {
                if (!readStream(pcm, frames))
                    return false;
                table.ApplyGainTable(pcm, static_cast<long>(frames * static_cast<std::int64_t>(kFrameBytes)));
                return true;
            }
            values.resize(static_cast<std::size_t>(frames) * 2);
            if (!readStream(reinterpret_cast<unsigned char*>(values.data()), frames))
                return false;
            RoundToPcm16(values, gain, rounded);
            std::memcpy(pcm, rounded.data(), rounded.size());
            return true;
        };
        const auto format = uncompressedFormat();
        std::vector<unsigned char> pcm;
        for (std::size_t k = 0; k < onDisc.size(); ++k) {
            const TrackTexts& track = texts[onDisc[k]];
            auto file = PrivateFile::create(track.target, &error);
            if (!file) {
                noteWriteFailure(result, track.target, error);
                return result;
            }
            try {
                CAudioWaveFile wave;
                wave.SetInfoText(track.tags.title, track.tags.artist);
                wave.initWrite(file->path().c_str(), &format);
                for (std::int64_t at = from[k]; at < to[k];) {
                    const std::int64_t n = std::min<std::int64_t>(to[k] - at, 16384);
                    pcm.assign(static_cast<std::size_t>(n) * kFrameBytes, 0);
                    // The last sector's rest is silence.
                    const std::int64_t available = std::clamp<std::int64_t>(total - at, 0, n);
                    if (available > 0 && !readLevelled(pcm.data(), available)) {
                        result.error = formatText(62102, streamName, systemErrorText(EIO));
                        return result;
                    }
                    wave.Write(pcm.data(), static_cast<long>(pcm.size()));
                    at += n;
                    if (m_pProgress != nullptr)
                        m_pProgress->SetProgress(static_cast<int>(at * 100 / std::max<std::int64_t>(1, to.back())));
                    if (Stopped()) {
                        result.end = DiscResult::End::Stopped;
                        return result;
                    }
                }
                wave.exitWrite();
            } catch (const CFileException& e) {
                result.end = isLackOfSpace(e.m_lOsError) ? DiscResult::End::NoSpace : DiscResult::End::Failed;
                result.error = formatText(62102, track.target, systemErrorText(e.m_lOsError != 0 ? e.m_lOsError : EIO));
                return result;
            }
            written.push_back(std::move(*file));
            result.tracks.push_back(DiscTrackResult{track.source, track.target, to[k] - from[k], levellingOf(onDisc[k])});
            if (to[k] - from[k] < kShortTrack)
                result.warnings.push_back(formatText(63106, fileNamePart(track.target), DiscTime(to[k] - from[k])));
        }
    }
    result.samples = onDisc.empty() ? 0 : to.back();

    // The cue sheet: one file per track, CD-TEXT from the tags.
    std::string discTitle;
    std::string discPerformer;
    for (const TrackTexts& t : texts) {
        if (discTitle.empty())
            discTitle = t.tags.album;
        if (discPerformer.empty())
            discPerformer = t.tags.albumArtist;
    }
    if (discTitle.empty())
        discTitle = folderName;
    if (discPerformer.empty() && !onDisc.empty()) {
        discPerformer = texts[onDisc[0]].tags.artist;
        for (std::size_t t : onDisc)
            if (texts[t].tags.artist != discPerformer)
                discPerformer.clear();
    }
    std::string cue;
    bool wide = false;
    auto line = [&](const std::string& indent, const char* key, const std::string& text) {
        if (text.empty())
            return;
        wide = wide || OutsideLatin1(text);
        cue += indent + key + " \"" + CueText(text) + "\"\n";
    };
    line("", "PERFORMER", discPerformer);
    line("", "TITLE", discTitle);
    for (std::size_t k = 0; k < onDisc.size(); ++k) {
        const TrackTexts& t = texts[onDisc[k]];
        char number[24];
        std::snprintf(number, sizeof number, "%02zu", k + 1);
        cue += "FILE \"" + CueText(fileNamePart(t.target)) + "\" WAVE\n";
        cue += std::string("  TRACK ") + number + " AUDIO\n";
        line("    ", "TITLE", t.tags.title);
        line("    ", "PERFORMER", t.tags.artist);
        cue += "    INDEX 01 00:00:00\n";
    }
    if (wide)
        result.warnings.push_back(formatText(63107, folderName));
    if (result.samples > kLongDisc)
        result.warnings.push_back(formatText(63108, folderName, DiscTime(result.samples)));
    result.cueSheet = joinPath(result.folder, folderName + ".cue");
    auto cueFile = PrivateFile::create(result.cueSheet, &error);
    if (!cueFile || (error = writeAll(cueFile->descriptor(), cue.data(), cue.size())) != 0) {
        noteWriteFailure(result, result.cueSheet, error);
        return result;
    }
    if (Stopped()) {
        result.end = DiscResult::End::Stopped;
        return result;
    }

    // Everything is written: now the files take their names.
    written.push_back(std::move(*cueFile));
    for (PrivateFile& file : written) {
        const std::string target = file.target();
        if ((error = file.commit(PrivateFile::Placement::NoReplace, m_settings.sources.get())) != 0) {
            result.error = formatText(62702, target, placementErrorText(error));
            result.end = isLackOfSpace(error) ? DiscResult::End::NoSpace : DiscResult::End::Failed;
            folderGuard.keep = true;
            return result;
        }
    }
    folderGuard.keep = true;
    result.end = DiscResult::End::Written;
    return result;
}

}  // namespace trackmend
