#include "app/gui/CJobLogic.h"

#include "check/CAnalyzeDlg.h"
#include "convert/CConvertDlg.h"

namespace {

class CAnalyzeLogic : public CJobLogic {
public:
    CAnalyzeLogic(CDialogWindow& window, const std::vector<std::string>& paths) : m_dialog(&window)
    {
        m_dialog.SetFiles(paths);
    }
    CJobDialog& Dialog() override { return m_dialog; }
    void OnInitDialog() override { m_dialog.OnInitDialog(); }
    void OnStart() override { m_dialog.OnStart(); }
    void OnSaveResults() override { m_dialog.OnSaveResults(); }
    void OnMoveCorruptFiles() override { m_dialog.OnMoveCorruptFiles(); }

private:
    CAnalyzeDlg m_dialog;
};

class CConvertLogic : public CJobLogic {
public:
    CConvertLogic(CDialogWindow& window, const std::vector<std::string>& paths, const std::string& destination)
        : m_dialog(&window)
    {
        m_dialog.SetFiles(paths);
        m_dialog.SetDestination(destination);
    }
    CJobDialog& Dialog() override { return m_dialog; }
    void OnInitDialog() override { m_dialog.OnInitDialog(); }
    void OnStart() override { m_dialog.OnStart(); }
    void OnSaveResults() override { m_dialog.OnSaveResults(); }
    void OnMoveCorruptFiles() override { m_dialog.OnMoveCorruptFiles(); }

private:
    CConvertDlg m_dialog;
};

}  // namespace

std::unique_ptr<CJobLogic> MakeAnalyzeLogic(CDialogWindow& window, const std::vector<std::string>& paths)
{
    return std::make_unique<CAnalyzeLogic>(window, paths);
}

std::unique_ptr<CJobLogic> MakeConvertLogic(CDialogWindow& window, const std::vector<std::string>& paths,
                                            const std::string& destination)
{
    return std::make_unique<CConvertLogic>(window, paths, destination);
}
