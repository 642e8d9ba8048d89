// The settings kept between runs: the two remembered folders and the levelling, in
// $XDG_CONFIG_HOME/trackmend/settings.ini (~/.config when the variable is unset),
// section "Settings".
#pragma once

#include <memory>
#include <string>

class wxFileConfig;

class CSettings {
public:
    // The file named by the environment, or `path` when given.
    explicit CSettings(const std::string& path = std::string());
    ~CSettings();
    CSettings(const CSettings&) = delete;
    CSettings& operator=(const CSettings&) = delete;

    static std::string DefaultPath();
    const std::string& GetPath() const { return m_strPath; }

    // Files a run checks or converts side by side: the value "Workers" (a number from 1
    // up), all processors when it is missing or not such a number.
    unsigned GetWorkers() const;
    // Whether the analysis takes and keeps results in the results cache: the value
    // "ResultsCache", on unless it is 0.
    bool GetResultsCache() const;

    // An empty text when the value is missing.
    std::string GetSourceFolder() const;
    void SetSourceFolder(const std::string& folder);
    std::string GetDestinationFolder() const;
    void SetDestinationFolder(const std::string& folder);
    // The backup folder of the last in-place repair.
    std::string GetBackupFolder() const;
    void SetBackupFolder(const std::string& folder);
    // The levelling chosen beside "Normalize" in the Convert dialog: the choice's entry, 0
    // (per file, peak 95 %) when none was kept.
    int GetNormalizeChoice() const;
    void SetNormalizeChoice(int choice);
    // The Convert dialog's "CD album" option as last left (off when never set).
    bool GetCdAlbum() const;
    void SetCdAlbum(bool on);
    // The Analysis dialog's "Thorough check" as last left (off when never set).
    bool GetThoroughCheck() const;
    void SetThoroughCheck(bool on);

private:
    std::string Read(const char* key) const;
    void Write(const char* key, const std::string& value);

    std::string m_strPath;
    std::unique_ptr<wxFileConfig> m_pConfig;
};
