// The per-file step of a conversion run: check, decide, convert into a temporary file,
// normalise, and the two result lines. The dialog's loop runs it in place; the command
// line runs it on workers, ahead of the loop. Putting the output in its place is left
// to the loop, in the order of the files, so that no file past a Stop leaves anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "run/DialogWindow.h"
#include "audio/CAudioWaveFile.h"
#include "check/Diagnosis.h"

class CJobDialog;

namespace trackmend {

class SpaceLedger;

struct ConversionSettings {
    std::string destination;
    int option = 0;                 // 0 = "1:1", 1 = "1:4"
    bool tryCorrupt = true;
    bool normalize = true;
    bool deep = false;              // the thorough check decides what is corrupt
    bool pauseAfterProgress = true;
    // Told of every temporary file made (true) and gone (false); the command line removes
    // them when it has to end at once.
    std::function<void(const std::string&, bool)> temporaryFiles;
};

// An output waiting to be put in place under its name.
struct PendingOutput {
    std::string temporary;
    std::string target;
    bool onlyIfNew = false;         // a stopped conversion replaces no earlier file
    std::optional<AudioPeak> peak;  // of its audio, kept while it was written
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
    int checkCode = 0;              // the walk's result
    int sampleRate = 0;             // of the first frame
    trackmend::Diagnosis diagnosis; // what the check and the decoding met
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

    // The steps of the run, by the names the dialog has always used for them.
    bool ProcessFile(const std::string& sourcePath, std::string& lineText, ConversionOutcome& outcome);
    bool ConvertFile(const std::string& sourcePath, std::string& lineText, ConversionOutcome& outcome);
    bool HasDiskSpace(const std::string& sourcePath);
    // With `known`, the peak its writer kept, the file is not scanned for it.
    bool NormalizeFile(const std::string& wavePath, const std::string& finalName,
                       const std::optional<AudioPeak>& known = std::nullopt);

    // The output's name: the source's name with its extension replaced by ".wav", inside
    // the destination folder.
    static std::string OutputPathFor(const std::string& destination, const std::string& sourcePath);
    // Bytes the option's file takes for `milliseconds` of audio, the header included.
    static std::uint64_t OutputBytesFor(std::uint32_t milliseconds, int option);

private:
    bool StopRequested() const;
    void Caption(const std::string& text) const;
    void Progress(int percent) const;
    void Temporary(const std::string& path, bool created) const;

    const ConversionSettings& m_settings;
    ConversionHost m_host;
    bool m_bSpaceDecided = false;
    bool m_bSourceAtFault = false;   // nothing decoded
};

// Puts a finished step's output in its place; false when the target had to stay as it
// was (a stopped conversion over an earlier file). The temporary file is gone after it.
bool PlaceOutput(const PendingOutput& output, const std::function<void(const std::string&, bool)>& temporaryFiles);
void DiscardOutput(const PendingOutput& output, const std::function<void(const std::string&, bool)>& temporaryFiles);

}  // namespace trackmend
