// The credits shown when the user quits.
#pragma once

#include <array>
#include <string_view>

namespace appgen {

// The three lines of the credits, as the screen shows them.
std::array<std::string_view, 3> CreditLines();

// Flashes the first credit line, writes the other two and returns about 1.2 s
// after it began.
void ShowCredits();

}  // namespace appgen
