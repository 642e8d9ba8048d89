/*
 * Builds a modal window that lists the problems of one file and returns when the user closes it.
 * The parts are stacked in one vertical sizer: the cause if given, then the table or a single
 * sentence, then the button. The table is filled before it is measured, and its measured width
 * then sets the size of the window.
 */
#include "app/gui/ProblemsDialog.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/gui/CColorListBox.h"
#include "app/gui/Text.h"
#include "platform/StringTable.h"
#include "run/DialogWindow.h"
#include "run/Report.h"

namespace {

// A position that is not known gives an empty cell. The cast matches %lld on platforms where
// int64_t is a long.
wxString PlaceText(std::int64_t value)
{
    return value == trackmend::Problem::kNone ? wxString() : wxString::Format("%lld", static_cast<long long>(value));
}

}  // namespace

void ShowProblemsDialog(wxWindow* parent, const trackmend::FileReport& file, const std::string& cause)
{
    const std::string name = trackmend::displayText(file.path);
    // The dialog lives on the stack, while the controls made with new belong to it and are deleted
    // with it.
    wxDialog dialog(parent, wxID_ANY, Wx(trackmend::formatText(62942, name)), wxDefaultPosition, wxDefaultSize,
                    wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    auto* content = new wxBoxSizer(wxVERTICAL);
    if (!cause.empty()) {
        // Why it failed, in red as its lines are, wrapped where a path makes it long.
        auto* why = new wxStaticText(&dialog, wxID_ANY, Wx(cause));
        why->SetForegroundColour(CColorListBox::FromLineColour(kLineRed));
        why->Wrap(dialog.FromDIP(740));
        content->Add(why, 0, wxLEFT | wxRIGHT | wxTOP, dialog.FromDIP(12));
    }
    if (file.problems.empty()) {
        content->Add(new wxStaticText(&dialog, wxID_ANY, WxText(62943)), 0, wxALL, dialog.FromDIP(12));
    } else {
        auto* list = new wxListCtrl(&dialog, wxID_ANY, wxDefaultPosition, dialog.FromDIP(wxSize(760, 300)),
                                    wxLC_REPORT | wxLC_SINGLE_SEL);
        list->AppendColumn(WxText(62944), wxLIST_FORMAT_LEFT, dialog.FromDIP(90));
        list->AppendColumn(WxText(62945), wxLIST_FORMAT_RIGHT, dialog.FromDIP(90));
        list->AppendColumn(WxText(62946), wxLIST_FORMAT_RIGHT, dialog.FromDIP(60));
        list->AppendColumn(WxText(62947), wxLIST_FORMAT_LEFT, dialog.FromDIP(500));
        long row = 0;
        for (const auto& problem : file.problems) {
            // The time is the row's own text, in column 0. The index returned by InsertItem
            // addresses the row's other cells and its colour.
            const long item = list->InsertItem(row++, problem.timeMs == trackmend::Problem::kNone
                                                          ? wxString()
                                                          : Wx(trackmend::formatStreamTime(problem.timeMs)));
            list->SetItem(item, 1, PlaceText(problem.byte));
            list->SetItem(item, 2, PlaceText(problem.frame));
            list->SetItem(item, 3, Wx(trackmend::problemText(problem)));
            if (trackmend::isDamage(problem))
                list->SetItemTextColour(item, CColorListBox::FromLineColour(kLineRed));
        }
        // The texts are long sentences: their column as wide as the longest, the window
        // wide enough to show it (within the screen), scrolling beyond.
        list->SetColumnWidth(3, wxLIST_AUTOSIZE);
        int width = dialog.FromDIP(30);
        for (int column = 0; column < 4; ++column)
            width += list->GetColumnWidth(column);
        // With unscaled columns of 90, 90, 60 and 400 plus the spare 30, the list asks for 670. A
        // text column of 2000 would make 2270, so the width stops at 1100 and the list scrolls
        // sideways. This must be set before SetSizerAndFit, which works out the window's size from
        // such minimums.
        list->SetMinSize(wxSize(std::min(width, dialog.FromDIP(1100)), dialog.FromDIP(300)));
        content->Add(list, 1, wxEXPAND | wxALL, dialog.FromDIP(10));
    }
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(new wxButton(&dialog, wxID_OK, WxText(62543)), 0);
    content->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, dialog.FromDIP(10));
    dialog.SetSizerAndFit(content);
    // There is no Cancel button, so Escape is tied to OK.
    dialog.SetEscapeId(wxID_OK);
    dialog.CentreOnParent();
    dialog.ShowModal();
}
