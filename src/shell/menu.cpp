// The menu's highlight and selection loop.
#include "shell/menu.h"

#include "console/console.h"
#include "core/keycodes.h"
#include "model/kinds.h"
#include "packs/builtin_pack.h"
#include "screens/images.h"

namespace appgen {
namespace {

// One item per kind, then Quit.
int Items(const MenuView& menu) { return static_cast<int>(menu.kinds.size()) + 1; }

// The label written when an item is lit; the picture's own may read otherwise.
std::string_view HighlightLabel(const MenuView& menu, int item) {
    // Items count from 1 and kinds from 0: with four kinds, items 1 to 4 read kinds[0] to kinds[3]
    // and item 5 takes the quit label. An item below 1 must not get here, since item - 1 would
    // wrap to a huge index.
    return item <= static_cast<int>(menu.kinds.size()) ? menu.kinds[static_cast<std::size_t>(item) - 1].menu_label
                                                       : std::string_view(menu.layout.quit_label);
}

}  // namespace

MenuView BuiltInMenu() { return {DrawMenuScreen, model::Kinds(), packs::BuiltInMenuLayout()}; }

MenuView PackMenu(const packs::Pack& pack) {
    // The drawing lambda keeps a reference to the pack, so the pack must outlive the view.
    return {[&pack] { DrawPicture(pack.menu); }, pack.Kinds(), pack.menu_layout};
}

void HighlightMenuItem(int item) { HighlightMenuItem(BuiltInMenu(), item); }
MenuChoice ChooseMenuItem() { return ChooseMenuItem(BuiltInMenu()); }

void HighlightMenuItem(const MenuView& menu, int item) {
    // Drawing the whole picture again is what clears the label lit before; there is no separate
    // step that unlights it.
    menu.draw();
    SetTextColor(kLightGrey);
    SetTextBackground(kBlack);
    if (item >= 1 && item <= Items(menu)) {
        MoveCursor(menu.layout.label_column, menu.layout.item_rows[static_cast<std::size_t>(item) - 1]);
        SetTextColor(Foreground(menu.layout.lit));
        SetTextBackground(Background(menu.layout.lit));
        WriteText(ShortText(HighlightLabel(menu, item)));
        WriteLine();
    }
}

MenuChoice ChooseMenuItem(const MenuView& menu) {
    const int items = Items(menu);
    MenuChoice current = 1;
    HighlightMenuItem(menu, current);
    for (;;) {
        const KeyPress key = ReadKey();
        std::uint8_t code = key.code;
        if (key.glyph) continue;  // a typed ♪ is no Enter
        // An extended key comes as two codes, and the second one says which key it was. A plain
        // key's code goes through the same comparisons below.
        if (code == keys::kExtended) code = ReadKeyCode();
        if (code == keys::kUp) {
            // The ends join: with five items, Up on item 1 gives 5 and Down on item 5 gives 1.
            current = static_cast<MenuChoice>(current == 1 ? items : current - 1);
            HighlightMenuItem(menu, current);
        }
        if (code == keys::kDown) {
            current = static_cast<MenuChoice>(current == items ? 1 : current + 1);
            HighlightMenuItem(menu, current);
        }
        if (code == keys::kEnter) return current;
    }
}

}  // namespace appgen
