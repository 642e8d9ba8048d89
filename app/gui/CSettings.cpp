/*
 * Keeps the user's choices in an ini file and gives them back as typed values. Setters pass text
 * to Write, which makes the folder, stores the value and flushes at once, so a change does not
 * wait for the program's exit. Getters replace a missing or unusable value with a default instead
 * of reporting an error.
 */
#include "app/gui/CSettings.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include <wx/fileconf.h>
#include <wx/filename.h>

#include "app/gui/Text.h"
#include "platform/Executor.h"

namespace {
constexpr const char* kSourceKey = "/Settings/SourceArchivPath";
constexpr const char* kCdAlbumKey = "/Settings/ConvertCdAlbum";
constexpr const char* kThoroughCheckKey = "/Settings/AnalyzeThoroughCheck";
constexpr const char* kDestinationKey = "/Settings/DestinationArchivPath";
constexpr const char* kBackupKey = "/Settings/RepairBackupPath";
constexpr const char* kNormalizeKey = "/Settings/NormalizeMode";
constexpr const char* kWorkersKey = "/Settings/Workers";
constexpr const char* kResultsCacheKey = "/Settings/ResultsCache";
// Valid entries are 0 to 3.
constexpr int kNormalizeChoices = 4;
}  // namespace

CSettings::CSettings(const std::string& path) : m_strPath(path.empty() ? DefaultPath() : path)
{
    wxFileName file(Wx(m_strPath));
    // The folder is made only when something is written; reading a missing file gives
    // empty values.
    m_pConfig = std::make_unique<wxFileConfig>(wxString("trackmend"), wxString(), file.GetFullPath(), wxString(),
                                               wxCONFIG_USE_LOCAL_FILE);
}

CSettings::~CSettings() = default;

std::string CSettings::DefaultPath()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    // Only an absolute path is taken from the variable; a relative or empty one falls back to
    // .config under HOME.
    if (xdg != nullptr && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home != nullptr ? home : "") + "/.config";
    }
    return base + "/trackmend/settings.ini";
}

std::string CSettings::Read(const char* key) const
{
    wxString value;
    m_pConfig->Read(key, &value, wxString());
    return Utf8(value);
}

void CSettings::Write(const char* key, const std::string& value)
{
    // Makes missing parent folders too, open to the owner only; a folder that already exists is no
    // error.
    wxFileName::Mkdir(wxFileName(Wx(m_strPath)).GetPath(), 0700, wxPATH_MKDIR_FULL);
    m_pConfig->Write(key, Wx(value));
    m_pConfig->Flush();
}

unsigned CSettings::GetWorkers() const
{
    // A number from 1 up; anything else (missing, 0, text) means all processors.
    std::string text = Read(kWorkersKey);
    char* end = nullptr;
    unsigned long workers = std::strtoul(text.c_str(), &end, 10);
    // The whole text must be a number: "8" passes, while "8x" stops at the x and is turned down.
    // The minus sign is tested because strtoul would accept "-2" and wrap it to a huge value.
    if (text.empty() || *end != '\0' || text[0] == '-' || workers == 0)
        return trackmend::usableProcessors();
    // Capped before the narrowing cast, so 5000, or a number too big for strtoul, gives 1024.
    return static_cast<unsigned>(std::min<unsigned long>(workers, 1024));
}

// A missing value reads as empty text, which differs from "0", so the cache is on by default. The
// two check-box options compare with "1" and are therefore off by default.
bool CSettings::GetResultsCache() const { return Read(kResultsCacheKey) != "0"; }

std::string CSettings::GetSourceFolder() const { return Read(kSourceKey); }
void CSettings::SetSourceFolder(const std::string& folder) { Write(kSourceKey, folder); }
std::string CSettings::GetDestinationFolder() const { return Read(kDestinationKey); }
void CSettings::SetDestinationFolder(const std::string& folder) { Write(kDestinationKey, folder); }
std::string CSettings::GetBackupFolder() const { return Read(kBackupKey); }
void CSettings::SetBackupFolder(const std::string& folder) { Write(kBackupKey, folder); }

int CSettings::GetNormalizeChoice() const
{
    long choice = 0;
    m_pConfig->Read(kNormalizeKey, &choice, 0L);
    // A value another version (or a hand) wrote that names no entry means the default.
    return choice >= 0 && choice < kNormalizeChoices ? static_cast<int>(choice) : 0;
}

void CSettings::SetNormalizeChoice(int choice)
{
    // Stored unchecked; GetNormalizeChoice applies the range when reading.
    Write(kNormalizeKey, std::to_string(choice));
}
bool CSettings::GetCdAlbum() const { return Read(kCdAlbumKey) == "1"; }
void CSettings::SetCdAlbum(bool on) { Write(kCdAlbumKey, on ? "1" : "0"); }
bool CSettings::GetThoroughCheck() const { return Read(kThoroughCheckKey) == "1"; }
void CSettings::SetThoroughCheck(bool on) { Write(kThoroughCheckKey, on ? "1" : "0"); }
