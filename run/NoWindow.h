// The window of a dialog that has none (a worker's progress sink, a run in a test or a
// fuzz target): every call does nothing, questions get No, file dialogs Cancel, and no
// option is checked. Holds no state, so one instance serves every dialog.
#pragma once

#include "run/DialogWindow.h"

class CNoWindow final : public CDialogWindow {
public:
    static CNoWindow& Instance();

    void SetInputFiles(const std::vector<std::string>&) override {}
    void ClearResultLines() override {}
    void AddResultLine(const std::string&, unsigned long) override {}
    void SetCurrentFile(const std::string&) override {}
    void SetStatusCaption(const std::string&) override {}
    void SetDestinationText(const std::string&) override {}
    void SetProgressBar(int) override {}
    void EnableControl(int, bool) override {}
    bool IsChecked(int) override { return false; }
    void SetChecked(int, bool) override {}
    bool AskYesNo(const std::string&, MessageIcon) override { return false; }
    void ShowMessage(const std::string&, MessageIcon) override {}
    std::optional<std::string> AskSavePath(const std::string&, const std::string&) override { return std::nullopt; }
    std::optional<std::string> AskFolder(const std::string&) override { return std::nullopt; }
    void ShowMoveFailure(const std::string&, const std::string&, int) override {}
    void SetHelpContext(int) override {}
    void Refresh() override {}
    void PumpMessages() override {}
    void EndDialog() override {}
    void ShowWindow(bool) override {}
    void RunConversion(const std::vector<std::string>&, const std::string&) override {}
};
