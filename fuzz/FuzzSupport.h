// What the fuzz targets share: a job dialog that never stops, a scratch file for the readers
// that take a path, and a failure that every engine and the replay main report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "run/CJobDialog.h"

namespace trackmend::fuzz {

// Progress goes nowhere; Stop is never asked for. Percentages are checked to stay sane.
class QuietDialog : public CJobDialog {
public:
    void NotifyText(std::string) override {}
    void NotifyValue(int) override {}
    bool IsStopRequested() override { return false; }
    void SetProgress(int percent) override { lastPercent = percent; ++calls; }
    int lastPercent = 0;
    long calls = 0;
};

// A target's own invariant broken: reported like a crash.
[[noreturn]] inline void fail(const char* what)
{
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

// One file per process in /dev/shm (or TMPDIR when /dev/shm is missing), rewritten for each
// input and removed at exit.
const std::string& scratchPath();
void writeScratch(const std::uint8_t* data, std::size_t size);

}  // namespace trackmend::fuzz
