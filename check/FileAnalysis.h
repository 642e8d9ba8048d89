// The per-file step of an analysis: one file check turned into its verdict line. The
// dialog's loop and the command line's workers both use it.
#pragma once

#include <string>

#include "run/DialogWindow.h"

class CJobDialog;

struct AnalysisOutcome {
    int code = 0;                  // the check's result code
    std::string information;       // "%s %s MPEG Layer: %s" of the first frame, or empty
    std::string resultText;        // the verdict line
    unsigned long colour = kLineDefault;
    bool needsAttention = false;   // joins the corrupt-file list
    std::string sampleRateName;    // of the first frame (sound files)
    int inputError = 0;            // why the file could not be read, or 0
    std::string cause;             // the same in the system's words, for beside the verdict
};

// Runs the file check on `path`, reporting progress to `progress` (may be null).
AnalysisOutcome AnalyzeFile(const std::string& path, CJobDialog* progress, bool pauseAfterProgress);

class CMp3Checker;
// The verdict for a check that has run; the conversion run builds on the same texts.
AnalysisOutcome DescribeCheck(CMp3Checker& checker, int code);
