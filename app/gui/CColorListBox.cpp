/*
 * Keeps the lines of an owner-drawn list in `m_lines` and paints them on request. The wxVListBox
 * base holds just a row count and calls back for each row's height, background and text, so a line
 * added with `show` false stays out of the list until `ShowNewLines` raises that count. Drawing,
 * tooltips and the getters all read the same vector by index, which is why each checks its range
 * first.
 */
#include "app/gui/CColorListBox.h"

#include <wx/dc.h>
#include <wx/renderer.h>
#include <wx/settings.h>

#include "app/gui/Text.h"

CColorListBox::CColorListBox(wxWindow* parent, wxWindowID id)
    : wxVListBox(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_SUNKEN | wxVSCROLL | wxWANTS_CHARS)
{
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    SetItemCount(0);
    // A line wider than the list shows whole as the pointer's tooltip, and a failed file's
    // lines say why.
    Bind(wxEVT_MOTION, [this](wxMouseEvent& event) {
        const wxString tip = TooltipOf(VirtualHitTest(event.GetPosition().y));
        // Set only on a change: the pointer sends many motion events within one line, and each
        // would otherwise set the same tooltip anew.
        if (GetToolTipText() != tip)
            SetToolTip(tip);
        event.Skip();
    });
}

int CColorListBox::AddLine(const std::string& text, unsigned long colour, bool show)
{
    m_lines.push_back({Wx(text), colour, wxString()});
    if (show)
        ShowNewLines();
    return static_cast<int>(m_lines.size()) - 1;
}

void CColorListBox::ShowNewLines(bool scrollToNewest)
{
    // Past this check `m_lines` holds at least one line, so the `size() - 1` below cannot wrap
    // around.
    if (!HasNewLines())
        return;
    // Taken before `m_nShown` moves on: with 3 lines shown and 5 kept, rows 3 to 4 are repainted.
    const size_t first = m_nShown;
    m_nShown = m_lines.size();
    SetItemCount(m_lines.size());
    // Newest lines stay in sight while a run fills the list.
    if (scrollToNewest)
        ScrollToRow(m_lines.size() - 1);
    RefreshRows(first, m_lines.size() - 1);
}

void CColorListBox::Clear()
{
    m_lines.clear();
    // Left at an old 5, the count would make `HasNewLines` miss the next 5 lines added.
    m_nShown = 0;
    wxVListBox::Clear();
}

std::string CColorListBox::GetLineText(int index) const
{
    return index >= 0 && index < GetLineCount() ? Utf8(m_lines[static_cast<size_t>(index)].text) : std::string();
}

unsigned long CColorListBox::GetLineColour(int index) const
{
    return index >= 0 && index < GetLineCount() ? m_lines[static_cast<size_t>(index)].colour : 0;
}

void CColorListBox::SetLineTip(int index, const std::string& tip)
{
    // An index out of range is ignored; `CJobWnd::ShowLineCause` relies on this when it passes
    // `last - 1` for a list of one line, which is -1.
    if (index >= 0 && index < GetLineCount())
        m_lines[static_cast<size_t>(index)].tip = Wx(tip);
}

std::string CColorListBox::GetLineTip(int index) const
{
    return index >= 0 && index < GetLineCount() ? Utf8(m_lines[static_cast<size_t>(index)].tip) : std::string();
}

wxString CColorListBox::TooltipOf(int index) const
{
    if (index == wxNOT_FOUND || index < 0 || index >= GetLineCount())
        return wxString();
    const Line& line = m_lines[static_cast<size_t>(index)];
    // The 4 pixels are the 2 that `OnDrawItem` leaves before the text and as many after it: in a
    // 200-pixel client area, a text of 196 fits and one of 197 counts as cut.
    const bool cut = GetTextExtent(line.text).x + 4 > GetClientSize().x;
    if (cut && !line.tip.empty())
        return line.text + "\n" + line.tip;
    return cut ? line.text : line.tip;
}

wxColour CColorListBox::FromLineColour(unsigned long colour)
{
    return wxColour(static_cast<unsigned char>(colour & 0xFF), static_cast<unsigned char>((colour >> 8) & 0xFF),
                    static_cast<unsigned char>((colour >> 16) & 0xFF));
}

// Selection wins over the disabled state. Red (0x0000FF) gives red text normally, grey when
// disabled, and cyan on red when selected; colour 0 takes the system's highlight text on black
// instead of an inverse.
CColorListBox::LineColours CColorListBox::ColoursFor(unsigned long colour, bool selected, bool enabled)
{
    LineColours result;
    wxColour line = FromLineColour(colour);
    wxColour inverse(255 - line.Red(), 255 - line.Green(), 255 - line.Blue());
    if (selected)
        result.background = line;  // black for the default colour
    if (colour == 0)
        result.text = selected   ? wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT)
                      : !enabled ? wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT)
                                 : wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
    else
        result.text = selected ? inverse : !enabled ? wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT) : line;
    return result;
}

void CColorListBox::OnDrawBackground(wxDC& dc, const wxRect& rect, size_t n) const
{
    if (n >= m_lines.size())
        return;
    LineColours colours = ColoursFor(m_lines[n].colour, IsSelected(n), IsThisEnabled());
    wxColour fill = colours.background ? *colours.background : wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
    dc.SetBrush(wxBrush(fill));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(rect);
    if (HasFocus() && IsCurrent(n))
        wxRendererNative::Get().DrawFocusRect(const_cast<CColorListBox*>(this), dc, rect, 0);
}

void CColorListBox::OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const
{
    if (n >= m_lines.size())
        return;
    LineColours colours = ColoursFor(m_lines[n].colour, IsSelected(n), IsThisEnabled());
    // The text colour and mode are put back at the end, since the same `dc` goes on to draw other
    // rows.
    wxColour oldText = dc.GetTextForeground();
    int oldMode = dc.GetBackgroundMode();
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.SetTextForeground(colours.text);
    wxCoord width = 0, height = 0;
    dc.GetTextExtent(m_lines[n].text, &width, &height);
    dc.DrawText(m_lines[n].text, rect.x + 2, rect.y + (rect.height - height) / 2);
    dc.SetTextForeground(oldText);
    dc.SetBackgroundMode(oldMode);
}

wxCoord CColorListBox::OnMeasureItem(size_t) const
{
    // A line as high as the font needs, so that no text is cut. Asked for every line the
    // list lays out, it is worked out once: the toolkit builds a widget to tell a font.
    if (m_nLineHeight == 0)
        m_nLineHeight = GetCharHeight() + 4;
    return m_nLineHeight;
}

bool CColorListBox::SetFont(const wxFont& font)
{
    // Zero means not measured yet, so the next `OnMeasureItem` works out the height from the new
    // font.
    m_nLineHeight = 0;
    return wxVListBox::SetFont(font);
}
