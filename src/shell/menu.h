// The main menu: five items chosen with Up, Down and Enter.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "model/kinds.h"
#include "packs/pack.h"

namespace appgen {

// 1 to N: the N kinds of application in table order; N + 1: Quit.
using MenuChoice = std::int16_t;

// The menu a run shows: its picture, its kinds (items 1 to N, then Quit) and
// where and how an item is lit.
struct MenuView {
    std::function<void()> draw;
    std::span<const model::Kind> kinds;
    packs::MenuLayout layout;
};
// The built-in menu.
MenuView BuiltInMenu();
// A form pack's menu.
MenuView PackMenu(const packs::Pack& pack);

void HighlightMenuItem(const MenuView& menu, int item);
MenuChoice ChooseMenuItem(const MenuView& menu);

// Redraws the menu picture and writes `item`'s label lit in white; any other
// value lights nothing. Leaves light grey on black set.
void HighlightMenuItem(int item);
// Runs the selection from item 1 until Enter and returns the item.
MenuChoice ChooseMenuItem();

}  // namespace appgen
