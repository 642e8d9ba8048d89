// Runs the per-file step of a run for several files at once, on workers the executor
// (platform/Executor.h) lends, and hands the results back in selection order: the dialog's
// loop takes file 0, 1, 2, ... as if it had run each step itself, so that lines, reports and
// lists are those of a run on one worker. Workers run at most a few files ahead of the loop.
//
// Stop() is the one way to end early: no further file is started, and with
// StopPolicy::StopFilesRunning the steps running see IsStopRequested() on their sink.
// Results never taken are handed to the discard function when the pool goes.
//
// A step that runs out of a resource that more workers use up (memory, descriptors,
// threads: std::bad_alloc, a std::system_error of ENOMEM, EMFILE, ENFILE or EAGAIN, or a
// trackmend::ResourceShortage, platform/ResourceShortage.h) makes the pool let one worker
// fewer run, and the file is given again to the next worker free (see
// OrderedWorkerPoolCore::Retry). A file that ran short while others were running waits
// until they are done and runs alone; only a file that runs short alone has nobody to make
// room for it (once the results waiting for the loop, which may hold what it lacks, are given
// up and queued again), and its shortage (as a ResourceShortage) reaches Take(). Workers that cannot
// be started at all leave the files to the loop, which then runs each in Take().
// Any other exception of a step reaches Take() for that file as well.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/ResourceShortage.h"
#include "run/CJobDialog.h"

// What a step throws when it runs short of a resource (any shortage does).
using RetryWithFewerWorkers = trackmend::ResourceShortage;

enum class StopPolicy {
    FinishFilesRunning,   // a file once begun is checked to its end (its result is dropped)
    StopFilesRunning,     // the steps running are asked to stop after their block at hand
};

// The scheduling of the pool, whatever its results: which file a worker takes next, how
// far ahead of the loop, the retries, the stop, and the end of the workers.
class OrderedWorkerPoolCore {
public:
    // Workers run at most `filesAheadPerWorker` files per worker ahead of the loop: more for
    // quick steps with small results, so that the workers seldom sleep.
    OrderedWorkerPoolCore(std::size_t files, unsigned workers, StopPolicy policy, unsigned filesAheadPerWorker = 2);
    virtual ~OrderedWorkerPoolCore() = default;
    OrderedWorkerPoolCore(const OrderedWorkerPoolCore&) = delete;
    OrderedWorkerPoolCore& operator=(const OrderedWorkerPoolCore&) = delete;

    void Stop();
    bool IsStopped() const { return m_stopped.load(); }
    // Workers allowed to run files now (lowered by each retry, never below one).
    unsigned WorkerLimit() const;

protected:
    // Starts the workers (from the derived constructor, once its slots exist); those the
    // system gives no thread for are not started (none at all: the loop runs the files).
    void Start();
    // Stops and waits until every worker has ended (from the derived destructor).
    void Join();
    // Waits for file `index` (the next in order), calling waiting(percent) about every
    // 100 ms; a waiting() that returns true stops the pool. Then lets the workers run on.
    // A file no worker ran is run here, unless the pool has stopped and `runWhenStopped` is
    // false: then false.
    bool WaitFor(std::size_t index, const std::function<bool(int percent)>& waiting, bool runWhenStopped = true);

    virtual bool HasResult(std::size_t index) const = 0;   // under the pool's mutex
    // Runs file `index` and keeps its result aside (outside the mutex: only the thread that
    // runs a file touches what it keeps there) ...
    virtual void RunStep(std::size_t index, CJobDialog& sink) = 0;
    // ... for Publish to hand it to Take, under the mutex (one taking of the mutex per file
    // for both: the workers of many short files otherwise wait for each other there).
    virtual void Publish(std::size_t index) = 0;
    virtual void KeepError(std::size_t index, std::exception_ptr error) = 0;   // under the mutex
    // Gives up the result of `index` not yet taken (discarded as if never taken), to be run
    // again: true when there was one. Under the mutex.
    virtual bool DropResult(std::size_t index) = 0;
    virtual bool HoldsResult(std::size_t index) const = 0;   // a result (no error) not yet taken

    mutable std::mutex m_mutex;
    // Takes the mutex, trying a little while before sleeping on it: it is held only for
    // moments, and a thread asleep on it costs the one that unlocks it a system call to wake
    // it (the workers of many short files otherwise spend much of their time so).
    static void LockSoon(std::unique_lock<std::mutex>& lock);

private:
    class Sink;
    void Work();
    // The step of `index` ran short of a resource, `alone` when no other step ran beside it
    // at any moment: true when the file is given again.
    bool Retry(std::size_t index, bool alone);
    // Runs the step of `index` here; a shortage (as a ResourceShortage) in `shortage`.
    std::exception_ptr RunCaught(std::size_t index, CJobDialog& sink, bool& shortage);

