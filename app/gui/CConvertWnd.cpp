/*
 * Builds the conversion window: input list and options side by side, then the destination, the
 * status group, the results and the buttons. The normalize mode and the last check box start from
 * the settings and write each change straight back. The other options are created without a stored
 * value, and are reached by their ids through CJobWnd's IsChecked and SetChecked.
 */
#include "app/gui/CConvertWnd.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "app/gui/CPeltrixSonavetApp.h"
#include "app/gui/Text.h"

CConvertWnd::CConvertWnd(wxWindow* parent) : CJobWnd(parent, WxText(62560))
{
    auto* content = new wxBoxSizer(wxVERTICAL);

    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->Add(MakeInputList(this, 62561), 1, wxEXPAND | wxRIGHT, FromDIP(10));
    auto* options = new wxBoxSizer(wxVERTICAL);
    auto* format = new wxStaticBoxSizer(wxVERTICAL, this, WxText(62562));
    wxStaticBox* box = format->GetStaticBox();
    // wxRB_GROUP starts a group that the next radio button joins, so choosing one clears the
    // other. Both are children of the static box, as controls placed inside its sizer should be.
    format->Add(new wxRadioButton(box, IDC_FORMAT_PCM, WxText(62563), wxDefaultPosition, wxDefaultSize, wxRB_GROUP),
                0, wxALL, FromDIP(4));
    format->Add(new wxRadioButton(box, IDC_FORMAT_ADPCM, WxText(62564)), 0, wxALL, FromDIP(4));
    options->Add(format, 0, wxEXPAND | wxBOTTOM, FromDIP(8));
    options->Add(new wxCheckBox(this, IDC_TRY_CORRUPT, WxText(62565)), 0, wxALL, FromDIP(4));
    // Beside "Normalize", which keeps its place and default, how it levels; the choice is
    // remembered for the next run.
    auto* normalize = new wxBoxSizer(wxHORIZONTAL);
    normalize->Add(new wxCheckBox(this, IDC_NORMALIZE, WxText(62566)), 0, wxALIGN_CENTER_VERTICAL | wxALL, FromDIP(4));
    wxArrayString modes;
    // The position in the list is what the settings keep: text 63201 is choice 0 and 63204 is
    // choice 3. Reordering the texts would change the meaning of a remembered choice.
    for (int id = 63201; id <= 63204; ++id)
        modes.Add(WxText(id));
    auto* mode = new wxChoice(this, IDC_NORMALIZE_MODE, wxDefaultPosition, wxDefaultSize, modes);
    mode->SetSelection(wxGetApp().Settings().GetNormalizeChoice());
    mode->Bind(wxEVT_CHOICE, [](wxCommandEvent& event) { wxGetApp().Settings().SetNormalizeChoice(event.GetSelection()); });
    normalize->Add(mode, 0, wxALIGN_CENTER_VERTICAL | wxALL, FromDIP(4));
    options->Add(normalize, 0);
    // Off until chosen; then as it was last left.
    auto* cd = new wxCheckBox(this, IDC_CD_ALBUM, WxText(63112));
    cd->SetValue(wxGetApp().Settings().GetCdAlbum());
    cd->Bind(wxEVT_CHECKBOX, [](wxCommandEvent& event) { wxGetApp().Settings().SetCdAlbum(event.IsChecked()); });
    options->Add(cd, 0, wxALL, FromDIP(4));
    top->Add(options, 0, wxEXPAND);
    content->Add(top, 0, wxEXPAND | wxBOTTOM, FromDIP(8));

    auto* destination = new wxBoxSizer(wxHORIZONTAL);
    destination->Add(new wxStaticText(this, wxID_ANY, WxText(62567)), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT,
                     FromDIP(6));
    // Starts empty and is filled by SetDestinationText, which finds it by this id. Without
    // autoresize the label keeps the width the sizer gives it, and a long path is shortened in the
    // middle.
    destination->Add(new wxStaticText(this, IDC_DESTINATION, wxString(), wxDefaultPosition, wxDefaultSize,
                                      wxST_ELLIPSIZE_MIDDLE | wxST_NO_AUTORESIZE),
                     1, wxALIGN_CENTER_VERTICAL);
    content->Add(destination, 0, wxEXPAND | wxBOTTOM, FromDIP(8));

    content->Add(MakeStatusGroup(), 0, wxEXPAND | wxBOTTOM, FromDIP(8));
    content->Add(MakeResultList(IDC_CONVERT_RESULTS), 1, wxEXPAND | wxBOTTOM, FromDIP(10));
    content->Add(MakeButtons(62568, 62569), 0, wxEXPAND);
    // Needs the result list to exist and the content to be complete, since it binds events and
    // fixes the least window size.
    Finish(content);
}
