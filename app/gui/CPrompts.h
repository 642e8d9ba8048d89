// What the program asks of the desktop: file and folder choosers, message boxes, and an
// address opened in the browser. One object, owned by the application, that the tests
// replace with answers from a script.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <wx/string.h>

#include "run/DialogWindow.h"

class wxWindow;

class CPrompts {
public:
    virtual ~CPrompts() = default;

    // Several files to open, starting in `folder`; nullopt on Cancel. `folderChosen` gets
    // the folder that holds the chosen files.
    virtual std::optional<std::vector<std::string>> ChooseFiles(wxWindow* parent, const wxString& title,
                                                                const wxString& wildcard, const std::string& folder,
                                                                std::string& folderChosen);
    virtual std::optional<std::string> ChooseFolder(wxWindow* parent, const wxString& title, const std::string& folder);
    virtual std::optional<std::string> ChooseSavePath(wxWindow* parent, const wxString& defaultName,
                                                      const wxString& wildcard, const std::string& folder);
    virtual bool AskYesNo(wxWindow* parent, const wxString& text, MessageIcon icon);
    virtual void ShowMessage(wxWindow* parent, const wxString& text, MessageIcon icon);
    // False when no browser could be started.
    virtual bool OpenAddress(const std::string& address);
};

// The message-box style for an icon.
long MessageIconStyle(MessageIcon icon);

// A wildcard ("Text|*.mp3|Other|*.a;*.b") whose extension patterns match names in any
// case, as the desktop's file chooser compares them as they stand: "*.mp3" becomes
// "*.mp3;*.mP3;*.Mp3;*.MP3". The descriptions stay.
wxString AnyCaseWildcard(const wxString& wildcard);
// The open dialog's filter: MP3 files in any case, then all files.
wxString OpenMp3Wildcard();
