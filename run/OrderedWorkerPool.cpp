#include "run/OrderedWorkerPool.h"

#include <algorithm>
#include <chrono>

#include "platform/Executor.h"

// What a step on a worker sees of its dialog: its progress goes to the pool (the loop
// shows it while it waits for that file), and Stop once the pool has stopped, when the
// policy says so; a search across a large hole sees it whatever the policy.
class OrderedWorkerPoolCore::Sink final : public CJobDialog {
public:
    Sink(std::atomic<int>& percent, const std::atomic<bool>& stopped, bool stopsSteps)
        : m_percent(percent), m_stopped(stopped), m_stopsSteps(stopsSteps)
    {
    }
    void NotifyText(std::string) override {}
    void NotifyValue(int) override {}
    bool IsStopRequested() override { return m_stopsSteps && m_stopped.load(); }
    bool IsSearchStopRequested() override { return m_stopped.load(); }
    void SetProgress(int percent) override { m_percent.store(percent, std::memory_order_relaxed); }

private:
    std::atomic<int>& m_percent;
    const std::atomic<bool>& m_stopped;
    const bool m_stopsSteps;
};

namespace {

void spinPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

void OrderedWorkerPoolCore::LockSoon(std::unique_lock<std::mutex>& lock)
{
    for (int tries = 0; tries < 256; ++tries) {
        if (lock.try_lock())
            return;
        spinPause();
    }
    lock.lock();
}

OrderedWorkerPoolCore::OrderedWorkerPoolCore(std::size_t files, unsigned workers, StopPolicy policy,
                                             unsigned filesAheadPerWorker)
    : m_files(files), m_policy(policy), m_filesAheadPerWorker(std::max(1u, filesAheadPerWorker)), m_awaited(files),
      m_workers(std::max(1u, workers)), m_limit(m_workers)
{
    m_percent = std::make_unique<std::atomic<int>[]>(files);
}

void OrderedWorkerPoolCore::Start()
{
    for (unsigned i = 0; i < m_workers; ++i) {
        {
            std::lock_guard lock(m_mutex);
            ++m_running;
        }
        try {
            trackmend::Executor::shared().run([this] { Work(); });
        } catch (...) {
            // No thread (or no memory for one) to be had: the workers there take all files,
            // and with none at all the loop runs each file itself (WaitFor).
            std::lock_guard lock(m_mutex);
            --m_running;
            m_limit = std::max(1u, m_running);
            break;
        }
    }
}

void OrderedWorkerPoolCore::Join()
{
    Stop();
    std::unique_lock lock(m_mutex);
    m_ended.wait(lock, [this] { return m_running == 0; });
}

void OrderedWorkerPoolCore::Stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_room.notify_all();
}

unsigned OrderedWorkerPoolCore::WorkerLimit() const
{
    std::lock_guard lock(m_mutex);
    return m_limit;
}

void OrderedWorkerPoolCore::Work()
{
    bool overLimit = false;
    std::unique_lock lock(m_mutex);
    for (;;) {
        auto nextFile = [this]() -> std::optional<std::size_t> {
            if (m_inOrder) {
                // Only the file the loop waits for, as a run without workers would do it.
                if (std::find(m_again.begin(), m_again.end(), m_consumed) != m_again.end())
                    return m_consumed;
                if (m_next == m_consumed && m_next < m_files)
                    return m_next;
                return std::nullopt;
            }
            if (!m_again.empty())
                return m_again.front();
            // At most so many files allowed ahead of the loop.
            if (m_next < m_files && m_next < m_consumed + FilesAhead())
                return m_next;
            return std::nullopt;
        };
        // Over the limit after a retry, or nothing left to run: this worker ends.
        ++m_waitingForRoom;
        m_room.wait(lock, [&] {
            return m_stopped || m_busy >= m_limit || nextFile() || (m_next >= m_files && m_again.empty());
        });
        --m_waitingForRoom;
        const std::optional<std::size_t> file = nextFile();
        overLimit = !m_stopped && m_busy >= m_limit;
        if (m_stopped || m_busy >= m_limit || !file)
            break;
        if (auto again = std::find(m_again.begin(), m_again.end(), *file); again != m_again.end())
            m_again.erase(again);
        else
            ++m_next;
        const std::size_t index = *file;
        // Alone: no other step ran at any moment of this one.
        const bool aloneAtStart = ++m_busy == 1;
        const std::uint64_t start = ++m_starts;
        lock.unlock();

        Sink sink(m_percent[index], m_stopped, m_policy == StopPolicy::StopFilesRunning);
        bool again = false;
        const std::exception_ptr error = RunCaught(index, sink, again);

        LockSoon(lock);
        --m_busy;
        bool retried = false;
        try {
            retried = again && Retry(index, aloneAtStart && m_starts == start);
        } catch (...) {
            // Not even the queue can grow: the shortage is the run's (the result kept below).
        }
        if (retried) {
            m_room.notify_all();
            continue;
        }
        if (error)
            KeepError(index, error);
        else
            Publish(index);
        m_published.fetch_add(1, std::memory_order_release);
        // The loop is the only one waiting for results, and only for this one matters.
        if (index == m_awaited) {
            lock.unlock();
            m_ready.notify_one();
            lock.lock();
        }
    }
    --m_running;
    m_ended.notify_all();
    m_ready.notify_all();   // with no worker left the loop runs its file itself
    m_room.notify_all();   // a retried file may wait for a worker that is still there
    lock.unlock();
    // A worker fewer for a shortage: its thread goes too, with the memory its stack takes
    // (the pool may be gone by now: nothing of it is touched).
    if (overLimit)
        trackmend::Executor::shared().retireIdle(1);
}

