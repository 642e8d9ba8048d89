/*
 * Converts files on worker threads ahead of the dialog's loop, which collects each outcome from
 * its slot in index order. The threads start with the first operator() call, using the dialog's
 * settings of that moment. Waiting and lookahead work through m_ready and m_room under m_mutex.
 * Two flags end a run: m_cancel keeps workers from taking new files, while the atomic m_stopAll
 * reaches conversions in progress through their sink. The destructor joins the threads and
 * discards outputs that the loop did not take.
 */
#include "cli/ParallelConverter.h"

#include <chrono>

#include "run/CJobDialog.h"
#include "cli/CliWindow.h"
#include "cli/Interrupt.h"

namespace trackmend::cli {

namespace {

// A worker's sink: progress for the display, and Stop once the run has stopped.
class WorkerSink : public CJobDialog {
public:
    WorkerSink(std::atomic<int>& percent, std::atomic<bool>& stop) : m_percent(percent), m_stop(stop) {}
    void NotifyText(std::string) override {}
    void NotifyValue(int) override {}
    bool IsStopRequested() override { return m_stop.load(); }
    void SetProgress(int percent) override { m_percent.store(percent, std::memory_order_relaxed); }

private:
    std::atomic<int>& m_percent;
    std::atomic<bool>& m_stop;
};

}  // namespace

struct ParallelConverter::Slot {
    std::optional<ConversionOutcome> outcome;
    std::atomic<int> percent{0};
};

ParallelConverter::ParallelConverter(CConvertDlg& dialog, unsigned workers, CliWindow& window)
    : m_dialog(dialog), m_window(window), m_workerCount(workers), m_lookahead(2 * static_cast<std::size_t>(workers))
{
}

void ParallelConverter::start()
{
    // Copied before any thread exists, so the workers can read the settings without a lock.
    m_settings = m_dialog.CurrentSettings();
    const auto& files = m_dialog.GetFiles();
    // One slot per file, made once: the dialog's list must not change afterwards, since workers
    // use positions in it to index the slots.
    m_slots.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        m_slots.push_back(std::make_unique<Slot>());
    for (unsigned i = 0; i < m_workerCount; ++i)
        m_threads.emplace_back([this] {
            blockInterruptsInThisThread();
            work();
        });
}

ParallelConverter::~ParallelConverter()
{
    // Raised before the join, which would otherwise wait for whole conversions.
    m_stopAll = true;
    m_ledger.close();
    {
        std::lock_guard lock(m_mutex);
        m_cancel = true;
    }
    m_room.notify_all();
    // After the join no worker touches a slot, so the loop below needs no mutex. If no file was
    // ever asked for, there are neither threads nor slots.
    for (auto& thread : m_threads)
        thread.join();
    // Files past the point where the run ended leave no output behind.
    for (auto& slot : m_slots)
        if (slot->outcome && slot->outcome->output)
            DiscardOutput(*slot->outcome->output);
}

void ParallelConverter::work()
{
    const auto& files = m_dialog.GetFiles();
    for (;;) {
        std::size_t index;
        {
            std::unique_lock lock(m_mutex);
            // With 3 workers the lookahead is 6: once file 2 has been taken, m_consumed is 3 and
            // files up to index 8 may start.
            m_room.wait(lock, [&] { return m_cancel || m_next >= files.size() || m_next < m_consumed + m_lookahead; });
            if (m_cancel || m_next >= files.size())
                return;
            index = m_next++;
        }
        Slot& slot = *m_slots[index];
        WorkerSink sink(slot.percent, m_stopAll);
        ConversionHost host;
        host.progress = &sink;
        host.ledger = &m_ledger;
        host.index = index;
        ConversionOutcome outcome = FileConversion(m_settings, host).Run(files[index]);
        {
            std::lock_guard lock(m_mutex);
            slot.outcome = std::move(outcome);
        }
        m_ready.notify_one();
    }
}

ConversionOutcome ParallelConverter::operator()(std::size_t index, const std::string& path, CConvertDlg& dialog)
{
    // No threads yet marks the first call. At least one worker is needed, or no outcome would ever
    // arrive.
    if (m_threads.empty())
        start();
    Slot& slot = *m_slots[index];
    std::unique_lock lock(m_mutex);
    while (!slot.outcome) {
        m_ready.wait_for(lock, std::chrono::milliseconds(100));
        if (!slot.outcome) {
            lock.unlock();
            m_window.ShowWaiting(path, slot.percent.load(std::memory_order_relaxed));
            dialog.PumpMessages();
            if (dialog.IsStopRequested())
                m_stopAll = true;   // the file at hand stops after its block, the others are abandoned
            lock.lock();
        }
    }
    ConversionOutcome outcome = std::move(*slot.outcome);
    // The output now belongs to the caller; emptying the slot keeps the destructor from discarding
    // it.
    slot.outcome.reset();
    m_consumed = index + 1;
    // An outcome that ends in anything but Lines stops the whole run, just as a Stop or a close
    // does.
    const bool ending = outcome.end != ConversionOutcome::End::Lines || dialog.IsStopRequested() ||
                        dialog.IsCloseRequested();
    if (ending) {
        m_cancel = true;
        m_stopAll = true;
    }
    lock.unlock();
    // At the end all waiting workers must wake to see m_cancel; otherwise one file taken makes
    // room for just one more.
    if (ending) {
        m_ledger.close();
        m_room.notify_all();
    } else {
        m_room.notify_one();
    }
    return outcome;
}

}  // namespace trackmend::cli
