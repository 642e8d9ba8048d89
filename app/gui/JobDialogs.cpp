/*
 * Sets up the run logic for the two dialog windows and words the summary of a run. The factories
 * only pass on files, destination and options and start no run themselves; RunSummary works from
 * the facts the dialog reports afterwards.
 */
#include "app/gui/JobDialogs.h"

#include "check/CAnalyzeDlg.h"
#include "convert/CConvertDlg.h"
#include "platform/StringTable.h"

std::string RunSummary(const CJobDialog& dialog, const std::string& report)
{
    const RunFacts facts = dialog.Facts();
    if (!facts.ran)
        return std::string();
    using trackmend::formatText;
    std::string files = std::to_string(facts.files), attention = std::to_string(facts.attention);
    // A conversion puts the destination first, which moves both counts one place along compared
    // with an analysis.
    std::string text = facts.conversion ? formatText(63313, facts.destination, files, attention)
                                        : formatText(63312, files, attention);
    // The stop sentence is added to the counts, not put in their place, so a stopped run still
    // tells how many files it covered.
    if (facts.stopped)
        text += " " + trackmend::loadString(63316);
    text += " " + (report.empty() ? trackmend::loadString(63315) : formatText(63314, report));
    return text;
}

std::unique_ptr<CJobDialog> MakeAnalyzeDialog(CDialogWindow& window, const std::vector<std::string>& paths)
{
    auto dialog = std::make_unique<CAnalyzeDlg>(&window);
    dialog->SetFiles(paths);
    // The window is drawn and its events let through by the pump; the run never waits.
    dialog->SetPauseAfterProgress(false);
    return dialog;
}

std::unique_ptr<CJobDialog> MakeConvertDialog(CDialogWindow& window, const std::vector<std::string>& paths,
                                              const std::string& destination)
{
    auto dialog = std::make_unique<CConvertDlg>(&window);
    dialog->SetFiles(paths);
    dialog->SetDestination(destination);
    // Off for the same reason as in MakeAnalyzeDialog.
    dialog->SetPauseAfterProgress(false);
    return dialog;
}
