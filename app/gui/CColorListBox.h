// The result list of both job dialogs: an owner-drawn list that keeps a colour per line,
// so that the lines of files needing attention stand out in red.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <wx/colour.h>
#include <wx/vlbox.h>

class CColorListBox : public wxVListBox {
public:
    CColorListBox(wxWindow* parent, wxWindowID id);

    // Appends a line; colour 0 means the list's default colours, anything else (a
    // 0x00BBGGRR value) the line's text colour. Returns the new line's index. With
    // `show` false the line is only kept, and shown (with the newest line scrolled into
    // sight) by the next ShowNewLines: a run adds lines far faster than a screen shows them.
    int AddLine(const std::string& text, unsigned long colour, bool show = true);
    void ShowNewLines(bool scrollToNewest = true);
    bool HasNewLines() const { return m_nShown != m_lines.size(); }
    void Clear();

    int GetLineCount() const { return static_cast<int>(m_lines.size()); }
    std::string GetLineText(int index) const;
    unsigned long GetLineColour(int index) const;
    // A text the pointer's tooltip shows over the line (why its file failed), below the
    // line itself when the line is wider than the list.
    void SetLineTip(int index, const std::string& tip);
    std::string GetLineTip(int index) const;
    // The tooltip the pointer gets over line `index`: its tip, the whole line where it is
    // cut, both, or nothing.
    wxString TooltipOf(int index) const;

    // The colours a line is drawn in: a background only when the line is selected (the
    // window colour is painted otherwise), and the text colour.
    struct LineColours {
        std::optional<wxColour> background;
        wxColour text;
    };
    static LineColours ColoursFor(unsigned long colour, bool selected, bool enabled);
    static wxColour FromLineColour(unsigned long colour);

    bool SetFont(const wxFont& font) override;

protected:
    void OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const override;
    void OnDrawBackground(wxDC& dc, const wxRect& rect, size_t n) const override;
    wxCoord OnMeasureItem(size_t n) const override;

private:
    struct Line {
        wxString text;
        unsigned long colour;
        wxString tip;
    };
    std::vector<Line> m_lines;
    size_t m_nShown = 0;   // lines the list shows
    mutable wxCoord m_nLineHeight = 0;
};
