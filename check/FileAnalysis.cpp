#include "check/FileAnalysis.h"

#include "check/CMp3Checker.h"
#include "platform/FileOps.h"
#include "platform/ResourceShortage.h"
#include "platform/StringTable.h"

using trackmend::formatText;
using trackmend::loadString;

AnalysisOutcome DescribeCheck(CMp3Checker& checker, int code)
{
    AnalysisOutcome outcome;
    outcome.code = code;
    outcome.inputError = checker.GetInputError();
    // A read that failed for want of memory or descriptors says nothing about the file.
    trackmend::throwIfResourceShortage(outcome.inputError);
    if (outcome.inputError != 0)
        outcome.cause = trackmend::systemErrorText(outcome.inputError);
    if (code == CMp3Checker::kUnknownFormat) {
        outcome.resultText = loadString(61227);
        outcome.needsAttention = true;
        outcome.colour = kLineRed;
    } else if (code == CMp3Checker::kSound) {
        const CMp3FrameInfo* first = checker.GetFrame(0);
        outcome.sampleRateName = first->GetSampleRateName();
        if (first->HasHeaderFields()) {
            static constexpr int kRates[2][4] = {{22050, 24000, 16000, 0}, {44100, 48000, 32000, 0}};
            outcome.sampleRate = kRates[first->m_nVersion & 1][first->m_nSampleRateIndex & 3];
        }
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

AnalysisOutcome AnalyzeFile(const std::string& path, CJobDialog* progress, bool pauseAfterProgress, bool deep)
{
    CMp3Checker checker;
    checker.SetPauseAfterProgress(pauseAfterProgress);
    checker.Open(path);
    const int code = checker.Analyze(progress);
    AnalysisOutcome outcome = DescribeCheck(checker, code);
    checker.Close();
    outcome.diagnosis = trackmend::diagnoseFile(path, deep);
    outcome.deep = deep;
    if (deep && outcome.diagnosis.damage) {
        // Damage found by the thorough check: the lines of a walk that gave 0.
        AnalysisOutcome corrupt = DescribeCheck(checker, CMp3Checker::kReservedFrequency);
        outcome.resultText = corrupt.resultText;
        outcome.colour = corrupt.colour;
        outcome.needsAttention = true;
    }
    return outcome;
}

std::string VerdictOf(const AnalysisOutcome& outcome)
{
    return trackmend::verdictName(outcome.code, outcome.sampleRate, outcome.deep && outcome.diagnosis.damage);
}

std::vector<std::string> DetailLines(const trackmend::Diagnosis& diagnosis)
{
    std::vector<std::string> lines;
    lines.reserve(diagnosis.problems.size());
    for (const auto& problem : diagnosis.problems)
        lines.push_back(trackmend::problemDetailLine(problem));
    return lines;
}
