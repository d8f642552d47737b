// The main menu: five items chosen with Up, Down and Enter.
#pragma once

#include <cstdint>

namespace appgen {

using MenuChoice = std::int16_t;  // 1 artist, 2 coder, 3 carrier, 4 BBS site, 5 Quit

// Redraws the menu picture and writes `item`'s label lit in white; any other
// value lights nothing. Leaves light grey on black set.
void HighlightMenuItem(int item);
// Runs the selection from item 1 until Enter and returns the item.
MenuChoice ChooseMenuItem();

}  // namespace appgen
