// The credits screen.
#include "shell/credits.h"

#include "console/console.h"
#include "input/prompts.h"

namespace appgen {
namespace {

constexpr std::string_view kCredits1 = "                 Code By Nova Fist-=-Ansi by Morwena        ";
constexpr std::string_view kCredits2 = "Please U/l it to Nova Fist  on  ";
constexpr std::string_view kCredits3 = "(415) 555-0183-The IRON MOTH BBS";
constexpr std::uint16_t kFlashPause = 200;

}  // namespace

// The views point at constants that live as long as the program, so a caller may keep them.
// Padding spaces are included.
std::array<std::string_view, 3> CreditLines() { return {kCredits1, kCredits2, kCredits3}; }

void ShowCredits() {
    ClearScreen();
    MoveCursor(1, 2);
    FlashText(kCredits1, kFlashPause);
    // Back to where the flash started, so that the steady grey text lands on the same cells.
    MoveCursor(1, 2);
    SetTextColor(kDarkGrey);
    WriteText(kCredits1);
    WriteLine();
    Pause(kFlashPause);
    WriteLine();
    WriteText(kCredits2);
    WriteLine();
    WriteText(kCredits3);
    WriteLine();
}

}  // namespace appgen
