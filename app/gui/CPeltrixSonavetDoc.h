// The single document and its view: they carry nothing; all work happens in the dialogs.
#pragma once

#include <wx/docview.h>

class CPeltrixSonavetDoc : public wxDocument {
public:
    bool OnNewDocument() override { return wxDocument::OnNewDocument(); }

private:
    wxDECLARE_DYNAMIC_CLASS(CPeltrixSonavetDoc);
};

class CPeltrixSonavetView : public wxView {
public:
    void OnDraw(wxDC*) override {}

private:
    wxDECLARE_DYNAMIC_CLASS(CPeltrixSonavetView);
};
