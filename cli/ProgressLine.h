// The progress display on a terminal's standard error: one line redrawn in place a few
// times a second, cleared before any other message.
#pragma once

#include <chrono>
#include <iosfwd>
#include <string>

namespace trackmend::cli {

class ProgressLine {
public:
    ProgressLine(std::ostream& err, bool enabled) : m_err(err), m_enabled(enabled) {}

    void update(const std::string& file, int percent, std::size_t done, std::size_t total, bool force = false);
    void clear();
    // Clears the line, then writes `text` and a line end.
    void message(const std::string& text);

private:
    std::ostream& m_err;
    bool m_enabled;
    bool m_shown = false;
    std::chrono::steady_clock::time_point m_last{};
};

}  // namespace trackmend::cli
