// The main window: menu, accelerators, toolbar and status bar, from which the two job
// dialogs are started; files and folders dropped on it are analysed at once. Its empty
// area says what the program does, offers the two commands as large buttons and, after a
// run, sums up what the run did.
#pragma once

#include <string>
#include <vector>

#include <wx/docview.h>

class wxButton;
class wxMenu;
class wxStaticText;
class wxToolBar;

class CMainFrame : public wxDocParentFrame {
public:
    CMainFrame(wxDocManager* manager, const wxString& title);
    ~CMainFrame() override;

    void OnAnalyze();
    void OnConvert();
    void OnAnalyzeFolder();
    void OnConvertFolder();
    void OnUndoRepair();
    void OnAbout();
    void OnHelpContents();
    void OnInternet(int commandId);
    // The dropped paths: files as they are, folders by their MP3 files; the analysis
    // starts at once.
    bool AnalyzeDropped(const std::vector<std::string>& paths);
    // The same for the paths of the command line; a path that does not exist, or paths
    // without any MP3 file, are said in a message.
    bool AnalyzePaths(const std::vector<std::string>& paths);

    // The Internet menu holds the items that the data folder's address list names; with
    // none, the menu is left out.
    void UpdateInternetMenu();
    // The text under the two large buttons (empty before the first run).
    void ShowRunSummary(const std::string& text);
    wxString GetRunSummary() const;
    wxButton* GetAnalyzeButton() const { return m_pAnalyzeButton; }
    wxButton* GetConvertButton() const { return m_pConvertButton; }
    wxWindow* GetWelcomePanel() const { return m_pWelcome; }

    // The status bar's indicator texts (empty when the key is off).
    wxString GetIndicatorText(int pane) const;

private:
    void CreateMenu();
    void CreateWelcome();
    bool CreateBars();
    void SetAccelerators();
    void UpdateIndicators();
    // The open dialog of both commands: the chosen paths (empty on Cancel); the source
    // folder is stored.
    std::vector<std::string> SelectFiles();
    // The folder chooser of both folder commands: its MP3 files, sub-folders included
    // (empty on Cancel or when it holds none, which a message says).
    std::vector<std::string> SelectFolder();
    // The destination chooser of Convert; empty on Cancel.
    std::string SelectDestination();

    wxMenu* m_pInternetMenu = nullptr;   // owned by the menu bar while shown, else here
    bool m_bInternetShown = true;
    wxWindow* m_pWelcome = nullptr;
    wxStaticText* m_pSentence = nullptr;
    wxStaticText* m_pSummary = nullptr;
    wxString m_strSummary;                // as given, before wrapping
    wxButton* m_pAnalyzeButton = nullptr;
    wxButton* m_pConvertButton = nullptr;
};

// The MP3 files a dropped path stands for: a file as it is; a folder by the regular files
// in it whose names end in ".mp3" (any case), sorted by name, then its sub-folders the
// same way (symbolic links to folders are not followed).
std::vector<std::string> ExpandDroppedPaths(const std::vector<std::string>& paths);
