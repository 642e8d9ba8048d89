#include "run/CJobDialog.h"

int CJobDialog::PumpMessages()
{
    if (m_pWindow != nullptr)
        m_pWindow->PumpMessages();
    return 0;
}

void CJobDialog::ShowProgress(int percent)
{
    if (m_pWindow != nullptr) {
        m_pWindow->SetProgressBar(percent);
        m_pWindow->Refresh();
    }
    PumpMessages();
}

void CJobDialog::OnClose()
{
    // The close box and Esc act as the Close button: a running loop ends after the file
    // at hand instead of leaving the run going on unseen.
    OnCloseButton();
}

void CJobDialog::OnStop()
{
    PumpMessages();
    m_bStopRequested = true;
    PumpMessages();
}

void CJobDialog::OnCloseButton()
{
    m_bCloseRequested = true;
    if (m_pWindow != nullptr)
        m_pWindow->SetHelpContext(1030);
    if (!m_bBusy && m_pWindow != nullptr)
        m_pWindow->EndDialog();
}
