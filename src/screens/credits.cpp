/*
 * Holds the credits' words as constants, handed out as views that stay valid for the whole run.
 */
#include "screens/credits.h"

namespace appgen {
namespace {

// The spaces are part of the line.
constexpr std::string_view kCredits1 = "                 Code By Nova Fist-=-Ansi by Morwena        ";
constexpr std::string_view kCredits2 = "Please U/l it to Nova Fist  on  ";
constexpr std::string_view kCredits3 = "(415) 555-0183-The IRON MOTH BBS";

}  // namespace

std::array<std::string_view, 3> CreditLines() { return {kCredits1, kCredits2, kCredits3}; }

}  // namespace appgen
