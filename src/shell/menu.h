// The main menu: five items chosen with Up, Down and Enter.
#pragma once

#include <cstdint>

namespace appgen {

// 1 to N: the N kinds of application in table order; N + 1: Quit.
using MenuChoice = std::int16_t;

// Redraws the menu picture and writes `item`'s label lit in white; any other
// value lights nothing. Leaves light grey on black set.
void HighlightMenuItem(int item);
// Runs the selection from item 1 until Enter and returns the item.
MenuChoice ChooseMenuItem();

}  // namespace appgen
