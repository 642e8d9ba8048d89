#include "convert/CConvertDlg.h"

#include <cerrno>

#include "run/ResultsReport.h"
#include "platform/StringTable.h"

using trackmend::ConversionOutcome;
using trackmend::loadString;

CConvertDlg::CConvertDlg(CDialogWindow* window) : CJobDialog(window)
{
}

bool CConvertDlg::OnInitDialog()
{
    if (m_pWindow != nullptr)
        m_pWindow->SetInputFiles(m_files);
    m_bStopRequested = false;
    m_bBusy = false;
    m_bCloseRequested = false;
    m_nResultLineCount = 0;
    m_strResultLines.assign(1, std::string());
    m_strCorruptFiles.clear();
    if (m_pWindow != nullptr) {
        m_pWindow->SetChecked(IDC_FORMAT_PCM, true);
        m_pWindow->SetChecked(IDC_FORMAT_ADPCM, false);
        m_pWindow->SetChecked(IDC_TRY_CORRUPT, true);
        m_pWindow->SetChecked(IDC_NORMALIZE, true);
        m_pWindow->SetDestinationText(m_strDestination);
        m_pWindow->SetHelpContext(kHelpContext);
    }
    return true;
}

trackmend::ConversionSettings CConvertDlg::CurrentSettings()
{
    trackmend::ConversionSettings settings;
    settings.destination = m_strDestination;
    if (m_pWindow != nullptr) {
        settings.option = m_pWindow->IsChecked(IDC_FORMAT_PCM) ? 0 : 1;
        settings.tryCorrupt = m_pWindow->IsChecked(IDC_TRY_CORRUPT);
        settings.normalize = m_pWindow->IsChecked(IDC_NORMALIZE);
    }
    settings.pauseAfterProgress = m_bPauseAfterProgress;
    settings.gapless = m_bGapless;
    auto sources = std::make_shared<trackmend::ProtectedFiles>();
    for (const auto& file : m_files)
        sources->add(file);
    settings.sources = std::move(sources);
    return settings;
}

ConversionOutcome CConvertDlg::RunStep(std::size_t index, const std::string& path)
{
    trackmend::ConversionHost host;
    host.progress = this;
    host.index = index;
    if (m_pWindow != nullptr)
        host.statusCaption = [this](const std::string& text) { m_pWindow->SetStatusCaption(text); };
    return trackmend::FileConversion(m_settings, host).Run(path);
}

void CConvertDlg::EnableOptions(bool enable)
{
    if (m_pWindow == nullptr)
        return;
    for (int id : {IDC_START, IDC_FORMAT_PCM, IDC_FORMAT_ADPCM, IDC_TRY_CORRUPT, IDC_NORMALIZE})
        m_pWindow->EnableControl(id, enable);
}

void CConvertDlg::Abort()
{
    m_bBusy = false;
    const std::string& abort = loadString(61210);
    if (m_pWindow != nullptr)
        m_pWindow->AddResultLine(abort, kLineRed);
    m_strResultLines.back() = abort;
    m_bAborted = true;
}

void CConvertDlg::OnStart()
{
    if (m_bBusy)
        return;
    m_bStopRequested = false;
    m_bBusy = true;
    EnableOptions(false);
    if (m_pWindow != nullptr)
        m_pWindow->ClearResultLines();
    m_strResultLines.assign(1, std::string());
    m_nResultLineCount = 0;
    m_strCorruptFiles.clear();
    m_outputsOfRun.clear();
    m_bAborted = false;
    m_bNoSpace = false;
    m_nFailed = 0;
    m_settings = CurrentSettings();

    for (std::size_t i = 0; i < m_files.size(); ++i) {
        const std::string& path = m_files[i];
        if (m_pWindow != nullptr)
            m_pWindow->SetCurrentFile(path);
        if (m_bStopRequested || m_bCloseRequested) {
            Abort();
            break;
        }
        if (m_pWindow != nullptr)
            m_pWindow->Refresh();
        PumpMessages();

        ConversionOutcome outcome = m_step ? m_step(i, path, *this) : RunStep(i, path);
        if (outcome.end == ConversionOutcome::End::NoSpace) {
            if (outcome.output)
                trackmend::DiscardOutput(*outcome.output);
            EndForLackOfSpace();
            return;
        }
        if (outcome.output) {
            // Two sources of one run never share an output: the later one writes nothing.
            const std::string target = outcome.output->target;
            std::string failure;
            int error = 0;
            if (m_outputsOfRun.count(target) != 0) {
                trackmend::DiscardOutput(*outcome.output);
                failure = trackmend::formatText(62701, target);
            } else if ((error = trackmend::PlaceOutput(*outcome.output, m_settings.sources.get())) == 0) {
                m_outputsOfRun.insert(target);
            } else if (error == ENOSPC || error == EDQUOT) {
                EndForLackOfSpace();
                return;
            } else {
                failure = trackmend::formatText(62702, target, trackmend::placementErrorText(error));
            }
            if (!failure.empty()) {
                // Whatever the conversion did, the file is not there: the line says so.
                outcome.output.reset();
                outcome.cause = failure;
                outcome.firstLine = path;
                outcome.secondLine = loadString(61229);
                outcome.colour = kLineRed;
            }
        }
        if (outcome.end == ConversionOutcome::End::Abort) {
            Abort();
            break;
        }
        if (outcome.listed)
            m_strCorruptFiles.push_back(path);
        if (outcome.secondLine != loadString(61220))
            ++m_nFailed;
        if (m_pWindow != nullptr) {
            m_pWindow->AddResultLine(outcome.firstLine, outcome.colour);
            m_pWindow->AddResultLine(outcome.secondLine, outcome.colour);
            if (!outcome.cause.empty())
                m_pWindow->ShowLineCause(path, outcome.cause);
        }
        m_strResultLines.back() = outcome.firstLine;
        m_strResultLines.push_back(outcome.secondLine);
        m_strResultLines.emplace_back();
        m_nResultLineCount += 2;
        PumpMessages();
    }
    EndOfRun();
}

void CConvertDlg::EndForLackOfSpace()
{
    // The current file gets no lines; the labels keep their texts.
    EnableOptions(true);
    SetProgress(0);
    m_bBusy = false;
    m_bNoSpace = true;
    if (m_pWindow != nullptr)
        m_pWindow->ShowMessage(loadString(61228), MessageIcon::Stop);
}

void CConvertDlg::EndOfRun()
{
    if (m_pWindow != nullptr) {
        m_pWindow->SetCurrentFile(std::string());
        m_pWindow->SetStatusCaption("Status");
    }
    SetProgress(0);
    EnableOptions(true);
    m_bBusy = false;
    if (m_bCloseRequested && m_pWindow != nullptr)
        m_pWindow->EndDialog();
    if (!m_bStopRequested && m_pWindow != nullptr)
        m_pWindow->ShowMessage(loadString(61224), MessageIcon::Information);
}

void CConvertDlg::OnSaveResults()
{
    if (m_bBusy || m_pWindow == nullptr)
        return;
    SaveResultsDialog(*m_pWindow, loadString(61223), m_strResultLines);
}

void CConvertDlg::OnMoveCorruptFiles()
{
    if (m_bBusy || m_strCorruptFiles.empty() || m_pWindow == nullptr)
        return;
    m_nMoveFailures = MoveCorruptFilesDialog(*m_pWindow, m_strCorruptFiles);
}
