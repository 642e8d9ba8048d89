/*
 * Turns the dialog's calls into terminal output: result lines go to one stream, progress and
 * messages through ProgressLine to the other. Ticked controls are a map the command fills and the
 * dialog reads back. Interrupts are noticed only when the dialog pumps messages.
 */
#include "cli/CliWindow.h"

#include <ostream>

#include "platform/DisplayText.h"
#include "platform/Signals.h"
#include "platform/FileOps.h"
#include "platform/StringTable.h"

namespace trackmend::cli {

CliWindow::CliWindow(std::ostream& out, std::ostream& err, bool errIsTerminal)
    : m_out(out), m_progress(err, errIsTerminal)
{
}

void CliWindow::AddResultLine(const std::string& text, unsigned long)
{
    // Both streams may show on one terminal, so the progress text is wiped before a result line is
    // written.
    m_progress.clear();
    m_out << displayText(text) << '\n';
    // A file's lines are out as soon as the file is done, whatever ends the run later.
    if (++m_linesWritten % 2 == 0)
        m_out.flush();
}

void CliWindow::SetProgressBar(int percent)
{
    // Two result lines count as one finished file: after 7 lines, 3 are done.
    m_progress.update(m_currentFile, percent, m_linesWritten / 2, m_total);
}

void CliWindow::SetChecked(int id, bool checked)
{
    m_checked[id] = checked;
}

bool CliWindow::IsChecked(int id)
{
    auto it = m_checked.find(id);
    return it != m_checked.end() && it->second;
}

bool CliWindow::AskYesNo(const std::string& text, MessageIcon)
{
    // The question is the dialog's; on the command line only the finding stands.
    m_out.flush();
    // Without a line break find gives npos, and the whole text is shown.
    m_progress.message(text.substr(0, text.find('\n')));
    return false;
}

void CliWindow::ShowMessage(const std::string& text, MessageIcon)
{
    m_out.flush();
    m_progress.message(text);
}

void CliWindow::ShowMoveFailure(const std::string& source, const std::string& target, int error)
{
    m_progress.message("trackmend-cli: " + formatText(62006, source, target, systemErrorText(error)));
}

void CliWindow::ShowLineCause(const std::string& path, const std::string& cause)
{
    m_progress.message("trackmend-cli: " + formatText(62007, path, cause));
}

void CliWindow::ShowNotice(const std::string& text)
{
    m_progress.message("trackmend-cli: " + text);
}

void CliWindow::PumpMessages()
{
    if (!m_stopSent && interruptCount() > 0 && m_dialog != nullptr) {
        // Set before the call, so that a pump from within OnStop cannot send the stop again.
        m_stopSent = true;
        m_dialog->OnStop();
    }
}

}  // namespace trackmend::cli
