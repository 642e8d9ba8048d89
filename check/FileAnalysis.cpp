#include "check/FileAnalysis.h"

#include "check/CMp3Checker.h"
#include "platform/ByteSource.h"
#include "platform/FaultInjection.h"
#include "platform/FileOps.h"
#include "platform/ResourceShortage.h"
#include "platform/StringTable.h"
#include "run/CJobDialog.h"

using trackmend::formatText;
using trackmend::loadString;

AnalysisOutcome DescribeCheck(CMp3Checker& checker, int code)
{
    trackmend::WalkFacts walk;
    walk.code = code;
    walk.inputError = checker.GetInputError();
    // A read that failed for want of memory or descriptors says nothing about the file.
    trackmend::throwIfResourceShortage(walk.inputError);
    if (code == CMp3Checker::kSound) {
        const CMp3FrameInfo* first = checker.GetFrame(0);
        walk.headerDecoded = first->HasHeaderFields();
        walk.version = static_cast<std::uint8_t>(first->m_nVersion & 1);
        walk.layer = static_cast<std::uint8_t>(first->m_nLayer & 3);
        walk.bitrateIndex = static_cast<std::uint8_t>(first->m_nBitrateIndex & 15);
        walk.sampleRateIndex = static_cast<std::uint8_t>(first->m_nSampleRateIndex & 3);
    }
    return DescribeWalk(walk);
}

