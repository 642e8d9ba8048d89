// The per-file step of a conversion run: check, decide, convert into a temporary file,
// normalise, and the two result lines. The dialog's loop runs it in place; the command
// line runs it on workers, ahead of the loop. Putting the output in its place is left
// to the loop, in the order of the files, so that no file past a Stop leaves anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "run/DialogWindow.h"
#include "audio/CAudioWaveFile.h"
#include "convert/LoudnessMeter.h"
#include "check/Diagnosis.h"
#include "platform/PrivateFile.h"

class CJobDialog;

namespace trackmend {

class SpaceLedger;

// How converted files are levelled: the 95 % peak rule, or EBU R128 loudness to -18 LUFS
// under a true-peak ceiling of -1 dBTP. The album modes give all files of one source folder
// one gain: the run measures the whole folder first and writes its files after.
enum class NormalizeMode { off, peak, album, loudness, albumLoudness };

inline bool IsAlbumMode(NormalizeMode mode)
{
    return mode == NormalizeMode::album || mode == NormalizeMode::albumLoudness;
}
inline bool IsLoudnessMode(NormalizeMode mode)
{
    return mode == NormalizeMode::loudness || mode == NormalizeMode::albumLoudness;
}

// The source folder of a path as given (what an album and a disc are made of).
std::string SourceFolderOf(const std::string& path);

struct ConversionSettings {
    std::string destination;
    int option = 0;                 // 0 = "1:1", 1 = "1:4"
    bool tryCorrupt = true;
    bool normalize = true;          // a gain step follows the conversion (any mode but off)
    NormalizeMode normalizeMode = NormalizeMode::peak;
    bool deep = false;              // the thorough check decides what is corrupt
    // Each source folder becomes a CD: the step only checks and decides, the disc is
    // written once its folder is complete.
    bool cd = false;
    bool pauseAfterProgress = true;
    bool gapless = true;            // the encoder's delay and padding and the header frame dropped
    // The run's sources: no output replaces one of them.
    std::shared_ptr<const ProtectedFiles> sources;
};

// An output waiting, complete, under its private name to be put in place under its own.
struct PendingOutput {
    std::shared_ptr<PrivateFile> file;   // removed with the last owner unless placed
    std::string target;
    std::optional<AudioPeak> peak;       // of its audio, kept while it was written
    const std::string& temporary() const { return file->path(); }
};

// What the run reports of a levelled file (decibels; the true peak is the source signal's
// as measured, before the gain).
struct Levelling {
    double gainDb = 0.0;
    std::optional<double> loudnessLufs;
    std::optional<double> truePeakDbtp;
    std::optional<double> albumLoudnessLufs;
};

// A file of the album loudness mode after its measuring pass, waiting for its album's gain.
struct AlbumMember {
    std::string lineText;
    LoudnessMeter meter;
};

// The gain of an album of the loudness mode, once all its files are measured.
struct AlbumLevel {
    double gain = 1.0;
    LoudnessFigures figures;
};

struct ConversionOutcome {
    enum class End { Lines, Abort, NoSpace };
    End end = End::Lines;
    std::string firstLine;
    std::string secondLine;
    unsigned long colour = kLineDefault;
    bool listed = false;            // joins the corrupt-file list
    std::optional<PendingOutput> output;
    std::string sourcePath;
    bool discTrack = false;         // to be written as a track of its folder's disc
    // Why the file was not converted, in the system's words where it has them ("" when
    // the source is to blame or all went well).
    std::string cause;
    int checkCode = 0;              // the walk's result
    int sampleRate = 0;             // of the first frame
    trackmend::Diagnosis diagnosis; // what the check and the decoding met
    std::optional<Levelling> levelling;
    std::optional<AlbumMember> album;       // the album loudness mode's writing pass is to come
};

// What the step asks of the place it runs in: progress and Stop (the dialog, or a worker's
// sink), the Status caption, and the run's free-space decisions.
struct ConversionHost {
    CJobDialog* progress = nullptr;
    std::function<void(const std::string&)> statusCaption;
    SpaceLedger* ledger = nullptr;
    std::size_t index = 0;
};

class FileConversion {
public:
    FileConversion(const ConversionSettings& settings, ConversionHost host);

    ConversionOutcome Run(const std::string& sourcePath);
    // The album loudness mode's writing pass, with the album's gain.
    void Finish(ConversionOutcome& outcome, const AlbumLevel& level);
    // The album's gain from its files' measuring passes.
    static AlbumLevel LevelOfAlbum(const std::vector<const AlbumMember*>& members);

    // The steps of the run, by the names the dialog has always used for them.
    bool ProcessFile(const std::string& sourcePath, std::string& lineText, ConversionOutcome& outcome);
    bool ConvertFile(const std::string& sourcePath, std::string& lineText, ConversionOutcome& outcome,
                     std::optional<double> gain = std::nullopt);
    // The loudness modes' measuring pass over a source; nullopt after a Stop.
    std::optional<LoudnessMeter> MeasureLoudness(const std::string& sourcePath);
    bool HasDiskSpace(const std::string& sourcePath);
    // Normalises the WAVE file `wavePath` in place (a normalised copy renamed over it). With
    // `known`, the peak its writer kept, the file is not scanned for it.
    bool NormalizeFile(const std::string& wavePath, const std::string& finalName,
                       const std::optional<AudioPeak>& known = std::nullopt);
    // The normalised copy of `wavePath` in a private file for `target`; nullopt after a
    // Stop or a failure.
    std::optional<PrivateFile> NormalizedCopy(const std::string& wavePath, const std::string& target,
                                              const std::optional<AudioPeak>& known);
    // Why the last normalised copy failed, in the system's words ("" after a Stop), and
    // whether that was the destination's lack of space.
    const std::string& NormalizeFailure() const { return m_strNormalizeFailure; }
    bool NormalizeLackedSpace() const;

    // The output's name: the source's name with its extension replaced by ".wav", inside
    // the destination folder.
    static std::string OutputPathFor(const std::string& destination, const std::string& sourcePath);
    // Bytes the option's file takes for `milliseconds` of audio, the header included.
    static std::uint64_t OutputBytesFor(std::uint32_t milliseconds, int option);

private:
    ConversionOutcome RunFile(const std::string& sourcePath);
    bool WriteFile(const std::string& sourcePath, std::string& lineText, ConversionOutcome& outcome,
                   std::optional<double> gain);
    bool StopRequested() const;
    void Caption(const std::string& text) const;
    void Progress(int percent) const;

    const ConversionSettings& m_settings;
    ConversionHost m_host;
    // The source's length in milliseconds, learnt from its header when first needed.
    std::uint32_t SourceLength(const std::string& sourcePath);

    bool m_bSpaceDecided = false;
    std::optional<std::uint32_t> m_nSourceLength;
    bool m_bSourceAtFault = false;   // nothing decoded
    int m_nNormalizeError = 0;       // the system's error that ended the last normalised copy, or 0
    std::string m_strNormalizeFailure;
    std::string m_strMeasureFailure; // why the last measuring pass failed ("" when it did not)
};

// The longest stream, in milliseconds, that `fileBytes` of MPEG audio of this layer, version
// (1 = MPEG-1) and rate can hold: every frame at the lowest bit rate.
std::uint64_t LongestPossibleMs(std::uint64_t fileBytes, int layer, int version, unsigned rate);

// Puts a finished step's output in its place: 0, or the error (PrivateFile::commit's) that
// kept it out; the private file is gone after it either way.
int PlaceOutput(PendingOutput& output, const ProtectedFiles* sources);
void DiscardOutput(PendingOutput& output);

}  // namespace trackmend
