// The run logic behind the two dialog windows: the program's own dialogs (the window-free
// CAnalyzeDlg and CConvertDlg), made by factories that the tests may replace.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "run/CJobDialog.h"
#include "run/DialogWindow.h"

using AnalyzeDialogFactory =
    std::function<std::unique_ptr<CJobDialog>(CDialogWindow& window, const std::vector<std::string>& paths)>;
using ConvertDialogFactory = std::function<std::unique_ptr<CJobDialog>(
    CDialogWindow& window, const std::vector<std::string>& paths, const std::string& destination)>;

// The last run's facts in a few sentences, with the report saved as `report` (empty:
// none); empty when nothing ran.
std::string RunSummary(const CJobDialog& dialog, const std::string& report);

std::unique_ptr<CJobDialog> MakeAnalyzeDialog(CDialogWindow& window, const std::vector<std::string>& paths);
std::unique_ptr<CJobDialog> MakeConvertDialog(CDialogWindow& window, const std::vector<std::string>& paths,
                                              const std::string& destination);
