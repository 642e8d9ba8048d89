/*
 * Supplies the default message for a failed move, showing the error's text without either path.
 */
#include "run/DialogWindow.h"

#include "platform/FileOps.h"

void CDialogWindow::ShowMoveFailure(const std::string& /*source*/, const std::string& /*target*/, int error)
{
    ShowMessage(trackmend::systemErrorText(error), MessageIcon::Information);
}
