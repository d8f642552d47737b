// The prompts' frames and pauses.
#include "input/prompts.h"

#include "console/console.h"

namespace appgen {

// Draws moving text at the console's cursor. The two key prompts loop over frames, writing code 8
// to bring the cursor back so that each frame covers the last, and return once a key is waiting,
// which they leave unread. The flashing text instead goes back to a saved position, runs through a
// fixed list of colours and looks at no key.
[[gnu::hot]] void PressAKeyPrompt(const ShortText& text) {
    static constexpr std::uint8_t kFrames[4] = {196, '\\', 179, '/'};  // ─ \ │ /
    static constexpr std::uint16_t kFramePause = 50;
    if (KeyWaiting()) ReadKeyCode();
    SetTextColor(kWhite);
    WriteText(std::uint8_t{'['});
    SetTextColor(kLightGrey);
    WriteText(std::uint8_t{254});
    SetTextColor(kDarkGrey);
    WriteText(text);
    SetTextColor(kLightGrey);
    WriteText(std::uint8_t{254});
    SetTextColor(kWhite);
    WriteText(ShortText("] "));
    for (;;) {
        for (std::uint8_t frame : kFrames) {
            SetTextColor(kRed);
            WriteText(frame);
            WriteText(std::uint8_t{8});
            Pause(kFramePause);
        }
        // Tested once per full turn of four frames, so a key can wait up to about 200 ms before
        // the prompt returns.
        if (KeyWaiting()) return;
    }
}

[[gnu::hot]] void KickAKeyPrompt(const ShortText& text, int moving_colour, int base_colour,
                    std::uint16_t pause) {
    const int length = static_cast<int>(text.Length());
    int index = 1;
    int direction = 1;
    for (;;) {
        for (int i = 1; i <= length; ++i) {
            SetTextColor(i == index ? moving_colour : base_colour);
            WriteText(text[static_cast<std::size_t>(i - 1)]);
        }
        Pause(pause);
        if (length > index && direction == 1) ++index;
        if (index > 1 && direction == 0) --index;
        // Turns round at either end: with length 4 the index runs 1, 2, 3, 4, 3, 2, 1, 2. With one
        // letter it stays at 1 and only the direction flips.
        if (index == length || index == 1) direction = 1 - direction;
        for (int i = 0; i < length; ++i) WriteText(std::uint8_t{8});
        if (KeyWaiting()) return;
    }
}

void FlashText(const ShortText& text, std::uint16_t pause) {
    static constexpr int kColours[5] = {kLightGrey, kWhite, kLightGrey, kDarkGrey, kBlack};
    // Taken before the first write moves the cursor; every recolouring starts from here.
    const int column = CursorColumn();
    const int row = CursorRow();
    SetTextColor(kDarkGrey);
    WriteText(text);
    for (int colour : kColours) {
        Pause(pause);
        MoveCursor(column, row);
        SetTextColor(colour);
        WriteText(text);
    }
}

}  // namespace appgen
