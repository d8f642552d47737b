// The menu's highlight and selection loop.
#include "shell/menu.h"

#include "console/console.h"
#include "core/keycodes.h"
#include "model/kinds.h"
#include "screens/images.h"

namespace appgen {
namespace {

constexpr int kLabelColumn = 24;
constexpr int kFirstItemRow = 7;
// The last item, after the kinds.
constexpr std::string_view kQuitLabel = "..Quit Application......";

// One item per kind, then Quit.
int Items() { return static_cast<int>(model::Kinds().size()) + 1; }

// The label written when an item is lit; the picture's own may read otherwise.
std::string_view HighlightLabel(int item) {
    const auto kinds = model::Kinds();
    return item <= static_cast<int>(kinds.size()) ? kinds[static_cast<std::size_t>(item) - 1].menu_label : kQuitLabel;
}

}  // namespace

void HighlightMenuItem(int item) {
    DrawMenuScreen();
    SetTextColor(kLightGrey);
    SetTextBackground(kBlack);
    if (item >= 1 && item <= Items()) {
        MoveCursor(kLabelColumn, kFirstItemRow - 1 + item);
        SetTextColor(kWhite);
        SetTextBackground(kBlack);
        WriteText(ShortText(HighlightLabel(item)));
        WriteLine();
    }
}

MenuChoice ChooseMenuItem() {
    const int items = Items();
    MenuChoice current = 1;
    HighlightMenuItem(current);
    for (;;) {
        const KeyPress key = ReadKey();
        std::uint8_t code = key.code;
        if (key.glyph) continue;  // a typed ♪ is no Enter
        if (code == keys::kExtended) code = ReadKeyCode();
        if (code == keys::kUp) {
            current = static_cast<MenuChoice>(current == 1 ? items : current - 1);
            HighlightMenuItem(current);
        }
        if (code == keys::kDown) {
            current = static_cast<MenuChoice>(current == items ? 1 : current + 1);
            HighlightMenuItem(current);
        }
        if (code == keys::kEnter) return current;
    }
}

}  // namespace appgen