std::exception_ptr OrderedWorkerPoolCore::RunCaught(std::size_t index, CJobDialog& sink, bool& shortage)
{
    shortage = false;
    try {
        RunStep(index, sink);
        return nullptr;
    } catch (...) {
        std::exception_ptr error = std::current_exception();
        if (std::exception_ptr asShortage = trackmend::asResourceShortage(error)) {
            shortage = true;
            return asShortage;
        }
        return error;
    }
}

// The hook for running short of a resource: one worker fewer from now on, and the file
// goes to the front of the queue. At one worker, a file that ran short while others were
// still in their steps (over the limit, ending) waits for them and runs alone; a file that
// ran short alone has nobody to make room for it: the shortage is the run's.
bool OrderedWorkerPoolCore::Retry(std::size_t index, bool alone)
{
    if (m_limit <= 1 && alone) {
        // The results that wait for the loop hold what they were given (open files,
        // buffers): they are given up and run again after this file, before it is the run's.
        // The new queue is made before any result is given up (making it may fail).
        std::deque<std::size_t> again{index};
        for (std::size_t j = m_consumed; j < m_files; ++j)
            if (j != index && HoldsResult(j))
                again.push_back(j);
        const std::size_t dropped = again.size() - 1;
        if (dropped == 0)
            return false;
        again.insert(again.end(), m_again.begin(), m_again.end());
        for (std::size_t k = 1; k <= dropped; ++k)
            DropResult(again[k]);
        // From now on one file at a time, in order: files that take each other's room must
        // not keep giving each other up.
        m_inOrder = true;
        m_again.swap(again);
        return true;
    }
    if (m_limit > 1)
        --m_limit;
    m_again.push_front(index);
    return true;
}

bool OrderedWorkerPoolCore::WaitFor(std::size_t index, const std::function<bool(int percent)>& waiting,
                                    bool runWhenStopped)
{
    std::unique_lock lock(m_mutex, std::defer_lock);
    LockSoon(lock);
    bool taken = true;
    bool spun = false;
    while (!HasResult(index)) {
        if (m_running == 0 && m_stopped && !runWhenStopped) {
            taken = false;
            break;
        }
        if (m_running == 0) {
            // Every worker has ended (a stop, or none could be started): the file is run here.
            lock.unlock();
            Sink sink(m_percent[index], m_stopped, m_policy == StopPolicy::StopFilesRunning);
            bool shortage = false;
            const std::exception_ptr error = RunCaught(index, sink, shortage);
            lock.lock();
            if (error)
                KeepError(index, error);
            else
                Publish(index);
            break;
        }
        // Workers asleep for a batch of room may have to take this very file first.
        if (m_filesAheadPerWorker > 2 && m_waitingForRoom > 0)
            m_room.notify_one();
        if (m_filesAheadPerWorker > 2 && !spun && m_busy > 0) {
            // Short files: the one waited for is most likely done in a moment. Waiting for it
            // awake costs less than being woken (a system call for the worker).
            spun = true;
            const std::uint64_t seen = m_published.load(std::memory_order_acquire);
            lock.unlock();
            for (int tries = 0; tries < 20000 && m_published.load(std::memory_order_acquire) == seen; ++tries)
                spinPause();
            LockSoon(lock);
            continue;
        }
        m_awaited = index;
        m_ready.wait_for(lock, std::chrono::milliseconds(100));
        m_awaited = m_files;
        if (!HasResult(index)) {
            lock.unlock();
            const bool stop = waiting && waiting(m_percent[index].load(std::memory_order_relaxed));
            if (stop)
                Stop();
            lock.lock();
        }
    }
    m_consumed = index + 1;
    const bool stopped = m_stopped;
    // Files taken make room for as many more. With more than two files per worker ahead, a
    // worker asleep is woken once there is room for half as many files as may run ahead, or
    // when the loop waits (above), one at a time: waking a thread costs more than a short
    // file, and as many workers are awake as the loop finds work for. Otherwise one per file
    // taken.
    const bool batched = m_filesAheadPerWorker > 2;
    const std::size_t ahead = FilesAhead();
    const std::size_t started = m_next > m_consumed ? m_next - m_consumed : 0;
    const bool wake = !batched || (m_waitingForRoom > 0 && (!m_again.empty() || m_inOrder || started <= ahead / 2));
    lock.unlock();
    if (stopped)
        m_room.notify_all();
    else if (wake)
        m_room.notify_one();
    return taken;
}
