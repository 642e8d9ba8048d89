#include "check/FileAnalysis.h"

#include "check/CMp3Checker.h"
#include "platform/ByteSource.h"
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

std::unique_ptr<FileCheck> CheckFile(const std::string& path, CJobDialog* progress, bool pauseAfterProgress, bool deep)
{
    auto check = std::make_unique<FileCheck>();
    CMp3Checker& checker = check->checker;
    checker.SetPauseAfterProgress(pauseAfterProgress);
    checker.Open(path);
    trackmend::BufferedFileSource* const file = checker.GetFile();
    if (file == nullptr) {
        // Not opened: no diagnosis either.
        check->code = checker.Analyze(progress);
        return check;
    }
    // The tracker reads the bytes the walk has read, from the walk's own buffer, a few
    // hundred frames behind it (where they are still in the processor's caches) and before
    // each refill; it leaves the last few frames before a refill (which may reach past the
    // buffer's end) to be read with the next bytes.
    constexpr std::int64_t kLastFramesLeft = 4 * 1024;
    trackmend::SideReader beside(*file);
    trackmend::Diagnoser diagnoser(beside, deep);
    file->setRefillObserver([&diagnoser](std::int64_t offset) { return diagnoser.follow(offset - kLastFramesLeft); });
    checker.SetFollower([&diagnoser](std::int64_t position) { diagnoser.follow(position - kLastFramesLeft); });
    check->code = checker.Analyze(progress);
    checker.SetFollower({});
    file->setRefillObserver({});
    check->diagnosis = diagnoser.finish();
    return check;
}

AnalysisOutcome AnalyzeFile(const std::string& path, CJobDialog* progress, bool pauseAfterProgress, bool deep)
{
    const std::unique_ptr<FileCheck> check = CheckFile(path, progress, pauseAfterProgress, deep);
    CMp3Checker& checker = check->checker;
    AnalysisOutcome outcome = DescribeCheck(checker, check->code);
    checker.Close();
    outcome.diagnosis = std::move(check->diagnosis);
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
