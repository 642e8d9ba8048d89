/*
 * Puts the analysis and the conversion dialog behind one interface, so that a window can drive
 * either without knowing which it has. Each adapter owns its dialog object, gives it the input in
 * the constructor and forwards the button handlers. It adds a note of whether a run was started.
 * Facts reads the outcome back from the dialog, and Summary turns those facts into text.
 */
#include "app/gui/CJobLogic.h"

#include "platform/StringTable.h"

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
    void OnStart() override
    {
        // Set before the run and not cleared in this class, so Facts reports a run however OnStart
        // ends.
        m_bRan = true;
        m_dialog.OnStart();
    }
    void OnSaveResults() override { m_dialog.OnSaveResults(); }
    void OnMoveCorruptFiles() override { m_dialog.OnMoveCorruptFiles(); }
    RunFacts Facts() const override
    {
        RunFacts facts;
        facts.ran = m_bRan;
        // Counts two result lines to a file: 10 lines make 5 files, and a single line left over is
        // dropped by the integer division.
        facts.files = m_dialog.GetResultLineCount() / 2;
        facts.attention = static_cast<int>(m_dialog.GetCorruptFiles().size());
        facts.stopped = m_dialog.WasAborted();
        return facts;
    }

private:
    CAnalyzeDlg m_dialog;
    bool m_bRan = false;
};

class CConvertLogic : public CJobLogic {
public:
    CConvertLogic(CDialogWindow& window, const std::vector<std::string>& paths, const std::string& destination)
        : m_dialog(&window)
    {
        // Files and destination are set here, so they are in place before the window calls
        // OnInitDialog.
        m_dialog.SetFiles(paths);
        m_dialog.SetDestination(destination);
    }
    CJobDialog& Dialog() override { return m_dialog; }
    void OnInitDialog() override { m_dialog.OnInitDialog(); }
    void OnStart() override
    {
        m_bRan = true;
        m_dialog.OnStart();
    }
    void OnSaveResults() override { m_dialog.OnSaveResults(); }
    void OnMoveCorruptFiles() override { m_dialog.OnMoveCorruptFiles(); }
    RunFacts Facts() const override
    {
        RunFacts facts;
        facts.ran = m_bRan;
        facts.conversion = true;
        facts.files = m_dialog.GetResultLineCount() / 2;
        facts.attention = static_cast<int>(m_dialog.GetCorruptFiles().size());
        // Running out of space counts as stopped too, so the summary gets the same extra sentence
        // as after an abort.
        facts.stopped = m_dialog.WasAborted() || m_dialog.EndedForLackOfSpace();
        facts.destination = m_dialog.GetDestination();
        return facts;
    }

private:
    CConvertDlg m_dialog;
    bool m_bRan = false;
};

}  // namespace

std::string CJobLogic::Summary(const std::string& report) const
{
    // Facts is virtual, so this one function serves both kinds of run. A logic that does not
    // override it reports no run and gets an empty summary.
    RunFacts facts = Facts();
    if (!facts.ran)
        return std::string();
    using trackmend::formatText;
    std::string files = std::to_string(facts.files), attention = std::to_string(facts.attention);
    // The conversion text takes the destination first, which moves the two counts along by one
    // place. A stopped conversion of 5 files, 1 of them needing attention, with no report, gives
    // text 63313 with the destination, 5 and 1, then 63316, then 63315.
    std::string text = facts.conversion ? formatText(63313, facts.destination, files, attention)
                                        : formatText(63312, files, attention);
    if (facts.stopped)
        text += " " + trackmend::loadString(63316);
    text += " " + (report.empty() ? trackmend::loadString(63315) : formatText(63314, report));
    return text;
}

std::unique_ptr<CJobLogic> MakeAnalyzeLogic(CDialogWindow& window, const std::vector<std::string>& paths)
{
    return std::make_unique<CAnalyzeLogic>(window, paths);
}

// Matches ConvertLogicFactory, so it can be passed wherever such a factory is expected.
std::unique_ptr<CJobLogic> MakeConvertLogic(CDialogWindow& window, const std::vector<std::string>& paths,
                                            const std::string& destination)
{
    return std::make_unique<CConvertLogic>(window, paths, destination);
}
