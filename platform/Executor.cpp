#include "platform/Executor.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <sched.h>
#include <system_error>

#include "platform/ByteSource.h"
#include "platform/FaultInjection.h"
#include "platform/ImaAdpcm.h"
#include "platform/Signals.h"

namespace trackmend {

void prepareThreadForWork()
{
    // The system registers a thread's thread_local objects when they are first used, and ends
    // the process when it has no memory for that: they are all made while the thread starts,
    // whose own memory was there.
    prepareByteSourceThread();
    prepareImaAdpcmThread();
}

unsigned usableProcessors()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    return std::max(1u, std::thread::hardware_concurrency());
}

Executor& Executor::shared()
{
    // Made once and never destroyed: its threads end with the process. Ending and joining
    // them one by one at exit (each giving back its memory while the others still run) cost
    // a run of many short files about a millisecond. What still runs then is waited for,
    // and the threads that have ended are joined.
    static Executor& executor = []() -> Executor& {
        auto* made = new Executor(usableProcessors());
        std::atexit([] { shared().endWithProcess(); });
        return *made;
    }();
    return executor;
}

Executor::Executor(unsigned processors) : m_processors(std::max(1u, processors))
{
}

Executor::~Executor()
{
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_work.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
    for (std::thread& thread : m_retired)
        thread.join();
}

void Executor::endWithProcess()
{
    std::vector<std::thread> retired;
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return m_busy == 0; });
        // Threads still to retire stay idle now; those that have ended are joined.
        m_retire = 0;
        retired.swap(m_retired);
    }
    for (std::thread& thread : retired)
        thread.join();
}

void Executor::retireIdle(unsigned count)
{
    std::vector<std::thread> retired;
    {
        std::lock_guard lock(m_mutex);
        m_retire += count;
        retired.swap(m_retired);
    }
    m_work.notify_all();
    // Those that ended before are joined now: only then is their stack given back.
    for (std::thread& thread : retired)
        thread.join();
}

bool Executor::start(std::function<void()>& task, bool mayExceedProcessors)
{
    std::vector<std::thread> retired;
    std::unique_lock lock(m_mutex);
    if (!m_retired.empty()) {
        // Threads that ended are joined (they have left their loop: it takes no time).
        retired.swap(m_retired);
        lock.unlock();
        for (std::thread& thread : retired)
            thread.join();
        lock.lock();
    }
    if (!mayExceedProcessors && m_busy >= m_processors)
        return false;
    if (FaultInjection* faults = installedFaults(); faults != nullptr && faults->threadStartError() != 0) {
        if (mayExceedProcessors)
            throw std::system_error(faults->threadStartError(), std::generic_category());
        return false;
    }
    // The task moves in only once there is room for it (push_back leaves it as it was when
    // it throws), and is handed back when no thread can take it.
    try {
        m_tasks.push_back(std::move(task));
    } catch (...) {
        if (mayExceedProcessors)
            throw;
        return false;   // no memory for help: the caller does the work itself
    }
    ++m_busy;
    if (m_waiting >= m_tasks.size()) {
        // An idle thread takes it.
        lock.unlock();
        m_work.notify_one();
        return true;
    }
    try {
        m_threads.emplace_back([this] {
            blockInterruptsInThisThread();
            prepareThreadForWork();
            serve();
        });
    } catch (...) {
        // No thread to be had (std::system_error), or no memory for its entry.
        --m_busy;
        task = std::move(m_tasks.back());
        m_tasks.pop_back();
        if (mayExceedProcessors)
            throw;
        return false;
    }
    return true;
}

unsigned Executor::spareProcessors()
{
    std::lock_guard lock(m_mutex);
    return m_busy < m_processors ? m_processors - m_busy : 0;
}

void Executor::run(std::function<void()> task)
{
    start(task, true);
}

bool Executor::tryHelp(std::function<void()> task)
{
    return start(task, false);
}

void Executor::serve()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        while (m_tasks.empty()) {
            if (m_ending)
                return;
            if (m_retire > 0) {
                // This thread ends: it moves itself to the threads to join.
                --m_retire;
                const auto self = std::find_if(m_threads.begin(), m_threads.end(), [](const std::thread& t) {
                    return t.get_id() == std::this_thread::get_id();
                });
                bool noted = false;
                if (self != m_threads.end()) {
                    try {
                        m_retired.push_back(std::move(*self));   // no effect when it throws
                        noted = true;
                    } catch (...) {
                    }
                }
                if (noted) {
                    m_threads.erase(self);
                    return;
                }
            }
            ++m_waiting;
            m_work.wait(lock);
            --m_waiting;
        }
        std::function<void()> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        lock.unlock();
        task();
        task = nullptr;   // what the task holds goes before the thread counts as idle
        lock.lock();
        if (--m_busy == 0)
            m_idle.notify_all();
    }
}

void Executor::forEach(std::size_t count, unsigned maxHelpers, const std::function<void(std::size_t)>& body)
{
    struct Shared {
        std::atomic<std::size_t> next{0};
        std::mutex mutex;
        std::condition_variable done;
        unsigned helpers = 0;
        std::exception_ptr error;   // the first one a helper met, thrown to the caller
    };
    Shared shared;
    auto work = [&shared, count, &body] {
        // Each index goes to exactly one taker; setting next to count therefore ends all loops.
        for (std::size_t i; (i = shared.next.fetch_add(1)) < count;)
            body(i);
    };
    // The caller takes a share as well: 5 pieces need at most 4 helpers.
    const unsigned wanted = static_cast<unsigned>(std::min<std::size_t>(maxHelpers, count > 0 ? count - 1 : 0));
    for (unsigned h = 0; h < wanted; ++h) {
        {
            std::lock_guard lock(shared.mutex);
            // Counted before the hand-over, because a helper may finish before tryHelp returns.
            ++shared.helpers;
        }
        const bool lent = tryHelp([&shared, work, count] {
            std::exception_ptr error;
            try {
                work();
            } catch (...) {
                error = std::current_exception();
                shared.next = count;   // the others stop after their piece at hand
            }
            std::lock_guard lock(shared.mutex);
            if (error && !shared.error)
                shared.error = error;
            if (--shared.helpers == 0)
                shared.done.notify_all();
        });
        if (!lent) {
            std::lock_guard lock(shared.mutex);
            --shared.helpers;
            break;
        }
    }
    std::exception_ptr error;
    try {
        work();
    } catch (...) {
        error = std::current_exception();
        shared.next = count;
    }
    std::unique_lock lock(shared.mutex);
    // Needed after an error too: helpers still use shared and body, which live in the callers'
    // frames.
    shared.done.wait(lock, [&shared] { return shared.helpers == 0; });
    if (!error)
        error = shared.error;
    if (error)
        std::rethrow_exception(error);
}

}  // namespace trackmend
