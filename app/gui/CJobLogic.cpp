#include "app/gui/CJobLogic.h"

#include "check/CAnalyzeDlg.h"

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

// Until the conversion run is part of the build, its window opens with the files and
// the options and closes again; Start has nothing to run.
class CPendingJobLogic : public CJobLogic, private CJobDialog {
public:
    CPendingJobLogic(CDialogWindow& window, std::vector<std::string> paths, std::string destination)
        : CJobDialog(&window), m_paths(std::move(paths)), m_strDestination(std::move(destination))
    {
    }

    CJobDialog& Dialog() override { return *this; }
    void OnInitDialog() override
    {
        m_pWindow->SetInputFiles(m_paths);
        m_pWindow->SetChecked(IDC_FORMAT_PCM, true);
        m_pWindow->SetChecked(IDC_TRY_CORRUPT, true);
        m_pWindow->SetChecked(IDC_NORMALIZE, true);
        m_pWindow->SetDestinationText(m_strDestination);
        m_pWindow->SetHelpContext(1050);
    }
    void OnStart() override {}
    void OnSaveResults() override {}
    void OnMoveCorruptFiles() override {}

private:
    void NotifyText(std::string) override {}
    void NotifyValue(int) override {}
    bool IsStopRequested() override { return m_bStopRequested; }
    void SetProgress(int percent) override { ShowProgress(percent); }

    std::vector<std::string> m_paths;
    std::string m_strDestination;
};

}  // namespace

std::unique_ptr<CJobLogic> MakeAnalyzeLogic(CDialogWindow& window, const std::vector<std::string>& paths)
{
    return std::make_unique<CAnalyzeLogic>(window, paths);
}

std::unique_ptr<CJobLogic> MakeConvertLogic(CDialogWindow& window, const std::vector<std::string>& paths,
                                            const std::string& destination)
{
    return std::make_unique<CPendingJobLogic>(window, paths, destination);
}
