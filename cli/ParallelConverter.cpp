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
    std::optional<ConversionOutcome> pending;   // first pass of an album mode done
    std::atomic<int> percent{0};
};

ParallelConverter::ParallelConverter(CConvertDlg& dialog, unsigned workers, CliWindow& window)
    : m_dialog(dialog), m_window(window), m_workerCount(workers), m_lookahead(2 * static_cast<std::size_t>(workers))
{
}

void ParallelConverter::start()
{
    m_settings = m_dialog.CurrentSettings();
    const auto& files = m_dialog.GetFiles();
    if (IsAlbumMode(m_settings.mode()))
        m_albums = std::make_unique<AlbumPlan>(files);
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
    m_stopAll = true;
    m_ledger.close();
    {
        std::lock_guard lock(m_mutex);
        m_cancel = true;
    }
    m_room.notify_all();
    for (auto& thread : m_threads)
        thread.join();
    // Files past the point where the run ended leave no output behind.
    for (auto& slot : m_slots)
        for (auto* outcome : {&slot->outcome, &slot->pending})
            if (*outcome && (*outcome)->output)
                DiscardOutput(*(*outcome)->output);
}

bool ParallelConverter::mayStart(std::size_t index) const
{
    if (index < m_consumed + m_lookahead)
        return true;
    // The album the run waits for is measured whole, however long it is.
    return m_albums && m_consumed < m_slots.size() && m_albums->first(index) == m_albums->first(m_consumed);
}

void ParallelConverter::firstPassDone(std::size_t index, ConversionOutcome outcome)
{
    Slot& slot = *m_slots[index];
    if (outcome.album)
        slot.pending = std::move(outcome);
    else
        slot.outcome = std::move(outcome);
    const std::size_t first = m_albums->first(index), end = m_albums->end(index);
    if (++m_measured[first] < end - first)
        return;
    // The album is measured. A Stop during it places none of its files.
    bool aborted = false;
    std::vector<const AlbumMember*> members;
    for (std::size_t j = first; j < end; ++j) {
        const Slot& member = *m_slots[j];
        if (member.outcome && member.outcome->end == ConversionOutcome::End::Abort)
            aborted = true;
        if (member.pending)
            members.push_back(&*member.pending->album);
    }
    for (std::size_t j = first; j < end; ++j) {
        Slot& member = *m_slots[j];
        if (!member.pending)
            continue;
        if (aborted) {
            if (member.pending->output)
                DiscardOutput(*member.pending->output);
            ConversionOutcome stopped;
            stopped.end = ConversionOutcome::End::Abort;
            stopped.sourcePath = member.pending->sourcePath;
            member.pending.reset();
            member.outcome = std::move(stopped);
        }
    }
    if (aborted) {
        m_ready.notify_all();
        return;
    }
    m_levels[first] = FileConversion::LevelOfAlbum(m_settings.mode(), members);
    for (std::size_t j = first; j < end; ++j)
        if (m_slots[j]->pending)
            m_finishes.push_back(j);
    m_room.notify_all();
}

void ParallelConverter::work()
{
    const auto& files = m_dialog.GetFiles();
    for (;;) {
        std::size_t index;
        bool second = false;
        {
            std::unique_lock lock(m_mutex);
            // Second passes first: they free what the first passes hold.
            m_room.wait(lock, [&] {
                return m_cancel || !m_finishes.empty() || (m_next < files.size() && mayStart(m_next)) ||
                       (m_next >= files.size() && m_running == 0);
            });
            if (m_cancel)
                return;
            if (!m_finishes.empty()) {
                index = m_finishes.front();
                m_finishes.pop_front();
                second = true;
            } else if (m_next < files.size()) {
                index = m_next++;
                ++m_running;
            } else {
                return;
            }
        }
        Slot& slot = *m_slots[index];
        WorkerSink sink(slot.percent, m_stopAll);
        ConversionHost host;
        host.progress = &sink;
        host.ledger = &m_ledger;
        host.index = index;
        if (second) {
            ConversionOutcome outcome;
            AlbumLevel level;
            {
                std::lock_guard lock(m_mutex);
                outcome = std::move(*slot.pending);
                slot.pending.reset();
                level = m_levels[m_albums->first(index)];
            }
            FileConversion(m_settings, host).Finish(outcome, level);
            {
                std::lock_guard lock(m_mutex);
                slot.outcome = std::move(outcome);
            }
            m_ready.notify_all();
            continue;
        }
        ConversionOutcome outcome = FileConversion(m_settings, host).Run(files[index]);
        {
            std::lock_guard lock(m_mutex);
            --m_running;
            if (m_albums)
                firstPassDone(index, std::move(outcome));
            else
                slot.outcome = std::move(outcome);
        }
        m_ready.notify_all();
        m_room.notify_all();
    }
}

ConversionOutcome ParallelConverter::operator()(std::size_t index, const std::string& path, CConvertDlg& dialog)
{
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
    slot.outcome.reset();
    m_consumed = index + 1;
    const bool ending = outcome.end != ConversionOutcome::End::Lines || dialog.IsStopRequested() ||
                        dialog.IsCloseRequested();
    if (ending) {
        m_cancel = true;
        m_stopAll = true;
    }
    lock.unlock();
    if (ending) {
        m_ledger.close();
        m_room.notify_all();
    } else {
        m_room.notify_one();
    }
    return outcome;
}

}  // namespace trackmend::cli
