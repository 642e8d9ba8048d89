#include <wx/app.h>

#include "app/gui/CPeltrixSonavetApp.h"
#include "app/gui/Language.h"

wxIMPLEMENT_APP_NO_MAIN(CPeltrixSonavetApp);

int main(int argc, char** argv)
{
    PrepareLanguage();
    return wxEntry(argc, argv);
}
