/*
 * Worker threads run AnalyzeFile on the files in list order, while the dialog's loop collects each
 * outcome by index through operator(). A slot per file carries the outcome and the progress;
 * m_mutex guards the outcomes, both counters and the cancel flag. m_room keeps the workers from
 * running too far ahead, and m_ready wakes the loop. The loop has to take the indexes in order
 * from 0, since m_consumed is derived from the index.
 */
#include "cli/ParallelAnalyzer.h"

#include <chrono>

#include "run/CJobDialog.h"
#include "cli/CliWindow.h"
#include "cli/Interrupt.h"

namespace trackmend::cli {

namespace {

// A worker's progress sink: the file check reports here instead of to the dialog.
class WorkerProgress : public CJobDialog {
public:
    explicit WorkerProgress(std::atomic<int>& percent) : m_percent(percent) {}
    void NotifyText(std::string) override {}
    void NotifyValue(int) override {}
    // A check once begun runs to its end: cancelling only keeps the workers from taking further
    // files, and the destructor's join waits for those at hand.
    bool IsStopRequested() override { return false; }
    void SetProgress(int percent) override { m_percent.store(percent, std::memory_order_relaxed); }

private:
    std::atomic<int>& m_percent;
};

}  // namespace

struct ParallelAnalyzer::Slot {
    std::optional<AnalysisOutcome> outcome;
    // Atomic because the loop reads it for display without the mutex while a worker stores it.
    std::atomic<int> percent{0};
};

ParallelAnalyzer::ParallelAnalyzer(const std::vector<std::string>& files, unsigned workers, CliWindow& window, bool deep)
    : m_files(files), m_window(window), m_deep(deep), m_lookahead(2 * static_cast<std::size_t>(workers))
{
    // All slots exist before the first thread starts, so the vector itself needs no lock. The file
    // list is kept by reference and must outlive this object.
    m_slots.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        m_slots.push_back(std::make_unique<Slot>());
    for (unsigned i = 0; i < workers; ++i)
        m_threads.emplace_back([this] {
            blockInterruptsInThisThread();
            work();
        });
}

ParallelAnalyzer::~ParallelAnalyzer()
{
    {
        std::lock_guard lock(m_mutex);
        m_cancel = true;
    }
    m_room.notify_all();
    for (auto& thread : m_threads)
        thread.join();
}

void ParallelAnalyzer::work()
{
    for (;;) {
        std::size_t index;
        {
            std::unique_lock lock(m_mutex);
            // With 4 workers the lookahead is 8: files 0 to 7 are given out at once, and file 8
            // waits until m_consumed is 1.
            m_room.wait(lock, [this] { return m_cancel || m_next >= m_files.size() || m_next < m_consumed + m_lookahead; });
            if (m_cancel || m_next >= m_files.size())
                return;
            index = m_next++;
        }
        Slot& slot = *m_slots[index];
        WorkerProgress progress(slot.percent);
        AnalysisOutcome outcome = AnalyzeFile(m_files[index], &progress, false, m_deep);
        {
            std::lock_guard lock(m_mutex);
            slot.outcome = std::move(outcome);
        }
        m_ready.notify_one();  // the loop is the only waiter
    }
}

AnalysisOutcome ParallelAnalyzer::operator()(std::size_t index, const std::string& path, CAnalyzeDlg& dialog)
{
    Slot& slot = *m_slots[index];
    std::unique_lock lock(m_mutex);
    while (!slot.outcome) {
        // The time limit keeps the dialog pumped during a long check. The lock is dropped around
        // the display so that workers can store outcomes meanwhile.
        m_ready.wait_for(lock, std::chrono::milliseconds(100));
        if (!slot.outcome) {
            lock.unlock();
            m_window.ShowWaiting(path, slot.percent.load(std::memory_order_relaxed));
            dialog.PumpMessages();
            lock.lock();
        }
    }
    AnalysisOutcome outcome = std::move(*slot.outcome);
    // Each index can be taken only once; a second call for it would find the slot empty and keep
    // waiting.
    slot.outcome.reset();
    m_consumed = index + 1;
    if (dialog.IsStopRequested() || dialog.IsCloseRequested())
        m_cancel = true;
    const bool cancel = m_cancel;
    lock.unlock();
    // One file taken makes room for one more.
    if (cancel)
        m_room.notify_all();
    else
        m_room.notify_one();
    return outcome;
}

}  // namespace trackmend::cli
