// The worker pool hands results back in selection order however the steps interleave, never
// runs more than its workers at once or too far ahead, stops as its policy says, discards
// what was never taken, and retries a file with fewer workers when a step asks it to. The
// executor under it lends only idle processors and its callers always finish.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <new>
#include <system_error>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/Executor.h"
#include "platform/FaultInjection.h"
#include "platform/ResourceShortage.h"
#include "run/OrderedWorkerPool.h"

namespace {

using namespace std::chrono_literals;

// A latch the steps of a test wait on.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    void wait()
    {
        std::unique_lock lock(mutex);
        opened.wait(lock, [this] { return open; });
    }
    void release()
    {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
};

}  // namespace

TEST(OrderedWorkerPool, ResultsComeInSelectionOrderWithinTheWorkersAndTheLookahead)
{
    constexpr std::size_t kFiles = 40;
    constexpr unsigned kWorkers = 4;
    std::atomic<int> running{0}, mostRunning{0};
    std::atomic<std::size_t> taken{0};
    std::atomic<bool> tooFarAhead{false};
    OrderedWorkerPool<std::size_t> pool(kFiles, kWorkers, StopPolicy::FinishFilesRunning,
                                        [&](std::size_t index, CJobDialog& sink) {
                                            // `taken` lags the pool's count by the Take under way.
                                            if (index > taken + 2 * kWorkers)
                                                tooFarAhead = true;
                                            const int now = ++running;
                                            for (int seen = mostRunning; now > seen && !mostRunning.compare_exchange_weak(seen, now);) {
                                            }
                                            sink.SetProgress(50);
                                            // Later files often end first.
                                            std::this_thread::sleep_for(std::chrono::microseconds((kFiles - index) % 7 * 300));
                                            --running;
                                            return index * 10;
                                        });
    for (std::size_t i = 0; i < kFiles; ++i) {
        EXPECT_EQ(pool.Take(i, [](int) { return false; }), i * 10);
        taken = i + 1;
    }
    EXPECT_LE(mostRunning.load(), static_cast<int>(kWorkers));
    EXPECT_FALSE(tooFarAhead.load());
}

// With more files per worker ahead the workers asleep are woken in batches (one by the
// loop, each further one by the one before it): a loop that falls behind, files that run
// short and are given again, and files run in order at the end still get every result once,
// in order, never further ahead than allowed.
TEST(OrderedWorkerPool, WorkersWokenInBatchesStillTakeEveryFileInOrder)
{
    constexpr std::size_t kFiles = 300;
    constexpr unsigned kWorkers = 4, kAhead = 8;
    std::atomic<std::size_t> taken{0};
    std::atomic<bool> tooFarAhead{false};
    std::atomic<int> shortages{0};
    std::mutex mutex;
    std::multiset<std::size_t> ran;
    OrderedWorkerPool<std::size_t> pool(
        kFiles, kWorkers, StopPolicy::FinishFilesRunning,
        [&](std::size_t index, CJobDialog&) {
            if (index > taken + kAhead * kWorkers)
                tooFarAhead = true;
            if (index == 57 || index == 190) {
                std::lock_guard lock(mutex);
                if (!ran.count(index + 1000)) {
                    ran.insert(index + 1000);   // its first try runs short
                    ++shortages;
                    throw RetryWithFewerWorkers(RetryWithFewerWorkers::Kind::fileHandles, "out of descriptors");
                }
            }
            if (index % 50 == 3)
                std::this_thread::sleep_for(2ms);   // a slow file the others overtake
            std::lock_guard lock(mutex);
            ran.insert(index);
            return index + 1;
        },
        OrderedWorkerPool<std::size_t>::Discard{}, kAhead);
    for (std::size_t i = 0; i < kFiles; ++i) {
        ASSERT_EQ(pool.Take(i, [](int) { return false; }), i + 1);
        taken = i + 1;
        if (i % 40 == 0)
            std::this_thread::sleep_for(1ms);   // the loop behind: the workers fill the room and sleep
    }
    EXPECT_FALSE(tooFarAhead.load());
    EXPECT_EQ(shortages.load(), 2);
    EXPECT_EQ(pool.WorkerLimit(), kWorkers - 2);
    std::lock_guard lock(mutex);
    EXPECT_EQ(ran.size(), kFiles + 2);
    for (std::size_t i = 0; i < kFiles; ++i)
        EXPECT_EQ(ran.count(i), 1u) << i;
}

