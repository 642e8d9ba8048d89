// The one source of threads of the process. The worker pool that runs files side by side
// takes its workers from here, and whatever else wants help (coding IMA ADPCM blocks
// ahead, say) asks for threads that are idle right now, so that the cores are shared by one
// rule: files first, and the help that is left over for the file at hand.
// Every thread of the executor blocks the interrupt signals (platform/Signals.h).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace trackmend {

// The processors this process may run on (those its affinity allows, as nproc counts
// them), at least one.
unsigned usableProcessors();

// Makes the per-thread objects of the platform exist in the calling thread (every thread of
// the executor does it at its start; the main thread calls it once).
void prepareThreadForWork();

class Executor {
public:
    // The process's executor; it lends help up to as many threads as the machine has
    // processors. It lasts as long as the process (see endWithProcess).
    static Executor& shared();

    explicit Executor(unsigned processors);
    ~Executor();   // waits for the tasks still running
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    unsigned processors() const { return m_processors; }
    // At the process's exit: returns once no task runs and the threads that have ended
    // are joined; the idle ones are left to end with the process.
    void endWithProcess();
    // Processors not taken by a task at this moment (a hint: another caller may take them).
    unsigned spareProcessors();

    // Runs `task` on a thread of its own: an idle one, or a new one (a run may ask for
    // more workers than there are processors). Throws std::system_error (std::bad_alloc) when the system
    // gives no thread at all.
    void run(std::function<void()> task);

    // Runs `task` on an idle thread when one is to be had without exceeding the processors
    // (then true); false when every processor is taken: the caller does the work itself.
    bool tryHelp(std::function<void()> task);

    // Ends `count` threads once they are idle (those idle now first), so that what they hold
    // (their stacks: address space) is given back: for a run that goes on with fewer workers
    // because it ran short of memory.
    void retireIdle(unsigned count);

    // Calls body(i) for every i in [0, count), on the calling thread and on up to
    // `maxHelpers` threads that tryHelp lends; returns once all are done. The caller works
    // too, so it finishes even when no help is to be had.
    void forEach(std::size_t count, unsigned maxHelpers, const std::function<void(std::size_t)>& body);

private:
    bool start(std::function<void()>& task, bool mayExceedProcessors);
    void serve();

    const unsigned m_processors;
    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_tasks;
    std::vector<std::thread> m_threads;
    std::vector<std::thread> m_retired;   // ended (or ending) threads not yet joined
    unsigned m_retire = 0;                // idle threads still to end
    unsigned m_waiting = 0;   // threads idle, waiting for a task
    unsigned m_busy = 0;      // threads running a task or about to
    bool m_ending = false;
};

}  // namespace trackmend
