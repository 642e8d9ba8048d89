// Ctrl-C on the command line: the first acts as the dialog's Stop, the second ends the
// program at once (a move in progress finishes first: moves hold the signal back).
#pragma once

namespace trackmend::cli {

void installInterruptHandler();
// Number of Ctrl-C (SIGINT or SIGTERM) received so far.
int interruptCount();
// Blocks the interrupt signals in the calling thread (workers, so that the main thread
// receives them).
void blockInterruptsInThisThread();
// For the second interrupt: what to remove before ending (the files being written).
void setCleanupOnSecondInterrupt(void (*cleanup)());

}  // namespace trackmend::cli
