// The program's whole signal policy, in one place.
//  - SIGINT, once a run has installed the handler: the first one counts as the dialog's Stop
//    (the run looks at interruptCount() while it pumps messages); the second one runs the
//    cleanup given, removes the private files being written (PrivateFile.h) and ends the
//    process at once with status 130.
//  - SIGTERM and SIGHUP (the terminal closed) act as that second one at once: status
//    128 + the signal's number.
//  - Only the main thread, which pumps the dialog, takes them: every thread of the executor
//    blocks them from its start.
//  - A move of a file holds SIGINT, SIGTERM and SIGHUP back in its thread while it runs
//    (InterruptHold), so that a signal ends the process only once the move has finished or
//    been undone, never with the file in both places or in neither.
//  - Everything else keeps the system's default.
#pragma once

#include <csignal>

namespace trackmend {

void installInterruptHandler();
// Number of SIGINT, SIGTERM and SIGHUP received since the handler was installed.
int interruptCount();
// For the second interrupt: what to remove before ending (the files being written). Must
// be safe to run in a signal handler.
void setCleanupOnSecondInterrupt(void (*cleanup)());
// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread for good (threads other than the main one).
void blockInterruptsInThisThread();

// Holds back SIGINT, SIGTERM and SIGHUP in this thread while it lives.
class InterruptHold {
public:
    InterruptHold();
    ~InterruptHold();
    InterruptHold(const InterruptHold&) = delete;
    InterruptHold& operator=(const InterruptHold&) = delete;

private:
    sigset_t m_previous;
};

}  // namespace trackmend