AnalysisOutcome DescribeWalk(const trackmend::WalkFacts& walk)
{
    AnalysisOutcome outcome;
    outcome.walk = walk;
    outcome.code = walk.code;
    outcome.inputError = walk.inputError;
    if (outcome.inputError != 0)
        outcome.cause = trackmend::systemErrorText(outcome.inputError);
    if (walk.code == CMp3Checker::kUnknownFormat) {
        outcome.resultText = loadString(61227);
        outcome.needsAttention = true;
        outcome.colour = kLineRed;
    } else if (walk.code == CMp3Checker::kSound) {
        outcome.sampleRateName = CMp3FrameInfo::SampleRateNameOf(walk.headerDecoded, walk.version, walk.sampleRateIndex);
        if (walk.headerDecoded) {
            static constexpr int kRates[2][4] = {{22050, 24000, 16000, 0}, {44100, 48000, 32000, 0}};
            outcome.sampleRate = kRates[walk.version & 1][walk.sampleRateIndex & 3];
        }
        outcome.information = trackmend::formatString(
            "%s %s MPEG Layer: %s",
            {CMp3FrameInfo::BitrateNameOf(walk.headerDecoded, walk.version, walk.layer, walk.bitrateIndex),
             outcome.sampleRateName, CMp3FrameInfo::LayerNameOf(walk.headerDecoded, walk.layer)});
        const bool playable = walk.headerDecoded && walk.version == 1 && walk.sampleRateIndex <= 1;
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

namespace {

// With the thorough check, damage makes the file corrupt: the lines of a walk that gave 0.
void applyThoroughVerdict(AnalysisOutcome& outcome)
{
    if (!outcome.deep || !outcome.diagnosis.damage)
        return;
    trackmend::WalkFacts corruptWalk = outcome.walk;
    corruptWalk.code = CMp3Checker::kReservedFrequency;
    const AnalysisOutcome corrupt = DescribeWalk(corruptWalk);
    outcome.resultText = corrupt.resultText;
    outcome.colour = corrupt.colour;
    outcome.needsAttention = true;
}

}  // namespace

std::unique_ptr<FileCheck> CheckFile(const std::string& path, CJobDialog* progress, bool pauseAfterProgress, bool deep)
{
    auto check = std::make_unique<FileCheck>();
    CMp3Checker& checker = check->checker;
    checker.SetPauseAfterProgress(pauseAfterProgress);
    checker.Open(path);
    // Searches across a large hole look at Stop every MiB; where the check runs in the
    // dialog's own loop the window's events are let through then.
    auto stop = [progress] { return progress != nullptr && progress->PollStop(); };
    checker.SetStopCheck(stop);
    trackmend::BufferedFileSource* const file = checker.GetFile();
    if (file == nullptr) {
        // Not opened: no diagnosis either.
        check->code = checker.Analyze(progress);
        check->diagnosis.readFailed = true;
        return check;
    }
    // The tracker reads the bytes the walk has read, from the walk's own buffer, a few
    // hundred frames behind it (where they are still in the processor's caches) and before
    // each refill; it leaves the last few frames before a refill (which may reach past the
    // buffer's end) to be read with the next bytes.
    constexpr std::int64_t kLastFramesLeft = 4 * 1024;
    trackmend::SideReader beside(*file);
    trackmend::Diagnoser diagnoser(beside, deep);
    diagnoser.setStopCheck(stop);
    // Runs of plain frames the walk steps over are told to the tracker, which takes them
    // whole: a sound frame is looked at once.
    SoundRunWatch watch;
    diagnoser.watch(&watch);
    checker.SetSoundRunWatch(&watch);
    file->setRefillObserver([&diagnoser](std::int64_t offset) { return diagnoser.follow(offset - kLastFramesLeft); });
    checker.SetFollower([&diagnoser](std::int64_t position) { diagnoser.follow(position - kLastFramesLeft); });
    check->code = checker.Analyze(progress);
    checker.SetFollower({});
    file->setRefillObserver({});
    checker.SetSoundRunWatch(nullptr);
    if (check->code == CMp3Checker::kStopped) {
        // The rest of the file is left unread, by the tracker too.
        check->diagnosis.stopped = true;
        check->stopped = true;
        return check;
    }
    check->diagnosis = diagnoser.finish();
    check->diagnosis.readFailed = beside.failed();
    check->stopped = check->diagnosis.stopped;
    return check;
}

AnalysisOutcome AnalyzeFile(const std::string& path, CJobDialog* progress, bool pauseAfterProgress, bool deep)
{
    const std::unique_ptr<FileCheck> check = CheckFile(path, progress, pauseAfterProgress, deep);
    CMp3Checker& checker = check->checker;
    if (check->stopped) {
        checker.Close();
        AnalysisOutcome stopped;
        stopped.code = CMp3Checker::kStopped;
        stopped.walk.code = CMp3Checker::kStopped;
        stopped.deep = deep;
        stopped.stopped = true;
        return stopped;
    }
    AnalysisOutcome outcome = DescribeCheck(checker, check->code);
    checker.Close();
    outcome.diagnosis = std::move(check->diagnosis);
    outcome.deep = deep;
    applyThoroughVerdict(outcome);
    return outcome;
}

AnalysisOutcome OutcomeOf(const trackmend::CheckResult& result)
{
    AnalysisOutcome outcome = DescribeWalk(result.walk);
    outcome.diagnosis = result.diagnosis;
    outcome.deep = result.deep;
    applyThoroughVerdict(outcome);
    return outcome;
}

AnalysisOutcome AnalyzeFileCached(const std::string& path, CJobDialog* progress, bool pauseAfterProgress, bool deep,
                                  trackmend::ResultsCache* cache)
{
    if (cache == nullptr)
        return AnalyzeFile(path, progress, pauseAfterProgress, deep);
    // The moment before the file is asked for and read: an entry is trusted only for a file
    // last modified well before it.
    const std::int64_t checkedAt = cache->now();
    const std::optional<trackmend::FileKey> key = trackmend::fileKeyOf(path);
    if (key) {
        if (std::optional<trackmend::CheckResult> kept = cache->lookup(*key, deep))
            return OutcomeOf(*kept);
    }
    AnalysisOutcome outcome = AnalyzeFile(path, progress, pauseAfterProgress, deep);
    // Never kept: what a read error or an injected fault made, a file changed meanwhile, or
    // a check that Stop ended before the file's end.
    trackmend::FaultInjection* faults = trackmend::installedFaults();
    const bool injected = faults != nullptr && faults->readsFailAfter(path) >= 0;
    if (key && !outcome.stopped && outcome.inputError == 0 && !outcome.diagnosis.readFailed && !injected && trackmend::fileKeyOf(path) == key) {
        trackmend::CheckResult result;
        result.walk = outcome.walk;
        result.diagnosis = outcome.diagnosis;
        result.deep = deep;
        cache->store(*key, result, checkedAt);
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
