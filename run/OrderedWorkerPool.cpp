#include "run/OrderedWorkerPool.h"

#include <algorithm>
#include <chrono>

#include "platform/Executor.h"

// What a step on a worker sees of its dialog: its progress goes to the pool (the loop
// shows it while it waits for that file), and Stop once the pool has stopped, when the
// policy says so.
class OrderedWorkerPoolCore::Sink final : public CJobDialog {
public:
    Sink(std::atomic<int>& percent, const std::atomic<bool>* stop) : m_percent(percent), m_stop(stop) {}
    void NotifyText(std::string) override {}
    void NotifyValue(int) override {}
    bool IsStopRequested() override { return m_stop != nullptr && m_stop->load(); }
    void SetProgress(int percent) override { m_percent.store(percent, std::memory_order_relaxed); }

private:
    std::atomic<int>& m_percent;
    const std::atomic<bool>* m_stop;
};

OrderedWorkerPoolCore::OrderedWorkerPoolCore(std::size_t files, unsigned workers, StopPolicy policy)
    : m_files(files), m_policy(policy), m_lookahead(2 * static_cast<std::size_t>(std::max(1u, workers))),
      m_workers(std::max(1u, workers)), m_limit(m_workers)
{
    m_percent.reserve(files);
    for (std::size_t i = 0; i < files; ++i)
        m_percent.push_back(std::make_unique<std::atomic<int>>(0));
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
            // No thread to be had: the workers there are take all files. Without any,
            // the exception is the run's.
            std::lock_guard lock(m_mutex);
            --m_running;
            if (m_running == 0)
                throw;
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
    std::unique_lock lock(m_mutex);
    for (;;) {
        auto nextFile = [this]() -> std::optional<std::size_t> {
            if (!m_again.empty())
                return m_again.front();
            if (m_next < m_files && m_next < m_consumed + m_lookahead)
                return m_next;
            return std::nullopt;
        };
        // Over the limit after a retry, or nothing left to run: this worker ends.
        m_room.wait(lock, [&] {
            return m_stopped || m_busy >= m_limit || nextFile() || (m_next >= m_files && m_again.empty());
        });
        const std::optional<std::size_t> file = nextFile();
        if (m_stopped || m_busy >= m_limit || !file)
            break;
        if (!m_again.empty())
            m_again.pop_front();
        else
            ++m_next;
        const std::size_t index = *file;
        ++m_busy;
        lock.unlock();

        Sink sink(*m_percent[index], m_policy == StopPolicy::StopFilesRunning ? &m_stopped : nullptr);
        std::exception_ptr error;
        bool again = false;
        try {
            RunStep(index, sink);
        } catch (const RetryWithFewerWorkers&) {
            again = true;
            error = std::current_exception();
        } catch (...) {
            error = std::current_exception();
        }

        lock.lock();
        --m_busy;
        if (again && Retry(index)) {
            m_room.notify_all();
            continue;
        }
        if (error)
            KeepError(index, error);
        // The loop is the only one waiting for results.
        lock.unlock();
        m_ready.notify_one();
        lock.lock();
    }
    --m_running;
    m_ended.notify_all();
    m_room.notify_all();   // a retried file may wait for a worker that is still there
}

// The hook for running short of a resource: one worker fewer from now on, and the file
// goes to the front of the queue. A single worker has nobody to make room for it: the
// failure is the file's.
bool OrderedWorkerPoolCore::Retry(std::size_t index)
{
    if (m_limit <= 1)
        return false;
    --m_limit;
    m_again.push_front(index);
    return true;
}

void OrderedWorkerPoolCore::WaitFor(std::size_t index, const std::function<bool(int percent)>& waiting)
{
    std::unique_lock lock(m_mutex);
    while (!HasResult(index)) {
        if (m_running == 0) {
            // Every worker has ended (a stop): the file is run here.
            lock.unlock();
            Sink sink(*m_percent[index], m_policy == StopPolicy::StopFilesRunning ? &m_stopped : nullptr);
            std::exception_ptr error;
            try {
                RunStep(index, sink);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            if (error)
                KeepError(index, error);
            break;
        }
        m_ready.wait_for(lock, std::chrono::milliseconds(100));
        if (!HasResult(index)) {
            lock.unlock();
            const bool stop = waiting && waiting(m_percent[index]->load(std::memory_order_relaxed));
            if (stop)
                Stop();
            lock.lock();
        }
    }
    m_consumed = index + 1;
    const bool stopped = m_stopped;
    lock.unlock();
    // One file taken makes room for one more.
    if (stopped)
        m_room.notify_all();
    else
        m_room.notify_one();
}
