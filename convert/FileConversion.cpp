#include "convert/FileConversion.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "run/CJobDialog.h"
#include "audio/CAudioFileSource.h"
#include "audio/CAudioMpegFile.h"
#include "audio/CAudioWaveFile.h"
#include "check/CMp3Checker.h"
#include "check/FileAnalysis.h"
#include "convert/CConvertJob.h"
#include "convert/CLoudnessScanJob.h"
#include "convert/CPeakScanJob.h"
#include "convert/CNormalizeJob.h"
#include "convert/OutputFormat.h"
#include "mpeg/MP3_Header.h"
#include "run/SpaceLedger.h"
#include "platform/FileException.h"
#include "platform/FileOps.h"
#include "platform/ResourceShortage.h"
#include "platform/StringTable.h"

namespace trackmend {

namespace {

// Room kept free beyond what a file needs: headers, the file system's own blocks.
constexpr std::uint64_t kSpaceMargin = 1 << 20;
constexpr std::uint64_t kLargestWave = 0xFFFFFFFFull;

bool IsLackOfSpace(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

}  // namespace

std::uint64_t LongestPossibleMs(std::uint64_t fileBytes, int layer, int version, unsigned rate)
{
    // The lowest bit rate of each table; frames hold whole slots, rounded down.
    const unsigned lowest = layer == 1 || version == 1 ? 32000 : 8000;
    const unsigned samples = layer == 1 ? 384 : layer == 3 && version == 0 ? 576 : 1152;
    const std::uint64_t shortest = layer == 1 ? 4 * (12ull * lowest / rate) : std::uint64_t(samples / 8) * lowest / rate;
    if (shortest == 0 || rate == 0)
        return std::numeric_limits<std::uint32_t>::max();
    const std::uint64_t frames = (fileBytes + shortest - 1) / shortest;
    return (frames * samples * 1000 + rate - 1) / rate;
}

FileConversion::FileConversion(const ConversionSettings& settings, ConversionHost host)
    : m_settings(settings), m_host(std::move(host))
{
}

std::uint32_t FileConversion::SourceLength(const std::string& sourcePath)
{
    // Both the space check and the size limit ask: the file is opened for it once.
    if (!m_nSourceLength) {
        CAudioMpegFile file;
        file.SetFileName(sourcePath);
        file.SetStopCheck([this] { return m_host.progress != nullptr && m_host.progress->PollStop(); });
        m_nSourceLength = file.OpenFile(CAudioFile::modeReadHeader) ? file.GetLength() : 0;
        // As far as it can be trusted: a header's frame count may claim more frames than the
        // file's bytes can hold, so it is bounded by the file's size over the shortest frame
        // of the stream's version, layer and rate.
        const MP3_Header* header = file.GetStreamHeader();
        const auto size = fileSize(sourcePath);
        if (header != nullptr && size && header->frequency() != 0)
            m_nSourceLength = static_cast<std::uint32_t>(std::min<std::uint64_t>(
                *m_nSourceLength, LongestPossibleMs(static_cast<std::uint64_t>(*size), header->layer(),
                                                    header->version(), header->frequency())));
    }
    return *m_nSourceLength;
}

bool FileConversion::StopRequested() const
{
    return m_host.progress != nullptr && m_host.progress->IsStopRequested();
}

void FileConversion::Caption(const std::string& text) const
{
    if (m_host.statusCaption)
        m_host.statusCaption(text);
}

void FileConversion::Progress(int percent) const
{
    if (m_host.progress != nullptr)
        m_host.progress->SetProgress(percent);
}

std::string SourceFolderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string FileConversion::OutputPathFor(const std::string& destination, const std::string& sourcePath)
{
    std::string name = fileNamePart(sourcePath);
    auto dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return joinPath(destination, name + ".wav");
}

std::uint64_t FileConversion::OutputBytesFor(std::uint32_t milliseconds, int option)
{
    // A compressed file's header holds the format's extension and the "fact" chunk.
    const std::uint64_t header = option == kOptionCompressed ? 60 : 44;
    const std::uint64_t body = std::uint64_t(milliseconds) * OutputByteRate(option) / 1000;
    // A compressed file ends in a whole block.
    return header + body + (option == kOptionCompressed ? 2048 : 0);
}

ConversionOutcome FileConversion::Run(const std::string& sourcePath)
{
    try {
        return RunFile(sourcePath);
    } catch (...) {
        // The file will be run again (a shortage) or the run ends: the files after it do
        // not wait for its free-space decision.
        if (m_host.ledger != nullptr)
            m_host.ledger->withdraw(m_host.index);
        throw;
    }
}

ConversionOutcome FileConversion::RunFile(const std::string& sourcePath)
{
    ConversionOutcome outcome;
    outcome.sourcePath = sourcePath;
    outcome.firstLine = sourcePath;
    Caption(loadString(61232));

    const std::unique_ptr<FileCheck> check =
        CheckFile(sourcePath, m_host.progress, m_settings.pauseAfterProgress, m_settings.deep);
    CMp3Checker& checker = check->checker;
    const int walked = check->code;
    const AnalysisOutcome verdict = DescribeCheck(checker, walked);
    checker.Close();
    outcome.cause = verdict.cause;
    outcome.checkCode = walked;
    outcome.sampleRate = verdict.sampleRate;
    outcome.diagnosis = std::move(check->diagnosis);
    // Damage found by the thorough check makes the file corrupt, as a walk that gave 0.
    const int code = m_settings.deep && outcome.diagnosis.damage ? CMp3Checker::kReservedFrequency : walked;

    std::string lineText = sourcePath;
    auto convert = [&]() {
        // Once Stop is set, no new conversion starts.
        if (StopRequested()) {
            outcome.end = ConversionOutcome::End::Abort;
            return;
        }
        if (m_settings.cd) {
            // The disc is written as a whole, with its own question of room.
            outcome.discTrack = true;
            outcome.secondLine = loadString(61220);
            return;
        }
        if (!HasDiskSpace(sourcePath)) {
            outcome.end = ConversionOutcome::End::NoSpace;
            return;
        }
        if (!ProcessFile(sourcePath, lineText, outcome))
            outcome.end = ConversionOutcome::End::Abort;
        outcome.firstLine = lineText;
    };

    if (code == CMp3Checker::kUnknownFormat) {
        outcome.secondLine = loadString(61227);
        outcome.listed = true;
        outcome.colour = kLineRed;
    } else if (code == CMp3Checker::kSound) {
        // Every rate converts: the output is resampled to 44.1 kHz.
        outcome.colour = kLineDefault;
        convert();
    } else {
        outcome.secondLine = formatText(61213, std::string());
        outcome.listed = true;
        outcome.colour = kLineRed;
        if (m_settings.tryCorrupt && code != CMp3Checker::kNoHeader) {
            convert();
            outcome.colour = kLineRed;
            outcome.listed = true;
        }
    }
    if (m_host.ledger != nullptr) {
        if (!m_bSpaceDecided)
            m_host.ledger->pass(m_host.index);
        m_host.ledger->release(m_host.index);
    }
    return outcome;
}

bool FileConversion::HasDiskSpace(const std::string& sourcePath)
{
    std::uint64_t needed = OutputBytesFor(SourceLength(sourcePath), m_settings.option);
    // The temporary file of the normalisation stands beside it; the loudness modes write once.
    if (m_settings.normalize && !IsLoudnessMode(m_settings.normalizeMode))
        needed *= 2;
    needed += kSpaceMargin;
    const std::uint64_t available = freeSpace(m_settings.destination).value_or(0);
    m_bSpaceDecided = true;
    if (m_host.ledger != nullptr)
        return m_host.ledger->decide(m_host.index, available, needed);
    return available > needed;
}

bool FileConversion::ProcessFile(const std::string& sourcePath, std::string& lineText, ConversionOutcome& outcome)
{
    if (!IsLoudnessMode(m_settings.normalizeMode))
        return WriteFile(sourcePath, lineText, outcome, std::nullopt);
    std::optional<LoudnessMeter> meter = MeasureLoudness(sourcePath);
    if (!meter)
        return false;
    if (!m_strMeasureFailure.empty()) {
        // A file that cannot be measured cannot be levelled: it is not converted, and the
        // line says why.
        outcome.secondLine = loadString(61229);
        outcome.colour = kLineRed;
        outcome.cause = m_strMeasureFailure;
        Progress(0);
        return true;
    }
    if (m_settings.normalizeMode == NormalizeMode::albumLoudness) {
        // Nothing is written before the whole album is measured: the run's loop asks for it.
        outcome.album = AlbumMember{lineText, std::move(*meter)};
        return true;
    }
    const LoudnessFigures figures = meter->figures();
    const double gain = LoudnessGain(figures.loudness, figures.truePeak);
    outcome.levelling = Levelling{ToDecibels(gain), figures.loudness,
                                  figures.truePeak > 0.0 ? std::optional(ToDecibels(figures.truePeak)) : std::nullopt,
                                  std::nullopt};
    return WriteFile(sourcePath, lineText, outcome, gain);
}

bool FileConversion::WriteFile(const std::string& sourcePath, std::string& lineText, ConversionOutcome& outcome,
                               std::optional<double> gain)
{
    if (!ConvertFile(sourcePath, lineText, outcome, gain)) {
        if (outcome.end == ConversionOutcome::End::NoSpace)
            return true;
        outcome.secondLine = loadString(61229);
        outcome.colour = kLineRed;
        outcome.levelling.reset();
        if (m_bSourceAtFault)
            outcome.listed = true;
        Progress(0);
        return true;
    }
    if (StopRequested())
        return false;
    outcome.secondLine = loadString(61220);
    // Levelled as it was written; or an album's gain, known once the whole folder is
    // measured, which the run's loop applies.
    if (!m_settings.normalize || gain || IsAlbumMode(m_settings.normalizeMode))
        return true;
    auto normalized = NormalizedCopy(outcome.output->temporary(), lineText, outcome.output->peak);
    if (normalized) {
        if (outcome.output->peak)
            outcome.levelling = Levelling{ToDecibels(CPeakScanJob::GainForPeak(outcome.output->peak->peak) / 100.0),
                                          std::nullopt, std::nullopt, std::nullopt};
        outcome.output->file = std::make_shared<PrivateFile>(std::move(*normalized));
    } else if (IsLackOfSpace(m_nNormalizeError)) {
        outcome.end = ConversionOutcome::End::NoSpace;
    } else {
        outcome.cause = m_strNormalizeFailure;
        outcome.secondLine = loadString(62400);
        outcome.colour = kLineRed;
    }
    return true;
}

std::optional<LoudnessMeter> FileConversion::MeasureLoudness(const std::string& sourcePath)
{
    Caption(loadString(63200));
    m_strMeasureFailure.clear();
    CLoudnessScanJob scan;
    scan.SetGapless(m_settings.gapless);
    int stopped = 0;
    try {
        if (!scan.Prepare(sourcePath, m_host.progress)) {
            // Gone or closed to us since the check; a file that opens and holds nothing
            // to measure is left to the conversion, which says what the source is.
            if (const int error = readOpenError(sourcePath); error != 0)
                m_strMeasureFailure = systemErrorText(error);
        } else {
            stopped = scan.Run();
            if (scan.HasReadError())
                m_strMeasureFailure = systemErrorText(EIO);
        }
    } catch (...) {
        // Memory or descriptors short: the run's trouble, never this file's.
        if (const std::exception_ptr shortage = asResourceShortage(std::current_exception())) {
            scan.Close();
            std::rethrow_exception(shortage);
        }
        m_strMeasureFailure = currentExceptionText();
        if (m_strMeasureFailure.empty())
            m_strMeasureFailure = systemErrorText(EIO);
    }
    scan.Close();
    if (stopped != 0)
        return std::nullopt;
    Caption(std::string());
    return scan.TakeMeter();
}

AlbumLevel FileConversion::LevelOfAlbum(const std::vector<const AlbumMember*>& members)
{
    std::vector<const LoudnessMeter*> meters;
    for (const AlbumMember* member : members)
        meters.push_back(&member->meter);
    AlbumLevel level;
    level.figures = AlbumFigures(meters);
    level.gain = LoudnessGain(level.figures.loudness, level.figures.truePeak);
    return level;
}

void FileConversion::Finish(ConversionOutcome& outcome, const AlbumLevel& level)
{
    if (!outcome.album)
        return;
    AlbumMember member = std::move(*outcome.album);
    outcome.album.reset();
    const LoudnessFigures figures = member.meter.figures();
    outcome.levelling = Levelling{ToDecibels(level.gain), figures.loudness,
                                  figures.truePeak > 0.0 ? std::optional(ToDecibels(figures.truePeak)) : std::nullopt,
                                  level.figures.loudness};
    std::string lineText = member.lineText;
    if (!WriteFile(outcome.sourcePath, lineText, outcome, level.gain))
        outcome.end = ConversionOutcome::End::Abort;
    outcome.firstLine = lineText;
}

bool FileConversion::ConvertFile(const std::string& sourcePath, std::string& lineText, ConversionOutcome& outcome,
                                 std::optional<double> gain)
{
    Caption(loadString(61233));
    const std::string target = OutputPathFor(m_settings.destination, lineText);

    // A source that is its own output is refused: it would be replaced by what it became.
    if (sameFile(sourcePath, target) || (m_settings.sources && m_settings.sources->covers(target))) {
        outcome.cause = placementErrorText(PrivateFile::kWouldReplaceSource);
        return false;
    }
    // WAVE sizes are 32 bits: a longer output cannot be one valid file.
    if (OutputBytesFor(SourceLength(sourcePath), m_settings.option) > kLargestWave) {
        outcome.cause = systemErrorText(EFBIG);
        return false;
    }

    int error = 0;
    auto file = PrivateFile::create(target, &error);
    if (!file) {
        if (IsLackOfSpace(error))
            outcome.end = ConversionOutcome::End::NoSpace;
        outcome.cause = systemErrorText(error);
        return false;
    }

    CConvertJob job;
    int stopped = 0;
    try {
        job.SetGapless(m_settings.gapless);
        job.WatchStop(m_host.progress);
        if (gain)
            job.SetLevellingGain(*gain);
        job.Open(sourcePath, file->path(), m_settings.option);
        // The normalisation then takes the peak from here instead of reading the file twice.
        if (!gain && m_settings.normalize)
            job.TrackPeak();
        stopped = job.Convert(m_host.progress);
        job.Close();
    } catch (const CFileException& e) {
        // Whatever the estimate said, a full disk ends the run for lack of space; a file
        // system's size limit (EFBIG) is this file's failure.
        if (IsLackOfSpace(e.m_lOsError))
            outcome.end = ConversionOutcome::End::NoSpace;
        // The first cause is the one the line tells; closing may fail after it.
        outcome.cause = currentExceptionText();
        try {
            job.Close();
        } catch (...) {
        }
        return false;
    } catch (...) {
        try {
            job.Close();
        } catch (...) {
        }
        // Memory, descriptors or threads short: the run's trouble, never this file's.
        rethrowIfResourceShortage();
        // The first cause is the one the line tells; closing may fail after it.
        outcome.cause = currentExceptionText();
        return false;
    }
    // A stopped conversion leaves nothing (its private file goes with it), also one stopped
    // before the first frame was found.
    if (stopped != 0)
        return true;
    if (job.GetDecodedBytes() == 0) {
        // Nothing decoded: not a conversion. A source that can no longer be opened (gone,
        // or closed to us since the check) says why; otherwise its content is to blame.
        if (const int error = readOpenError(sourcePath); error != 0)
            outcome.cause = systemErrorText(error);
        else
            m_bSourceAtFault = true;
        return false;
    }
    lineText = target;
    outcome.output = PendingOutput{std::make_shared<PrivateFile>(std::move(*file)), target, job.GetWrittenPeak()};
    Caption(std::string());
    return true;
}

bool FileConversion::NormalizeFile(const std::string& wavePath, const std::string& finalName,
                                   const std::optional<AudioPeak>& known)
{
    if (!m_settings.normalize)
        return true;
    (void)finalName;
    auto copy = NormalizedCopy(wavePath, wavePath, known);
    return copy && copy->commit(PrivateFile::Placement::Replace) == 0;
}

std::optional<PrivateFile> FileConversion::NormalizedCopy(const std::string& wavePath, const std::string& target,
                                                          const std::optional<AudioPeak>& known)
{
    m_nNormalizeError = 0;
    m_strNormalizeFailure.clear();
    auto copy = PrivateFile::create(target, &m_nNormalizeError);
    if (!copy) {
        m_strNormalizeFailure = systemErrorText(m_nNormalizeError);
        return std::nullopt;
    }
    bool complete = false;
    {
        CNormalizeJob job;
        CAudioFileSource source;
        CAudioWaveFile wave;
        source.Open(wavePath.c_str());
        wave.SetFileName(copy->path());
        Caption(loadString(61234));
        if (source.GetFile() != nullptr && source.GetFile()->IsValid()) {
            int stopped = 0;
            try {
                // The copy keeps the title and artist the converted file carries.
                wave.SetInfoText(source.GetFile()->GetTitle(), source.GetFile()->GetArtist());
                job.Prepare(&source, &wave, m_settings.option, m_host.progress);
                if (known)
                    job.UseKnownPeak(*known);
                stopped = job.Run();
                job.Close();
                // Only a copy of every sample may replace the converted file.
                complete = stopped == 0 && job.GetCopiedBytes() == job.GetScannedBytes();
                if (!complete && stopped == 0)
                    m_strNormalizeFailure = systemErrorText(EIO);   // the converted file read back short
            } catch (const CFileException& e) {
                // A Stop during the copy comes as the user's exception: it is no failure.
                if (!StopRequested()) {
                    m_nNormalizeError = e.m_lOsError;
                    m_strNormalizeFailure = currentExceptionText();
                }
                try {
                    job.Close();
                } catch (...) {
                }
            } catch (...) {
                if (!StopRequested())
                    m_strNormalizeFailure = currentExceptionText();
                try {
                    job.Close();
                } catch (...) {
                }
                rethrowIfResourceShortage();
            }
        } else {
            // The converted file cannot be read back: why, as the system says it.
            const int error = readOpenError(wavePath);
            m_strNormalizeFailure = systemErrorText(error != 0 ? error : EIO);
        }
    }
    if (!complete) {
        if (m_strNormalizeFailure.empty() && !StopRequested())
            m_strNormalizeFailure = systemErrorText(EIO);
        return std::nullopt;
    }
    Caption(std::string());
    return copy;
}

bool FileConversion::NormalizeLackedSpace() const
{
    return IsLackOfSpace(m_nNormalizeError);
}

int PlaceOutput(PendingOutput& output, const ProtectedFiles* sources)
{
    const int error = output.file->commit(PrivateFile::Placement::Replace, sources);
    output.file.reset();
    return error;
}

void DiscardOutput(PendingOutput& output)
{
    output.file.reset();
}

}  // namespace trackmend
