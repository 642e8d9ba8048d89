/*
 * Builds the whole dialog in its constructor: a picture beside a column of three texts, with an OK
 * button below. The controls are children of the dialog, which deletes them with itself. No
 * handler is bound, since wxDialog itself closes on a button with the id wxID_OK.
 */
#include "app/gui/CAboutDlg.h"

#include <wx/button.h>
#include <wx/font.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "app/gui/Text.h"
#include "resources/icons/trackmend.xpm"

CAboutDlg::CAboutDlg(wxWindow* parent) : wxDialog(parent, wxID_ANY, WxText(62540))
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticBitmap(this, wxID_ANY, wxBitmap(trackmend_xpm)), 0, wxALL, FromDIP(12));
    auto* texts = new wxBoxSizer(wxVERTICAL);
    auto* name = new wxStaticText(this, wxID_ANY, WxText(61218));
    name->SetFont(name->GetFont().Bold().Larger());
    texts->Add(name, 0, wxBOTTOM, FromDIP(4));
    texts->Add(new wxStaticText(this, wxID_ANY, Wx(trackmend::formatText(62541, std::string(TRACKMEND_VERSION)))), 0,
               wxBOTTOM, FromDIP(8));
    auto* description = new wxStaticText(this, wxID_ANY, WxText(62542));
    // Wrapped before SetSizerAndFit measures the label, so the dialog is fitted to the broken
    // lines and not to one long line.
    description->Wrap(FromDIP(320));
    texts->Add(description, 0);
    row->Add(texts, 1, wxTOP | wxRIGHT | wxBOTTOM, FromDIP(12));

    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(row, 1, wxEXPAND);
    auto* ok = new wxButton(this, wxID_OK, WxText(62543));
    ok->SetDefault();
    outer->Add(ok, 0, wxALIGN_RIGHT | wxRIGHT | wxBOTTOM, FromDIP(12));
    SetSizerAndFit(outer);
    CentreOnParent();
}
