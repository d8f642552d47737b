// The menu's highlight and selection loop.
#include "shell/menu.h"

#include "console/console.h"
#include "core/keycodes.h"
#include "screens/images.h"

namespace appgen {
namespace {

constexpr int kItems = 5;
constexpr int kLabelColumn = 24;
constexpr int kFirstItemRow = 7;

// The labels written when an item is lit; items 3 and 4 read otherwise in the picture.
constexpr std::string_view kHighlightLabels[kItems] = {
    "..Artist.Applicant......", "..Coder.Applicant.......", "..Carrier....Applicant..",
    "..BBS.Site....Applicant.", "..Quit Application......"};

}  // namespace

void HighlightMenuItem(int item) {
    DrawMenuScreen();
    SetTextColor(kLightGrey);
    SetTextBackground(kBlack);
    if (item >= 1 && item <= kItems) {
        MoveCursor(kLabelColumn, kFirstItemRow - 1 + item);
        SetTextColor(kWhite);
        SetTextBackground(kBlack);
        WriteText(ShortText(kHighlightLabels[item - 1]));
        WriteLine();
    }
}

MenuChoice ChooseMenuItem() {
    MenuChoice current = 1;
    HighlightMenuItem(current);
    for (;;) {
        const KeyPress key = ReadKey();
        std::uint8_t code = key.code;
        if (key.glyph) continue;  // a typed ♪ is no Enter
        if (code == keys::kExtended) code = ReadKeyCode();
        if (code == keys::kUp) {
            current = current == 1 ? kItems : current - 1;
            HighlightMenuItem(current);
        }
        if (code == keys::kDown) {
            current = current == kItems ? 1 : current + 1;
            HighlightMenuItem(current);
        }
        if (code == keys::kEnter) return current;
    }
}

}  // namespace appgen
