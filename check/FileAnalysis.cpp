#include "check/FileAnalysis.h"

#include "check/CMp3Checker.h"
#include "platform/FileOps.h"
#include "platform/StringTable.h"

using trackmend::formatText;
using trackmend::loadString;

AnalysisOutcome DescribeCheck(CMp3Checker& checker, int code)
{
    AnalysisOutcome outcome;
    outcome.code = code;
    outcome.inputError = checker.GetInputError();
    if (outcome.inputError != 0)
        outcome.cause = trackmend::systemErrorText(outcome.inputError);
    if (code == CMp3Checker::kUnknownFormat) {
        outcome.resultText = loadString(61227);
        outcome.needsAttention = true;
        outcome.colour = kLineRed;
    } else if (code == CMp3Checker::kSound) {
        const CMp3FrameInfo* first = checker.GetFrame(0);
        outcome.sampleRateName = first->GetSampleRateName();
        outcome.information = trackmend::formatString(
            "%s %s MPEG Layer: %s", {first->GetBitrateName(), first->GetSampleRateName(), first->GetLayerName()});
        const bool playable = first->HasHeaderFields() && first->m_nVersion == 1 && first->m_nSampleRateIndex <= 1;
        if (playable) {
            outcome.resultText = formatText(61211, outcome.information);
            outcome.colour = kLineDefault;
        } else {
            outcome.resultText = formatText(61212, outcome.information);
            outcome.needsAttention = true;
            outcome.colour = kLineRed;
        }
    } else {
        outcome.resultText = formatText(61213, std::string());
        outcome.needsAttention = true;
        outcome.colour = kLineRed;
    }
    return outcome;
}

AnalysisOutcome AnalyzeFile(const std::string& path, CJobDialog* progress, bool pauseAfterProgress)
{
    CMp3Checker checker;
    checker.SetPauseAfterProgress(pauseAfterProgress);
    checker.Open(path);
    const int code = checker.Analyze(progress);
    AnalysisOutcome outcome = DescribeCheck(checker, code);
    checker.Close();
    return outcome;
}
