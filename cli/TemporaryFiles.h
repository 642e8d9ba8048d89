// The temporary files the conversion is writing, so that a second Ctrl-C, which ends the
// program at once, can remove them from inside the signal handler.
#pragma once

#include <string>

namespace trackmend::cli {

void trackTemporaryFile(const std::string& path, bool created);
// Async-signal-safe: unlinks every file still tracked.
void removeTrackedTemporaryFiles();

}  // namespace trackmend::cli
