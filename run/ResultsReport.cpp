/*
 * Saves a run's results to a file and moves chosen files into a folder, with the dialog window
 * asking for paths and showing outcomes. The dialog functions ask first, touch no file after
 * Cancel, and pass the work to functions that take a finished path or folder. A failed save from a
 * dialog is dropped silently, while failed moves are shown one by one and counted for the closing
 * message.
 */
#include "run/ResultsReport.h"

#include <cerrno>

#include "run/DialogWindow.h"
#include "platform/DisplayText.h"
#include "platform/FileOps.h"
#include "platform/PrivateFile.h"
#include "platform/StringTable.h"
#include "run/Report.h"

int WriteResultsReport(const std::string& path, const std::string& title, const std::vector<std::string>& lines,
                       const trackmend::ProtectedFiles* sources)
{
    // Written whole under a private name and renamed over the old report: a full disk or
    // an interruption leaves the old one as it was, and a link there is replaced, not followed.
    int error = 0;
    auto file = trackmend::PrivateFile::create(path, &error);
    if (!file)
        return error;
    std::string text = title + ":\r\n\r\n";
    // Promised as UTF-8 and read as lines: names are shown as the terminal shows them.
    for (const auto& line : lines)
        text += trackmend::displayText(line) + "\r\n";
    error = trackmend::writeAll(file->descriptor(), text.data(), text.size());
    if (error != 0)
        return error;
    return file->commit(trackmend::PrivateFile::Placement::Replace, sources);
}

bool HasTxtExtension(const std::string& path)
{
    // The folder part is cut off first so that a dot in it does not count: "my.txt/report" has no
    // extension, while "a.b.TxT" yields "TxT" and matches.
    std::string name = trackmend::fileNamePart(path);
    auto dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string extension = name.substr(dot + 1);
    // Raises ASCII letters alone, so the result does not depend on the locale.
    for (auto& c : extension)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return extension == "TXT";
}

void SaveResultsDialog(CDialogWindow& window, const std::string& title, const std::vector<std::string>& lines)
{
    auto path = window.AskSavePath(title, trackmend::loadString(61214));
    if (!path || !HasTxtExtension(*path))
        return;
    WriteResultsReport(*path, title, lines);
}

void SaveRunReportDialog(CDialogWindow& window, const trackmend::RunReport& report)
{
    auto path = window.AskSavePath(report.title, trackmend::loadString(62948));
    if (!path || !trackmend::reportFormOf(*path))
        return;
    trackmend::writeRunReport(*path, report);
}

int MoveFilesInto(CDialogWindow& window, const std::vector<std::string>& files, const std::string& folder,
                  bool* noSpace)
{
    int failures = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& source = files[i];
        // Sources of the same name from different folders share one target, so the second counts
        // as a failure: nothing is replaced.
        std::string target = trackmend::joinPath(folder, trackmend::fileNamePart(source));
        int error = trackmend::moveFileNoReplace(source, target);
        if (error != 0) {
            // With five files and room running out at the second (i = 1), this adds 1 and the
            // files not reached add 5 - 1 - 1 = 3: the caller gets 4.
            ++failures;
            window.ShowMoveFailure(source, target, error);
            if (trackmend::isLackOfSpace(error)) {
                // Nothing more fits: the files not reached stay where they are.
                failures += static_cast<int>(files.size() - i - 1);
                if (noSpace != nullptr)
                    *noSpace = true;
                break;
            }
        }
    }
    return failures;
}

int MoveCorruptFilesDialog(CDialogWindow& window, const std::vector<std::string>& files, bool* noSpace)
{
    auto folder = window.AskFolder(trackmend::loadString(61216));
    if (!folder)
        return 0;
    // Kept locally so the closing text can be chosen even when the caller passes no `noSpace`; it
    // must start false, as MoveFilesInto sets it but does not clear it.
    bool full = false;
    int failures = MoveFilesInto(window, files, *folder, &full);
    if (noSpace != nullptr)
        *noSpace = full;
    if (failures == 0)
        window.ShowMessage(trackmend::loadString(61217), MessageIcon::Information);
    else if (full)
        window.ShowMessage(trackmend::loadString(61228) + "\n" + trackmend::formatText(62000, std::to_string(failures)),
                           MessageIcon::Stop);
    else
        window.ShowMessage(trackmend::formatText(62000, std::to_string(failures)), MessageIcon::Warning);
    window.Refresh();
    return failures;
}
