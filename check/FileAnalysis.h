// The per-file step of an analysis: one file check turned into its verdict line. The
// dialog's loop and the command line's workers both use it.
#pragma once

#include <memory>
#include <string>

#include "check/CMp3Checker.h"
#include "check/Diagnosis.h"
#include "check/ResultsCache.h"
#include "run/DialogWindow.h"

class CJobDialog;

struct AnalysisOutcome {
    int code = 0;                  // the check's result code
    std::string information;       // "%s %s MPEG Layer: %s" of the first frame, or empty
    std::string resultText;        // the verdict line
    unsigned long colour = kLineDefault;
    bool needsAttention = false;   // joins the corrupt-file list
    std::string sampleRateName;    // of the first frame (sound files)
    int sampleRate = 0;            // of the first frame, in Hz (sound files)
    trackmend::Diagnosis diagnosis;   // what is wrong, where and how badly
    bool deep = false;             // the thorough check ran
    int inputError = 0;            // why the file could not be read, or 0
    std::string cause;             // the same in the system's words, for beside the verdict
    trackmend::WalkFacts walk;     // what the lines above are made of
    // Stop came while a search crossed a large hole: the file was not checked to its end
    // and has no verdict (no lines, nothing kept in the results cache).
    bool stopped = false;
};

// Runs the file check on `path`, reporting progress to `progress` (may be null), and the
// diagnosis beside it; with `deep` the thorough check, whose damage makes the file corrupt
// (the lines of a walk that gave 0).
AnalysisOutcome AnalyzeFile(const std::string& path, CJobDialog* progress, bool pauseAfterProgress, bool deep = false);
// The same, with the result kept in `cache` (may be null) taken when the file's key matches,
// and a fresh result kept there unless it met a read error or an injected fault, or the file
// changed while it was read.
AnalysisOutcome AnalyzeFileCached(const std::string& path, CJobDialog* progress, bool pauseAfterProgress, bool deep,
                                  trackmend::ResultsCache* cache);
// The outcome of a check from what it found: the lines in the language in use.
AnalysisOutcome OutcomeOf(const trackmend::CheckResult& result);

// The verdict of the JSON and CSV reports ("ok", "convert", "corrupt", "unknown").
std::string VerdictOf(const AnalysisOutcome& outcome);
// The --details lines of a file: one per problem.
std::vector<std::string> DetailLines(const trackmend::Diagnosis& diagnosis);

// The verdict for a check that has run; the conversion run builds on the same texts.
AnalysisOutcome DescribeCheck(CMp3Checker& checker, int code);

// The walk of one file and its diagnosis, from one reading of the file: the tracker takes
// the bytes from the walk's buffer as the walk goes (a short file is read whole, once, for
// both).
struct FileCheck {
    CMp3Checker checker;   // still open, for DescribeCheck
    int code = 0;          // the walk's result
    trackmend::Diagnosis diagnosis;
    // Stop came while the walk's or the tracker's search crossed a large hole (each asks
    // `progress` at least once per MiB it crosses): code and diagnosis are not a verdict.
    bool stopped = false;
};
std::unique_ptr<FileCheck> CheckFile(const std::string& path, CJobDialog* progress, bool pauseAfterProgress,
                                     bool deep);
// The same from the walk's facts alone.
AnalysisOutcome DescribeWalk(const trackmend::WalkFacts& walk);
