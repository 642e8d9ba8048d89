/*
 * Counts the ending signals and turns them into either a request the run can poll or an immediate
 * end of the process. The handlers share two atomics, the count and the cleanup pointer, with
 * ordinary code. Threads keep the signals away through their signal mask, for good or for the life
 * of an InterruptHold.
 */
#include "platform/Signals.h"

#include <atomic>
#include <pthread.h>
#include <unistd.h>

#include "platform/PrivateFile.h"

namespace trackmend {

namespace {

std::atomic<int> g_interrupts{0};
std::atomic<void (*)()> g_cleanup{nullptr};

[[noreturn]] void endAtOnce(int status)
{
    if (auto cleanup = g_cleanup.load())
        cleanup();
    removeLivePrivateFiles();
    ::_exit(status);
}

extern "C" void onInterrupt(int)
{
    // fetch_add returns the count before this signal: the first SIGINT sees 0 and returns, the
    // second sees 1 and ends the process.
    if (g_interrupts.fetch_add(1) >= 1)
        endAtOnce(130);
}

// The terminal closed, or the system asks the program to end: at once, as a second Ctrl-C.
extern "C" void onEnd(int signal)
{
    g_interrupts.fetch_add(1);
    // SIGTERM, number 15, gives 143.
    endAtOnce(128 + signal);
}

sigset_t signalSet(std::initializer_list<int> signals)
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : signals)
        sigaddset(&set, signal);
    return set;
}

}  // namespace

void installInterruptHandler()
{
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // System calls that can be restarted resume after the first Ctrl-C instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    action.sa_handler = onEnd;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

int interruptCount()
{
    return g_interrupts.load();
}

void setCleanupOnSecondInterrupt(void (*cleanup)())
{
    g_cleanup.store(cleanup);
}

void blockInterruptsInThisThread()
{
    const sigset_t set = signalSet({SIGINT, SIGTERM, SIGHUP});
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

InterruptHold::InterruptHold()
{
    const sigset_t set = signalSet({SIGINT, SIGTERM, SIGHUP});
    pthread_sigmask(SIG_BLOCK, &set, &m_previous);
}

InterruptHold::~InterruptHold()
{
    // Puts back the mask found at construction instead of unblocking, so a thread that had these
    // signals blocked keeps them blocked.
    pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
}

}  // namespace trackmend
