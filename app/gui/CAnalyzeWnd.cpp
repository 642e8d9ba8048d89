/*
 * Stacks the parts that CJobWnd makes into the analysis window and adds one check box, whose state
 * goes to the settings at each click rather than at the start of a run.
 */
#include "app/gui/CAnalyzeWnd.h"

#include <wx/checkbox.h>
#include <wx/sizer.h>

#include "app/gui/CPeltrixSonavetApp.h"
#include "app/gui/Text.h"

CAnalyzeWnd::CAnalyzeWnd(wxWindow* parent) : CJobWnd(parent, WxText(62550))
{
    auto* content = new wxBoxSizer(wxVERTICAL);
    content->Add(MakeInputList(this, 62551), 0, wxEXPAND | wxBOTTOM, FromDIP(8));
    // Off until chosen; then as it was last left.
    auto* deep = new wxCheckBox(this, IDC_DEEP_CHECK, WxText(62940));
    deep->SetValue(wxGetApp().Settings().GetThoroughCheck());
    deep->Bind(wxEVT_CHECKBOX, [](wxCommandEvent& event) { wxGetApp().Settings().SetThoroughCheck(event.IsChecked()); });
    content->Add(deep, 0, wxBOTTOM, FromDIP(8));
    content->Add(MakeStatusGroup(), 0, wxEXPAND | wxBOTTOM, FromDIP(8));
    content->Add(MakeResultList(IDC_ANALYZE_RESULTS), 1, wxEXPAND | wxBOTTOM, FromDIP(10));
    content->Add(MakeButtons(62555, 62556, true), 0, wxEXPAND);
    // Comes last: it binds to the list made by MakeResultList and takes the window's least size
    // from the filled sizer.
    Finish(content);
}
