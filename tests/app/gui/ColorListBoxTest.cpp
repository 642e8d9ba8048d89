/*
 * Tests a coloured list box from three sides: the choice of colours for a line, the pixels that
 * appear once lines are drawn, and the text of a line's tooltip. The drawing test sends no paint
 * events. A subclass calls the list's own background and item drawing for one line after another
 * on a bitmap, and the test counts exact colours inside one line's rectangle. Picture and
 * rectangle agree because both take the line height from the same measurement.
 */
#include <gtest/gtest.h>

#include <wx/dcmemory.h>
#include <wx/dialog.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include "GuiTestSupport.h"
#include "app/gui/CColorListBox.h"
#include "app/gui/CMainFrame.h"
#include "app/gui/CPeltrixSonavetApp.h"
#include "app/gui/Text.h"

using namespace trackmend::gui_test;

TEST(ColorListBox, ColoursByStateFollowTheDrawingRules)
{
    const wxColour red(255, 0, 0), cyan(0, 255, 255), black(0, 0, 0);
    const wxColour grey = wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT);
    const wxColour highlightText = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT);
    const wxColour windowText = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
    const struct {
        // The low byte is red, so 255 is pure red, and 0x00FF8000 gives red 0, green 128 and blue
        // 255. A colour of 0 means the system's text colours: selected, such a line gets the
        // highlight text colour, not the inverse of black.
        unsigned long colour;
        bool selected, enabled;
        std::optional<wxColour> background;
        wxColour text;
    } cases[] = {
        {255, false, true, std::nullopt, red},
        {255, true, true, red, cyan},
        {255, false, false, std::nullopt, grey},
        {255, true, false, red, cyan},
        {0, false, true, std::nullopt, windowText},
        {0, true, true, black, highlightText},
        {0, false, false, std::nullopt, grey},
        {0x00FF8000, false, true, std::nullopt, wxColour(0, 128, 255)},  // 0x00BBGGRR
    };
    // Disabling greys the text of an unselected line whatever its colour, but a selected line with
    // a colour of its own keeps that colour and its inverse.
    for (const auto& c : cases) {
        auto colours = CColorListBox::ColoursFor(c.colour, c.selected, c.enabled);
        SCOPED_TRACE(testing::Message() << c.colour << " selected " << c.selected << " enabled " << c.enabled);
        EXPECT_EQ(colours.background, c.background);
        EXPECT_EQ(colours.text, c.text);
    }
}

namespace {

// Draws the list's lines the way its paint handler does, into a picture.
class DrawnList : public CColorListBox {
public:
    using CColorListBox::CColorListBox;
    wxImage Draw(int width)
    {
        int height = static_cast<int>(OnMeasureItem(0));
        wxBitmap bitmap(width, height * GetLineCount(), 24);
        wxMemoryDC dc(bitmap);
        dc.SetFont(GetFont());
        // A new bitmap's pixels are undefined, so without clearing, whatever the list leaves
        // unpainted would make the counts random.
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        for (int n = 0; n < GetLineCount(); ++n) {
            wxRect row(0, n * height, width, height);
            OnDrawBackground(dc, row, static_cast<size_t>(n));
            OnDrawItem(dc, row, static_cast<size_t>(n));
        }
        // The bitmap has to leave the device context before it is converted.
        dc.SelectObject(wxNullBitmap);
        return bitmap.ConvertToImage();
    }
    wxRect Row(int n, int width) const
    {
        int height = static_cast<int>(OnMeasureItem(0));
        return wxRect(0, n * height, width, height);
    }
};

// Only exact matches count. The blended pixels at the edges of smoothed letters are missed, which
// is why the tests ask for little more than 20 pixels of text.
int CountPixels(const wxImage& image, const wxRect& row, const wxColour& colour)
{
    int count = 0;
    // GetBottom and GetRight are the last pixels inside the rectangle, hence the inclusive
    // comparisons.
    for (int y = row.GetTop(); y <= row.GetBottom(); ++y)
        for (int x = row.GetLeft(); x <= row.GetRight(); ++x)
            if (image.GetRed(x, y) == colour.Red() && image.GetGreen(x, y) == colour.Green() &&
                image.GetBlue(x, y) == colour.Blue())
                ++count;
    return count;
}

}  // namespace

TEST(ColorListBox, DrawsRedLinesAndTheInverseWhenSelected)
{
    wxDialog dialog(wxGetApp().GetMainFrame(), wxID_ANY, "list");
    // The dialog is the parent and deletes the list with itself, so the test must not.
    auto* list = new DrawnList(&dialog, 1010);
    EXPECT_EQ(list->AddLine("/music/sound.mp3", 0), 0);
    EXPECT_EQ(list->AddLine("        ===> FILE CORRUPT!!!  Please repair or convert.", 255), 1);
    const int width = 400;
    const wxRect row1 = list->Row(1, width);
    const wxColour red(255, 0, 0), cyan(0, 255, 255);
    const wxColour window = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);

    wxImage image = list->Draw(width);
    EXPECT_GT(CountPixels(image, row1, red), 20);
    EXPECT_EQ(CountPixels(image, row1, cyan), 0);
    EXPECT_GT(CountPixels(image, row1, window), row1.width * row1.height / 2);

    list->SetSelection(1);
    image = list->Draw(width);
    EXPECT_GT(CountPixels(image, row1, red), row1.width * row1.height / 2);  // red background
    EXPECT_GT(CountPixels(image, row1, cyan), 20);                          // cyan text

    list->SetSelection(wxNOT_FOUND);
    image = list->Draw(width);
    EXPECT_EQ(CountPixels(image, row1, cyan), 0);
    EXPECT_GT(CountPixels(image, row1, window), row1.width * row1.height / 2);  // window colour painted back

    // Nothing is selected at this point, so both lines fall under the unselected rule and the red
    // line turns grey too.
    list->Enable(false);
    image = list->Draw(width);
    const wxColour grey = wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT);
    EXPECT_GT(CountPixels(image, list->Row(0, width), grey), 20);
    EXPECT_EQ(CountPixels(image, row1, red), 0);

    list->Clear();
    EXPECT_EQ(list->GetLineCount(), 0);
}

TEST(ColorListBox, TheTooltipGivesACutLineWholeAndWhyItsFileFailed)
{
    wxDialog dialog(wxGetApp().GetMainFrame(), wxID_ANY, "list");
    auto* list = new CColorListBox(&dialog, 1010);
    list->SetClientSize(300, 200);
    // 131 characters in a list 300 pixels wide leave little more than two pixels each, so the line
    // is sure to be cut.
    const std::string longLine = "/music/" + std::string(120, 'x') + ".mp3";
    const std::string tip = "Cause: Permission denied";
    const struct {
        std::string line;
        std::string tip;
        std::string tooltip;
    } cases[] = {{"/music/a.mp3", "", ""},
                 {"/music/b.mp3", tip, tip},
                 {longLine, "", longLine},
                 {longLine, tip, longLine + "\n" + tip}};
    for (const auto& c : cases) {
        const int index = list->AddLine(c.line, 255);
        list->SetLineTip(index, c.tip);
        EXPECT_EQ(list->GetLineTip(index), c.tip);
        EXPECT_EQ(Utf8(list->TooltipOf(index)), c.tooltip) << c.line;
    }
    // No line under the pointer, or an index that Clear has removed, gives an empty text.
    EXPECT_EQ(Utf8(list->TooltipOf(wxNOT_FOUND)), "");
    list->Clear();
    EXPECT_EQ(list->GetLineTip(0), "");
}
