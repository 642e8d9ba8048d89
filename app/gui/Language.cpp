#include "app/gui/Language.h"

#include <clocale>
#include <cstdlib>

#include <wx/intl.h>
#include <wx/translation.h>

#include "platform/StringTable.h"

void PrepareLanguage()
{
    trackmend::Language language = trackmend::languageFromEnvironment();
    trackmend::setCurrentLanguage(language);
    if (language != trackmend::Language::German)
        return;
    // Message catalogues are only looked up outside the "C" locale; where the German
    // locale is missing, the built-in UTF-8 locale carries LANGUAGE instead.
    if (std::setlocale(LC_ALL, "") == nullptr || std::string(std::setlocale(LC_MESSAGES, nullptr)) == "C")
        setenv("LC_ALL", "C.UTF-8", 1);
    const char* wanted = std::getenv("LANGUAGE");
    if (wanted == nullptr || *wanted == '\0' || std::string(wanted).rfind("de", 0) != 0)
        setenv("LANGUAGE", "de", 1);
    std::setlocale(LC_ALL, "");
}

void LoadToolkitCatalogue()
{
    auto* translations = new wxTranslations;
    translations->SetLanguage(trackmend::currentLanguage() == trackmend::Language::German ? wxLANGUAGE_GERMAN
                                                                                         : wxLANGUAGE_ENGLISH_US);
    translations->AddStdCatalog();
    wxTranslations::Set(translations);
}
