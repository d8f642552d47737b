// The animated key prompts and the flashing text. Neither prompt reads the key
// that ends it: the caller's next key read gets it.
#pragma once

#include <cstdint>

#include "core/types.h"

namespace appgen {

// "[■text■] " with a red spinner after it, turning every 50 ms until a key is
// waiting; a key already waiting at the start is read and dropped. Leaves the
// cursor on the spinner and colour 4.
void PressAKeyPrompt(const ShortText& text);

// The text with one letter in `moving_colour` bouncing from end to end among
// letters in `base_colour`, `pause` ms a frame, until a key is waiting. Leaves
// the cursor on the first letter and the colour of the last letter drawn.
void KickAKeyPrompt(const ShortText& text, int moving_colour, int base_colour,
                    std::uint16_t pause);

// Writes the text at the cursor in dark grey, light grey, white, light grey,
// dark grey and black, `pause` ms apart. Leaves the cursor after it and colour 0.
void FlashText(const ShortText& text, std::uint16_t pause);

}  // namespace appgen