TEST(OrderedWorkerPool, StopEndsTheRunAsThePolicySaysAndDiscardsWhatWasNotTaken)
{
    for (StopPolicy policy : {StopPolicy::StopFilesRunning, StopPolicy::FinishFilesRunning}) {
        std::mutex mutex;
        std::set<std::size_t> produced, discarded;
        std::atomic<int> sawStop{0};
        std::size_t taken = 0;
        {
            Gate gate;
            OrderedWorkerPool<std::size_t> pool(
                20, 3, policy,
                [&](std::size_t index, CJobDialog& sink) {
                    if (index >= 2) {
                        gate.wait();
                        if (sink.IsStopRequested())
                            ++sawStop;
                    }
                    std::lock_guard lock(mutex);
                    produced.insert(index);
                    return index;
                },
                [&](std::size_t& index) {
                    std::lock_guard lock(mutex);
                    discarded.insert(index);
                });
            for (; taken < 2; ++taken)
                EXPECT_EQ(pool.Take(taken, [](int) { return false; }), taken);
            pool.Stop();
            gate.release();
        }
        std::set<std::size_t> expected(produced.lower_bound(taken), produced.end());
        EXPECT_EQ(discarded, expected);
        EXPECT_LE(produced.size(), 2u + 3u);   // nothing started after the stop
        if (policy == StopPolicy::StopFilesRunning)
            EXPECT_EQ(sawStop.load(), static_cast<int>(produced.size() - 2));
        else
            EXPECT_EQ(sawStop.load(), 0);
    }
}

TEST(OrderedWorkerPool, AStepsErrorReachesTheTakerOfThatFile)
{
    OrderedWorkerPool<int> pool(3, 2, StopPolicy::FinishFilesRunning, [](std::size_t index, CJobDialog&) {
        if (index == 1)
            throw std::runtime_error("file 1 failed");
        return static_cast<int>(index);
    });
    EXPECT_EQ(pool.Take(0, {}), 0);
    EXPECT_THROW(pool.Take(1, {}), std::runtime_error);
    EXPECT_EQ(pool.Take(2, {}), 2);
}

TEST(OrderedWorkerPool, AResourceShortageRetriesTheFileWithOneWorkerFewer)
{
    std::atomic<int> tries{0};
    OrderedWorkerPool<int> pool(6, 4, StopPolicy::FinishFilesRunning, [&](std::size_t index, CJobDialog&) {
        if (index == 3 && tries++ == 0)
            throw RetryWithFewerWorkers(RetryWithFewerWorkers::Kind::fileHandles, "out of descriptors");
        return static_cast<int>(index);
    });
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(pool.Take(i, {}), static_cast<int>(i));
    EXPECT_EQ(tries.load(), 2);
    EXPECT_EQ(pool.WorkerLimit(), 3u);

    // A single worker has nobody to make room for it: the shortage is the file's.
    OrderedWorkerPool<int> alone(2, 1, StopPolicy::FinishFilesRunning, [](std::size_t index, CJobDialog&) -> int {
        if (index == 0)
            throw RetryWithFewerWorkers(RetryWithFewerWorkers::Kind::memory, "out of memory");
        return 1;
    });
    EXPECT_THROW(alone.Take(0, {}), RetryWithFewerWorkers);
    EXPECT_EQ(alone.Take(1, {}), 1);
}

