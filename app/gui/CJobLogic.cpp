#include "app/gui/CJobLogic.h"

namespace {

// Until a dialog's run logic is part of the build, its window opens with the files and
// the options and closes again; Start has nothing to run.
class CPendingJobLogic : public CJobLogic, private CJobDialog {
public:
    CPendingJobLogic(CDialogWindow& window, std::vector<std::string> paths, std::string destination, int helpContext,
                     bool hasOptions)
        : CJobDialog(&window),
          m_paths(std::move(paths)),
          m_strDestination(std::move(destination)),
          m_nHelpContext(helpContext),
          m_bHasOptions(hasOptions)
    {
    }

    CJobDialog& Dialog() override { return *this; }
    void OnInitDialog() override
    {
        m_pWindow->SetInputFiles(m_paths);
        if (m_bHasOptions) {
            m_pWindow->SetChecked(IDC_FORMAT_PCM, true);
            m_pWindow->SetChecked(IDC_TRY_CORRUPT, true);
            m_pWindow->SetChecked(IDC_NORMALIZE, true);
            m_pWindow->SetDestinationText(m_strDestination);
        }
        m_pWindow->SetHelpContext(m_nHelpContext);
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
    int m_nHelpContext;
    bool m_bHasOptions;
};

}  // namespace

std::unique_ptr<CJobLogic> MakeAnalyzeLogic(CDialogWindow& window, const std::vector<std::string>& paths)
{
    return std::make_unique<CPendingJobLogic>(window, paths, std::string(), 1040, false);
}

std::unique_ptr<CJobLogic> MakeConvertLogic(CDialogWindow& window, const std::vector<std::string>& paths,
                                            const std::string& destination)
{
    return std::make_unique<CPendingJobLogic>(window, paths, destination, 1050, true);
}
