// The base of both job dialogs: what a running job sees of its dialog (progress, Stop),
// the message pump, and the busy / stop / close pattern shared by the two runs.
#pragma once

#include <string>

#include "run/DialogWindow.h"

class CJobDialog {
public:
    explicit CJobDialog(CDialogWindow* window = nullptr) : m_pWindow(window) {}
    virtual ~CJobDialog() = default;

    // The four operations jobs rely on, in their fixed order.
    virtual void NotifyText(std::string text) = 0;
    virtual void NotifyValue(int value) = 0;
    virtual bool IsStopRequested() = 0;
    virtual void SetProgress(int percent) = 0;

    // Lets pending window events through; always 0.
    int PumpMessages();

    // The window's close box / Esc.
    void OnClose();
    // Stop button (1003) and Close button (1007).
    void OnStop();
    void OnCloseButton();

    void SetWindow(CDialogWindow* window) { m_pWindow = window; }
    CDialogWindow* GetWindow() const { return m_pWindow; }

    bool IsBusy() const { return m_bBusy; }
    bool IsCloseRequested() const { return m_bCloseRequested; }

protected:
    // Bar position, refresh, pump: the common SetProgress.
    void ShowProgress(int percent);

    CDialogWindow* m_pWindow;
    bool m_bBusy = false;
    bool m_bStopRequested = false;
    bool m_bCloseRequested = false;
};
