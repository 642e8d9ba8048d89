// The file check: walks one MPEG audio file with the frame scanner and gives its verdict.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "run/CAudioTask.h"
#include "check/CMp3FrameScanner.h"

class CJobDialog;

namespace trackmend {
class BufferedFileSource;
class ByteSource;
}

class CMp3Checker : public CAudioTask {
public:
    // Result codes of Analyze.
    static constexpr int kSound = 1;
    static constexpr int kReservedFrequency = 0;   // corrupt
    static constexpr int kUnknownFormat = -2;
    static constexpr int kNoHeader = -3;           // corrupt
    // The stop check ended the sync search (a large hole): the file was not walked to its
    // end and has no verdict.
    static constexpr int kStopped = -5;

    // No frame of any version and layer is shorter (MPEG-2 Layer III, 8 kbit/s, 24 kHz).
    static constexpr std::uint64_t kSmallestFrameBytes = 24;

    CMp3Checker();
    ~CMp3Checker() override;

    int Close() override;
    int Run() override { return 0; }
    void Idle() override {}

    int Analyze(CJobDialog* dialog);
    void Open(const std::string& path);
    // Checks bytes held by the caller (tests, fuzzing); the source must outlive the check.
    void OpenSource(trackmend::ByteSource* source);

    CMp3FrameInfo* GetFrame(int position) { return m_pScanner->GetFrame(position); }
    // Why the file could not be read (the system's error number), or 0.
    int GetInputError() const;
    // The file being checked, while it is open (null when it could not be opened).
    trackmend::BufferedFileSource* GetFile() const { return m_pScanner->GetFile(); }
    // Called during Analyze with the walk's position every 200 steps: another reader of the
    // same bytes can keep pace with the walk, and find them still in the processor's caches.
    void SetFollower(std::function<void(std::int64_t position)> follower) { m_follower = std::move(follower); }
    int GetStepCount() const { return m_nSteps; }
    // Asked at least once per MiB the walk's sync search crosses without finding a header;
    // true ends the walk (Analyze gives kStopped). Set after Open.
    void SetStopCheck(std::function<bool()> check) { m_pScanner->SetStopCheck(std::move(check)); }
    void SetSoundRunWatch(SoundRunWatch* watch) { m_pScanner->SetSoundRunWatch(watch); }

    // The desktop program pauses 10 ms after each progress report so that its window stays
    // responsive; the command line and the tests run without the pause.
    void SetPauseAfterProgress(bool pause) { m_bPauseAfterProgress = pause; }

private:
    // The report every 200 steps: the progress, or false when the 110 % rule ends the walk
    // (the file is then of unknown format).
    bool ReportProgress(CJobDialog* dialog, std::int64_t weighted);

    std::unique_ptr<CMp3FrameScanner> m_pScanner;
    std::function<void(std::int64_t)> m_follower;
    bool m_bPauseAfterProgress = true;
    int m_nSteps = 0;
};
