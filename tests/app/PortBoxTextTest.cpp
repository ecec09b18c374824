// The port box as drawn: its text, "Select Port", is drawn whole inside the 111-pixel box. The
// box's pixels are read back from the X server and their ink compared, column by column, with
// the same text drawn alone in the box's font: a text cut short at the box's edge ("Select Po")
// lacks the ink of its last letters.
#include "WindowFixture.h"

#include <wx/combobox.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>

#include <vector>

namespace apptest {
namespace {

using PortBoxTextTest = WindowTest;

// For each column of the image: whether it holds ink (a pixel darker than mid-grey) within
// rows [top, bottom).
std::vector<bool> InkColumns(const wxImage& image, int top, int bottom) {
    std::vector<bool> ink(static_cast<std::size_t>(image.GetWidth()), false);
    for (int x = 0; x < image.GetWidth(); ++x) {
        for (int y = top; y < bottom; ++y) {
            const int light = image.GetRed(x, y) + image.GetGreen(x, y) + image.GetBlue(x, y);
            if (light < 3 * 110) {
                ink[static_cast<std::size_t>(x)] = true;
                break;
            }
        }
    }
    return ink;
}

int Count(const std::vector<bool>& ink, std::size_t from, std::size_t to) {
    int count = 0;
    for (std::size_t x = from; x < to && x < ink.size(); ++x) {
        count += ink[x] ? 1 : 0;
    }
    return count;
}

TEST_F(PortBoxTextTest, SelectPortIsDrawnWholeInsideTheBox) {
    auto& box = Find<wxComboBox>(MainDlg::ID_WXCOMBOPORT);
    ASSERT_EQ(box.GetValue(), "Select Port");
    PumpFor(300ms); // drawn and framed

    // The box as the X server shows it.
    const wxRect onScreen(box.GetScreenPosition(), box.GetSize());
    wxBitmap shot(onScreen.width, onScreen.height);
    {
        wxMemoryDC memory(shot);
        wxScreenDC screen;
        ASSERT_TRUE(memory.Blit(0, 0, onScreen.width, onScreen.height, &screen, onScreen.x,
                                onScreen.y));
    }
    const std::vector<bool> drawn = InkColumns(shot.ConvertToImage(), 3, onScreen.height - 3);

    // The same text alone, in the box's font.
    wxBitmap alone(200, onScreen.height);
    wxCoord width = 0, height = 0;
    {
        wxMemoryDC memory(alone);
        memory.SetBackground(*wxWHITE_BRUSH);
        memory.Clear();
        memory.SetFont(box.GetFont());
        memory.SetTextForeground(*wxBLACK);
        memory.GetTextExtent("Select Port", &width, &height);
        memory.DrawText("Select Port", 0, 0);
    }
    const std::vector<bool> reference = InkColumns(alone.ConvertToImage(), 0, onScreen.height);
    const int referenceInk = Count(reference, 0, reference.size());
    ASSERT_GT(referenceInk, 20);

    // The drawn text begins at the box's first ink and must carry (almost) all of the
    // reference's ink within the text's width; the drop-down arrow lies further right.
    std::size_t start = 0;
    while (start < drawn.size() && !drawn[start]) {
        ++start;
    }
    ASSERT_LT(start, drawn.size()) << "nothing drawn in the port box";
    const int drawnInk = Count(drawn, start, start + static_cast<std::size_t>(width));
    EXPECT_GE(drawnInk * 100, referenceInk * 95)
        << "the box's text is cut short: " << drawnInk << " columns of ink where \"Select Port\" "
        << "takes " << referenceInk << " (text from x=" << start << ", " << width
        << " pixels wide, box " << onScreen.width << " pixels)";
}

} // namespace
} // namespace apptest
