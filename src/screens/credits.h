// The words of the credits shown when the user quits: the screen flashes and
// writes them (shell/credits.h), the line mode says them.
#pragma once

#include <array>
#include <string_view>

namespace appgen {

// The three lines of the credits, as the screen shows them.
std::array<std::string_view, 3> CreditLines();

}  // namespace appgen
