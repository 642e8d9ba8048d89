// Save Results and Move Corrupt Files, shared by the analysis and the conversion dialog.
#pragma once

#include <string>
#include <vector>

class CDialogWindow;
namespace trackmend {
class ProtectedFiles;
}

namespace trackmend {
struct RunReport;
}

// Writes the report: the title and ":", an empty line, then every entry; UTF-8 with CR LF
// after every line. 0, or the error of the failure (PrivateFile::commit's: none of `sources`
// is replaced), the earlier file of that name then as it was.
int WriteResultsReport(const std::string& path, const std::string& title, const std::vector<std::string>& lines,
                       const trackmend::ProtectedFiles* sources = nullptr);

// Whether the name's extension is "txt" in any case.
bool HasTxtExtension(const std::string& path);

// The dialog's Save Results: asks for a path (preset to the title), writes the report to a
// .txt name, and ignores any other name or a file that cannot be created.
void SaveResultsDialog(CDialogWindow& window, const std::string& title, const std::vector<std::string>& lines);

// Save Results of a run that offers all forms: the name's extension (.txt, .json, .csv)
// chooses; any other name is ignored, as is a file that cannot be created.
void SaveRunReportDialog(CDialogWindow& window, const trackmend::RunReport& report);

// The dialog's Move Corrupt Files into a folder the user picks: never replaces a file,
// reports each failure with the system's text, and closes with a text that says whether
// all files moved. Returns the number of files that could not be moved (0 after Cancel);
// `noSpace` tells whether the folder ran out of room (the moves then ended there).
int MoveCorruptFilesDialog(CDialogWindow& window, const std::vector<std::string>& files, bool* noSpace = nullptr);

// Moves every file into `folder`; each failure goes to the window. A folder out of room
// (ENOSPC, EDQUOT) ends the moves: the files not reached stay, counted as not moved, and
// `noSpace` is set. Returns the failures.
int MoveFilesInto(CDialogWindow& window, const std::vector<std::string>& files, const std::string& folder,
                  bool* noSpace = nullptr);
