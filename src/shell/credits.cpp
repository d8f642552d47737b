// The credits screen.
#include "shell/credits.h"

#include <cstdint>

#include "console/console.h"
#include "input/prompts.h"
#include "screens/credits.h"

namespace appgen {
namespace {

constexpr std::uint16_t kFlashPause = 200;

}  // namespace

void ShowCredits() {
    const auto lines = CreditLines();
    ClearScreen();
    MoveCursor(1, 2);
    FlashText(lines[0], kFlashPause);
    // Back to where the flashing began, so that the lasting grey text lands on the same cells.
    MoveCursor(1, 2);
    SetTextColor(kDarkGrey);
    WriteText(lines[0]);
    WriteLine();
    Pause(kFlashPause);
    // The line end above closed row 2; this one leaves row 3 blank, so the other two lines stand
    // on rows 4 and 5.
    WriteLine();
    WriteText(lines[1]);
    WriteLine();
    WriteText(lines[2]);
    WriteLine();
}

}  // namespace appgen
