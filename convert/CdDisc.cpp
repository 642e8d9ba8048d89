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
#include "convert/OutputFormat.h"
#include "convert/PcmAdapter.h"
#include "platform/ByteSource.h"
#include "platform/FileException.h"
#include "platform/FileOps.h"
#include "platform/PrivateFile.h"
#include "platform/RiffWaveFormat.h"
#include "platform/StringTable.h"
#include "run/CJobDialog.h"

namespace trackmend {

namespace {

constexpr std::int64_t kRate = 44100;
constexpr std::size_t kFrameBytes = 4;   // 16-bit stereo
constexpr std::int64_t kShortTrack = 4 * kRate;
constexpr std::int64_t kLongDisc = 80 * 60 * kRate;

// The code points of a UTF-8 text (invalid bytes taken as Latin-1, one each), with the byte
// offset where each begins.
std::vector<std::pair<std::size_t, char32_t>> codePoints(const std::string& text)
{
    std::vector<std::pair<std::size_t, char32_t>> points;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool valid = length > 0 && i + static_cast<std::size_t>(length) <= text.size();
        char32_t point = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        for (int k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            valid = (next & 0xC0) == 0x80;
            point = point << 6 | (next & 0x3F);
        }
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

// A raw PCM stream of the whole disc at 44.1 kHz stereo, written once and read back once.
class DiscStream {
public:
    explicit DiscStream(PrivateFile file) : m_file(std::move(file)) {}
    bool append(const std::vector<unsigned char>& bytes)
    {
        if (bytes.empty())
            return true;
        m_bytes += static_cast<std::int64_t>(bytes.size());
        return writeAll(m_file.descriptor(), bytes.data(), bytes.size()) == 0;
    }
    std::int64_t samples() const { return m_bytes / static_cast<std::int64_t>(kFrameBytes); }
    const std::string& path() const { return m_file.path(); }

private:
    PrivateFile m_file;
    std::int64_t m_bytes = 0;
};

void peakOf(const std::vector<unsigned char>& bytes, std::int32_t& peak)
{
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        std::int16_t s;
        std::memcpy(&s, bytes.data() + i, 2);
        peak = std::max(peak, std::abs(static_cast<std::int32_t>(s)));
    }
}

}  // namespace

std::string CueText(const std::string& text)
{
    std::string out;
    std::size_t characters = 0;
    const auto points = codePoints(text);
    for (std::size_t k = 0; k < points.size() && characters < kMaxCdTextCharacters; ++k, ++characters) {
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

bool OutsideLatin1(const std::string& text)
{
    for (const auto& [at, point] : codePoints(text))
        if (point > 0xFF)
            return true;
    return false;
}

std::string DiscTime(std::int64_t samples)
{
    const std::int64_t seconds = samples / kRate;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

std::string DiscFolderName(const std::string& destination, const std::string& name,
                           const std::vector<std::string>& taken)
{
    for (int n = 1;; ++n) {
        const std::string candidate = n == 1 ? name : name + " (" + std::to_string(n) + ")";
        if (std::find(taken.begin(), taken.end(), candidate) == taken.end() &&
            pathKind(joinPath(destination, candidate)) == PathKind::Missing && !isSymbolicLink(joinPath(destination, candidate)))
            return candidate;
    }
}

CdDisc::CdDisc(const ConversionSettings& settings, CJobDialog* progress, std::function<void(const std::string&)> caption)
    : m_settings(settings), m_pProgress(progress), m_caption(std::move(caption))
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
    // Room for the disc's stream and its tracks, each of them a WAVE file's worth.
    std::uint64_t needed = 1 << 20;
    for (const std::string& source : tracks) {
        CAudioMpegFile file;
        file.SetFileName(source);
        file.SetStopCheck([this] { return Stopped(); });
        if (file.OpenFile(CAudioFile::modeReadHeader))
            needed += 2 * FileConversion::OutputBytesFor(file.GetLength(), kOptionUncompressed);
    }
    if (freeSpace(m_settings.destination).value_or(0) <= needed) {
        result.end = DiscResult::End::NoSpace;
        return result;
    }
    result.folder = joinPath(m_settings.destination, folderName);
    if (const int error = createFolder(result.folder); error != 0) {
        result.error = formatText(62102, result.folder, systemErrorText(error));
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

    int error = 0;
    auto raw = PrivateFile::create(joinPath(result.folder, folderName + ".pcm"), &error);
    if (!raw) {
        result.error = formatText(62102, result.folder, systemErrorText(error));
        return result;
    }
    DiscStream stream(std::move(*raw));

    // Pass 1: the album as one stream at 44.1 kHz, each track's start noted, the peak kept.
    if (m_caption)
        m_caption(loadString(61233));
    std::vector<std::int64_t> starts;   // in samples of the stream, per track (-1: not on the disc)
    std::unique_ptr<PcmAdapter> adapter;
    std::uint32_t adapterRate = 0;
    unsigned adapterChannels = 0;
    std::int64_t segmentOut = 0;        // stream samples before the adapter in use
    std::int64_t segmentIn = 0;         // samples the adapter in use was given
    std::int32_t peak = -1;
    auto put = [&](const std::vector<unsigned char>& bytes) {
        peakOf(bytes, peak);
        return stream.append(bytes);
    };
    std::vector<unsigned char> block(CGaplessReader::kBlockSize);
    for (std::size_t t = 0; t < texts.size(); ++t) {
        CAudioMpegFile file;
        file.SetFileName(texts[t].source);
        file.SetStopCheck([this] { return Stopped(); });
        if (!file.initRead() || file.GetSampleRate() == 0) {
            if (Stopped()) {
                result.end = DiscResult::End::Stopped;
                return result;
            }
            starts.push_back(-1);
            result.warnings.push_back(formatText(63105, texts[t].source));
            continue;
        }
        const std::uint32_t rate = file.GetSampleRate();
        const unsigned channels = file.GetChannels();
        if (!adapter || rate != adapterRate || channels != adapterChannels) {
            // Another format: the resampler of the last one gives out what it holds.
            if (adapter && !put(adapter->finish())) {
                result.error = formatText(62102, stream.path(), systemErrorText(errno));
                return result;
            }
            adapter = std::make_unique<PcmAdapter>(rate, channels);
            adapterRate = rate;
            adapterChannels = channels;
            segmentOut = stream.samples();
            segmentIn = 0;
        }
        starts.push_back(segmentOut + segmentIn * kRate / rate);
        CGaplessReader reader(file, true);
        reader.Begin();
        const std::uint32_t length = std::max<std::uint32_t>(1, file.GetLength());
        std::int64_t decoded = 0;
        for (;;) {
            const long n = reader.Read(block.data(), CGaplessReader::kBlockSize);
            if (n > 0) {
                decoded += n;
                segmentIn += n / static_cast<long>(2 * channels);
                const auto& out = adapter->passesThrough()
                                      ? std::vector<unsigned char>(block.begin(), block.begin() + n)
                                      : adapter->process(block.data(), static_cast<std::size_t>(n));
                if (!put(out)) {
                    result.error = formatText(62102, stream.path(), systemErrorText(errno));
                    return result;
                }
            }
            if (m_pProgress != nullptr)
                m_pProgress->SetProgress(static_cast<int>(std::min<std::uint64_t>(
                    100, std::uint64_t(file.GetPosition()) * 100 / length)));
            if (Stopped()) {
                result.end = DiscResult::End::Stopped;
                return result;
            }
            if (n < CGaplessReader::kBlockSize)
                break;
        }
        if (file.HasReadError() || decoded == 0) {
            // What it gave stays in the stream (the next track follows it without a gap), but
            // the track is not one of the disc's own.
            result.warnings.push_back(formatText(63105, texts[t].source));
            starts.back() = -1;
        }
        file.exitRead();
    }
    if (adapter && !put(adapter->finish())) {
        result.error = formatText(62102, stream.path(), systemErrorText(errno));
        return result;
    }
    const std::int64_t total = stream.samples();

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

    // Pass 2: the tracks with the disc's gain.
    const bool album = m_settings.normalize;
    CNormalizeJob table;
    table.SetGain(album ? CPeakScanJob::GainForPeak(peak) : 100);
    if (album)
        table.SetGain(std::max<std::int32_t>(table.GetGain(), 0));
    table.BuildGainTable();
    if (m_caption && album)
        m_caption(loadString(61234));
    std::vector<PrivateFile> written;
    {
        BufferedFileSource input;
        if (!input.open(stream.path())) {
            result.error = formatText(62102, stream.path(), systemErrorText(errno));
            return result;
        }
        const auto format = uncompressedFormat();
        std::vector<unsigned char> pcm;
        for (std::size_t k = 0; k < onDisc.size(); ++k) {
            const TrackTexts& track = texts[onDisc[k]];
            auto file = PrivateFile::create(track.target, &error);
            if (!file) {
                result.error = formatText(62102, track.target, systemErrorText(error));
                return result;
            }
            try {
                CAudioWaveFile wave;
                wave.SetInfoText(track.tags.title, track.tags.artist);
                wave.initWrite(file->path().c_str(), &format);
                for (std::int64_t at = from[k]; at < to[k];) {
                    const std::int64_t n = std::min<std::int64_t>(to[k] - at, 16384);
                    pcm.assign(static_cast<std::size_t>(n) * kFrameBytes, 0);
                    const std::int64_t available = std::clamp<std::int64_t>(total - at, 0, n);
                    if (available > 0 &&
                        input.read(pcm.data(), static_cast<std::size_t>(available) * kFrameBytes) !=
                            static_cast<std::size_t>(available) * kFrameBytes) {
                        result.error = formatText(62102, stream.path(), systemErrorText(EIO));
                        return result;
                    }
                    table.ApplyGainTable(pcm.data(), static_cast<long>(pcm.size()));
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
                result.end = e.m_cause == CFileException::diskFull && e.m_lOsError == ENOSPC ? DiscResult::End::NoSpace
                                                                                             : DiscResult::End::Failed;
                result.error = formatText(62102, track.target, systemErrorText(e.m_lOsError != 0 ? e.m_lOsError : EIO));
                return result;
            }
            written.push_back(std::move(*file));
            result.tracks.push_back(DiscTrackResult{track.source, track.target, to[k] - from[k]});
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
        result.error = formatText(62102, result.cueSheet, systemErrorText(error));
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
            result.end = DiscResult::End::Failed;
            folderGuard.keep = true;
            return result;
        }
    }
    folderGuard.keep = true;
    result.end = DiscResult::End::Written;
    return result;
}

}  // namespace trackmend
