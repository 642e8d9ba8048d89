/*
 * Counts SIGINT and SIGTERM in an atomic that running code can poll; from the second signal on,
 * the handler runs the registered cleanup and ends the process without destructors.
 */
#include "cli/Interrupt.h"

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <unistd.h>

namespace trackmend::cli {

namespace {

std::atomic<int> g_interrupts{0};
std::atomic<void (*)()> g_cleanup{nullptr};

extern "C" void onInterrupt(int)
{
    // fetch_add returns the count before this signal: 0 for the first, which only counts, 1 for
    // the second.
    if (g_interrupts.fetch_add(1) >= 1) {
        if (auto cleanup = g_cleanup.load())
            cleanup();
        ::_exit(130);
    }
}

}  // namespace

void installInterruptHandler()
{
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // Lets restartable system calls resume after the first signal instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int interruptCount()
{
    return g_interrupts.load();
}

void blockInterruptsInThisThread()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void setCleanupOnSecondInterrupt(void (*cleanup)())
{
    g_cleanup.store(cleanup);
}

}  // namespace trackmend::cli
