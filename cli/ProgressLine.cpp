/*
 * Redraws a single progress line in place on the error stream; message clears it first, so that a
 * text gets a line of its own, and the next update draws at once.
 */
#include "cli/ProgressLine.h"

#include <algorithm>
#include <ostream>

#include "platform/DisplayText.h"

namespace trackmend::cli {

void ProgressLine::update(const std::string& file, int percent, std::size_t done, std::size_t total, bool force)
{
    if (!m_enabled)
        return;
    auto now = std::chrono::steady_clock::now();
    if (!force && m_shown && now - m_last < std::chrono::milliseconds(250))
        return;
    m_last = now;
    percent = std::clamp(percent, 0, 100);
    std::string name = displayText(file);
    constexpr std::size_t kWidth = 50;
    if (name.size() > kWidth) {
        // The end of the name is what tells files apart; never half a character.
        std::size_t from = name.size() - (kWidth - 3);
        // Bytes of the form 10xxxxxx continue a UTF-8 character. A 60-byte name is cut at byte 60
        // - 47 = 13, or slightly later if that falls inside a character.
        while (from < name.size() && (static_cast<unsigned char>(name[from]) & 0xC0) == 0x80)
            ++from;
        name = "..." + name.substr(from);
    }
    // Erasing to the end of the line removes what a longer earlier line left.
    m_err << "\r\033[K" << done << '/' << total << "  " << percent << "%  " << name << std::flush;
    m_shown = true;
}

void ProgressLine::clear()
{
    if (m_enabled && m_shown) {
        m_err << "\r\033[K" << std::flush;
        m_shown = false;
    }
}

void ProgressLine::message(const std::string& text)
{
    clear();
    m_err << displayText(text) << '\n' << std::flush;
}

}  // namespace trackmend::cli
