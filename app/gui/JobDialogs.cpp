#include "app/gui/JobDialogs.h"

#include "check/CAnalyzeDlg.h"
#include "convert/CConvertDlg.h"

std::unique_ptr<CJobDialog> MakeAnalyzeDialog(CDialogWindow& window, const std::vector<std::string>& paths)
{
    auto dialog = std::make_unique<CAnalyzeDlg>(&window);
    dialog->SetFiles(paths);
    return dialog;
}

std::unique_ptr<CJobDialog> MakeConvertDialog(CDialogWindow& window, const std::vector<std::string>& paths,
                                              const std::string& destination)
{
    auto dialog = std::make_unique<CConvertDlg>(&window);
    dialog->SetFiles(paths);
    dialog->SetDestination(destination);
    return dialog;
}
