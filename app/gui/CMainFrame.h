// The main window: menu, accelerators, toolbar and status bar, from which the two job
// dialogs are started; files and folders dropped on it are analysed.
#pragma once

#include <string>
#include <vector>

#include <wx/docview.h>

class wxToolBar;

class CMainFrame : public wxDocParentFrame {
public:
    CMainFrame(wxDocManager* manager, const wxString& title);

    void OnAnalyze();
    void OnConvert();
    void OnAbout();
    void OnHelpContents();
    void OnInternet(int commandId);
    // The dropped paths: files as they are, folders by their MP3 files.
    bool AnalyzeDropped(const std::vector<std::string>& paths);

    // The status bar's indicator texts (empty when the key is off).
    wxString GetIndicatorText(int pane) const;

private:
    void CreateMenu();
    bool CreateBars();
    void SetAccelerators();
    void UpdateIndicators();
    // The open dialog of both commands: the chosen paths (empty on Cancel); the source
    // folder is stored.
    std::vector<std::string> SelectFiles();
};

// The MP3 files a dropped path stands for: a file as it is; a folder by the regular files
// in it whose names end in ".mp3" (any case), sorted by name, then its sub-folders the
// same way (symbolic links to folders are not followed).
std::vector<std::string> ExpandDroppedPaths(const std::vector<std::string>& paths);