// Every form in which a shortage reaches a step is retried with fewer workers: the errors of
// the system (no memory, no descriptor, no thread) are never a file's result.
TEST(OrderedWorkerPool, EveryFormOfShortageIsRetriedNeverTheFilesResult)
{
    const std::vector<std::function<void()>> shortages = {
        [] { throw std::bad_alloc(); },
        [] { throw std::system_error(EAGAIN, std::generic_category(), "thread"); },
        [] { throw std::system_error(EMFILE, std::system_category(), "open"); },
        [] { throw trackmend::ResourceShortage(ENFILE, trackmend::ResourceShortage::Kind::fileHandles); },
        [] { trackmend::throwIfResourceShortage(ENOMEM); },
    };
    for (std::size_t k = 0; k < shortages.size(); ++k) {
        std::atomic<int> tries{0};
        OrderedWorkerPool<int> pool(8, 4, StopPolicy::FinishFilesRunning, [&](std::size_t index, CJobDialog&) {
            if (index == 5 && tries++ < 2)
                shortages[k]();
            return static_cast<int>(index);
        });
        for (std::size_t i = 0; i < 8; ++i)
            EXPECT_EQ(pool.Take(i, {}), static_cast<int>(i)) << k;
        EXPECT_EQ(tries.load(), 3) << k;
        EXPECT_EQ(pool.WorkerLimit(), 2u) << k;
    }
    // Any other error stays the file's, at once.
    std::atomic<int> tries{0};
    OrderedWorkerPool<int> pool(2, 2, StopPolicy::FinishFilesRunning, [&](std::size_t index, CJobDialog&) -> int {
        if (index == 0) {
            ++tries;
            throw std::system_error(EIO, std::generic_category());
        }
        return 1;
    });
    EXPECT_THROW(pool.Take(0, {}), std::system_error);
    EXPECT_EQ(tries.load(), 1);
    EXPECT_EQ(pool.WorkerLimit(), 2u);
}

// Down to one worker, a file that ran short while another step ran is run again once that
// one is done; one that runs short alone gives up the results waiting for the loop (they may
// hold what it lacks), runs again, and only then is the run's shortage, as a ResourceShortage
// naming its kind. The results given up are discarded and made again, in order.
TEST(OrderedWorkerPool, AtOneWorkerOnlyAFileShortAloneIsTheRunsShortage)
{
    {
        // Files 0 and 1 start together; each runs short once while the other runs.
        Gate bothRunning;
        std::atomic<int> started{0}, tries0{0}, tries1{0};
        OrderedWorkerPool<int> pool(2, 2, StopPolicy::FinishFilesRunning, [&](std::size_t index, CJobDialog&) {
            std::atomic<int>& tries = index == 0 ? tries0 : tries1;
            if (tries++ == 0) {
                if (++started == 2)
                    bothRunning.release();
                bothRunning.wait();
                throw std::bad_alloc();
            }
            return static_cast<int>(index) + 10;
        });
        EXPECT_EQ(pool.Take(0, {}), 10);
        EXPECT_EQ(pool.Take(1, {}), 11);
        EXPECT_EQ(pool.WorkerLimit(), 1u);
    }
    {
        // File 0 never fits; files 1 to 3 are done ahead of it and wait for the loop.
        std::mutex mutex;
        std::vector<std::size_t> runs, discarded;
        Gate othersDone;
        std::atomic<int> done{0};
        OrderedWorkerPool<int> pool(
            4, 2, StopPolicy::FinishFilesRunning,
            [&](std::size_t index, CJobDialog&) -> int {
                {
                    std::lock_guard lock(mutex);
                    runs.push_back(index);
                }
                if (index == 0) {
                    othersDone.wait();   // the first time beside the other worker
                    throw trackmend::ResourceShortage(EMFILE, trackmend::ResourceShortage::Kind::fileHandles);
                }
                if (++done == 3)
                    othersDone.release();
                return static_cast<int>(index);
            },
            [&](int& result) {
                std::lock_guard lock(mutex);
                discarded.push_back(static_cast<std::size_t>(result));
            });
        try {
            pool.Take(0, {});
            ADD_FAILURE() << "no shortage";
        } catch (const trackmend::ResourceShortage& e) {
            EXPECT_EQ(e.kind(), trackmend::ResourceShortage::Kind::fileHandles);
            EXPECT_EQ(e.error(), EMFILE);
            EXPECT_STREQ(e.what(), "Too many open files");
        }
        // From here on one file at a time, in order: the loop gets the others all the same.
        for (std::size_t i = 1; i < 4; ++i)
            EXPECT_EQ(pool.Take(i, {}), static_cast<int>(i));
        std::lock_guard lock(mutex);
        // Beside the other worker, alone with the results waiting, alone without them.
        EXPECT_EQ(std::count(runs.begin(), runs.end(), 0u), 3);
        EXPECT_EQ(discarded, (std::vector<std::size_t>{1, 2, 3}));
        for (std::size_t d : discarded)
            EXPECT_EQ(std::count(runs.begin(), runs.end(), d), 2) << d;
    }
    {
        // A single worker from the start: nobody to make room, nothing waiting.
        OrderedWorkerPool<int> alone(1, 1, StopPolicy::FinishFilesRunning, [](std::size_t, CJobDialog&) -> int {
            throw std::system_error(EAGAIN, std::generic_category());
        });
        try {
            alone.Take(0, {});
            ADD_FAILURE() << "no shortage";
        } catch (const trackmend::ResourceShortage& e) {
            EXPECT_EQ(e.kind(), trackmend::ResourceShortage::Kind::threads);
        }
    }
}

