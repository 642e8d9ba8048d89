#include "check/CMp3Checker.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "run/CJobDialog.h"

CMp3Checker::CMp3Checker() : m_pScanner(std::make_unique<CMp3FrameScanner>())
{
}

CMp3Checker::~CMp3Checker() = default;

int CMp3Checker::Close()
{
    return m_pScanner->CloseInput() ? 1 : 0;
}

void CMp3Checker::Open(const std::string& path)
{
    m_pScanner->SetPath(path);
    m_pScanner->OpenInput();
    m_pScanner->SetFrameCounter(-1);
}

int CMp3Checker::GetInputError() const
{
    return m_pScanner->GetInputError();
}

void CMp3Checker::OpenSource(trackmend::ByteSource* source)
{
    m_pScanner->UseSource(source);
    m_pScanner->SetFrameCounter(-1);
}

int CMp3Checker::Analyze(CJobDialog* dialog)
{
    if (dialog != nullptr)
        dialog->SetProgress(0);

    std::int64_t steps = 0;
    std::int64_t weighted = 0;   // always 100 x steps; 64 bits for files of any size
    bool more = true;
    for (;;) {
        // Runs of sound frames between two progress reports are taken in one go; each of
        // those steps gives 1 and only counts, exactly as the single steps below would.
        if (steps > 0) {
            const std::int64_t taken = m_pScanner->SkipSoundFrames(200 - steps % 200);
            if (taken > 0) {
                more = true;
                steps += taken;
                weighted += 100 * taken;
                m_nSteps = static_cast<int>(std::min<std::int64_t>(steps, 0x7FFFFFFF));
                if (steps % 200 == 0) {
                    if (!ReportProgress(dialog, weighted))
                        return kUnknownFormat;
                    if (m_follower)
                        m_follower(m_pScanner->GetPosition());
                }
                continue;
            }
        }
        const int r = m_pScanner->ScanNextFrame();
        if (m_pScanner->WasStopped())
            return kStopped;
        if (r == -1) {
            // Ignored during the first eleven steps.
            if (weighted > 1000)
                return kReservedFrequency;
        }
        if (r == 0) {
            if (weighted == 0)
                return kNoHeader;
            more = false;
        }
        if (r == 1) {
            more = true;
            if (steps == 0 && m_pScanner->GetFrame(0)->HasUnusableLength())
                return kUnknownFormat;
        }
        ++steps;
        weighted += 100;
        m_nSteps = static_cast<int>(std::min<std::int64_t>(steps, 0x7FFFFFFF));

        if (steps % 200 == 0) {
            if (!ReportProgress(dialog, weighted))
                return kUnknownFormat;
            if (m_follower)
                m_follower(m_pScanner->GetPosition());
        }
        if (!more)
            return kSound;
    }
}

bool CMp3Checker::ReportProgress(CJobDialog* dialog, std::int64_t weighted)
{
    const CMp3FrameInfo* first = m_pScanner->GetFrame(0);
    const int l0 = first->GetPayloadLength();
    if (l0 <= 0)
        return false;
    std::uint64_t estimate = m_pScanner->GetInputSize() / static_cast<std::uint64_t>(l0);
    // An encoder's "Xing"/"Info" frame is often longer than the frames after it;
    // its own frame count then gives the better estimate.
    // A count beyond what the file can hold is a lying header: taken as it stands it
    // would lift the rule for frames that never advance (free format or a bad
    // header mid-stream) and the walk would not end.
    const std::uint64_t vbrFrames = std::min<std::uint64_t>(
        first->GetVbrFrameCount(), m_pScanner->GetInputSize() / kSmallestFrameBytes);
    estimate = std::max<std::uint64_t>(estimate, vbrFrames);
    estimate = std::max<std::uint64_t>(estimate, 1);
    const std::uint64_t percent = static_cast<std::uint64_t>(weighted) / estimate;
    if (percent > 110)
        return false;
    if (dialog != nullptr)
        dialog->SetProgress(static_cast<int>(percent));
    if (m_bPauseAfterProgress)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
}