    // Files the workers may run ahead of the loop now.
    std::size_t FilesAhead() const { return static_cast<std::size_t>(m_filesAheadPerWorker) * m_limit; }

    const std::size_t m_files;
    const StopPolicy m_policy;
    const unsigned m_filesAheadPerWorker;
    unsigned m_waitingForRoom = 0;     // workers asleep until a file is theirs to take
    std::atomic<std::uint64_t> m_published{0};   // results kept so far (the loop may watch it)
    std::size_t m_awaited;             // the file the loop waits for, or m_files
    unsigned m_workers;
    unsigned m_limit;
    unsigned m_running = 0;         // workers started and not yet ended
    unsigned m_busy = 0;            // workers inside a step
    std::uint64_t m_starts = 0;     // steps begun so far
    std::size_t m_next = 0;         // next file not yet given to a worker
    std::size_t m_consumed = 0;     // files the loop has taken
    std::deque<std::size_t> m_again;   // files to run again (retries), before m_next
    bool m_inOrder = false;            // only the file the loop waits for may run
    std::unique_ptr<std::atomic<int>[]> m_percent;   // of each file while it runs (one allocation)
    std::atomic<bool> m_stopped{false};
    std::condition_variable m_ready;   // a result is there
    std::condition_variable m_room;    // a worker may take a file (or end)
    std::condition_variable m_ended;   // a worker has ended
};

template <typename Result>
class OrderedWorkerPool final : public OrderedWorkerPoolCore {
public:
    using Step = std::function<Result(std::size_t index, CJobDialog& sink)>;
    using Discard = std::function<void(Result&)>;

    OrderedWorkerPool(std::size_t files, unsigned workers, StopPolicy policy, Step step, Discard discard = {},
                      unsigned filesAheadPerWorker = 2)
        : OrderedWorkerPoolCore(files, workers, policy, filesAheadPerWorker), m_step(std::move(step)),
          m_discard(std::move(discard)), m_slots(files)
    {
        Start();
    }

    ~OrderedWorkerPool() override
    {
        Join();
        if (m_discard)
            for (Slot& slot : m_slots) {
                if (slot.result)
                    m_discard(*slot.result);
                if (slot.pending)
                    m_discard(*slot.pending);
            }
    }

    // The result of file `index`; files are taken in order, each once.
    Result Take(std::size_t index, const std::function<bool(int percent)>& waiting)
    {
        WaitFor(index, waiting);
        return TakeKept(index);
    }

    // The same, but after a Stop only a file that a worker ran: nullopt for the others.
    std::optional<Result> TakeUnlessStopped(std::size_t index, const std::function<bool(int percent)>& waiting)
    {
        if (!WaitFor(index, waiting, false))
            return std::nullopt;
        return TakeKept(index);
    }

private:
    struct Slot {
        std::optional<Result> pending;   // kept by the step that ran, not yet published
        std::optional<Result> result;
        std::exception_ptr error;
    };

    Result TakeKept(std::size_t index)
    {
        std::unique_lock lock(m_mutex, std::defer_lock);
        LockSoon(lock);
        Slot& slot = m_slots[index];
        if (slot.error)
            std::rethrow_exception(std::exchange(slot.error, nullptr));
        Result result = std::move(*slot.result);
        slot.result.reset();
        return result;
    }

    bool HasResult(std::size_t index) const override { return m_slots[index].result || m_slots[index].error; }

    void RunStep(std::size_t index, CJobDialog& sink) override { m_slots[index].pending = m_step(index, sink); }

    void Publish(std::size_t index) override
    {
        Slot& slot = m_slots[index];
        if (slot.pending) {
            slot.result = std::move(slot.pending);
            slot.pending.reset();
        }
    }

    void KeepError(std::size_t index, std::exception_ptr error) override { m_slots[index].error = std::move(error); }

    bool HoldsResult(std::size_t index) const override { return m_slots[index].result.has_value(); }

    bool DropResult(std::size_t index) override
    {
        Slot& slot = m_slots[index];
        if (!slot.result)
            return false;
        if (m_discard)
            m_discard(*slot.result);
        slot.result.reset();
        return true;
    }

    Step m_step;
    Discard m_discard;
    std::vector<Slot> m_slots;
};