// No thread to be had for any worker: the loop runs every file itself, in order.
TEST(OrderedWorkerPool, WithoutThreadsTheLoopRunsTheFiles)
{
    struct NoThreads : trackmend::FaultInjection {
        int threadStartError() override { return EAGAIN; }
    } faults;
    trackmend::ScopedFaultInjection installed(faults);
    const std::thread::id loop = std::this_thread::get_id();
    std::atomic<bool> elsewhere{false};
    OrderedWorkerPool<int> pool(5, 4, StopPolicy::StopFilesRunning, [&](std::size_t index, CJobDialog&) {
        if (std::this_thread::get_id() != loop)
            elsewhere = true;
        return static_cast<int>(index) * 2;
    });
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(pool.Take(i, {}), static_cast<int>(i) * 2);
    EXPECT_FALSE(elsewhere.load());
    EXPECT_EQ(pool.WorkerLimit(), 1u);

    // The executor's help is only refused, never a failure.
    trackmend::Executor executor(4);
    std::atomic<int> sum{0};
    executor.forEach(10, 3, [&](std::size_t i) { sum += static_cast<int>(i); });
    EXPECT_EQ(sum.load(), 45);
    EXPECT_THROW(executor.run([] {}), std::system_error);
}

// The processors a run counts on are those the process may use (taskset, a container's
// cpuset), not all the machine has.
TEST(Executor, CountsTheProcessorsTheProcessMayRunOn)
{
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(trackmend::usableProcessors(), static_cast<unsigned>(CPU_COUNT(&all)));
    int first = 0;
    while (!CPU_ISSET(first, &all))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned seen = trackmend::usableProcessors();
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(seen, 1u);
}

TEST(Executor, LendsOnlyIdleProcessorsAndItsCallersAlwaysFinish)
{
    trackmend::Executor executor(2);
    Gate gate;
    std::atomic<int> started{0};
    for (int i = 0; i < 2; ++i)
        executor.run([&] {
            ++started;
            gate.wait();
        });
    while (started < 2)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(executor.spareProcessors(), 0u);
    EXPECT_FALSE(executor.tryHelp([] {}));

    // Both processors taken: the caller does every piece itself.
    std::vector<std::thread::id> by(10);
    executor.forEach(by.size(), 4, [&](std::size_t i) { by[i] = std::this_thread::get_id(); });
    for (const auto& id : by)
        EXPECT_EQ(id, std::this_thread::get_id());
    gate.release();

    // Free again: every piece runs once, on the caller and the helpers lent.
    std::vector<std::atomic<int>> runs(200);
    executor.forEach(runs.size(), 4, [&](std::size_t i) { ++runs[i]; });
    for (const auto& count : runs)
        EXPECT_EQ(count.load(), 1);
    EXPECT_THROW(executor.forEach(8, 2, [](std::size_t i) {
        if (i == 5)
            throw std::runtime_error("piece 5");
    }),
                 std::runtime_error);
}
