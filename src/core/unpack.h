// The packed screen image format and its decoder.
//
// Byte codes: 0-15 set the foreground; 16-23 set the background; 24 starts the
// next row (80 cells after the current row's start); 25 n writes n + 1 blanks;
// 26 n x writes n + 1 copies of x; 27 toggles blink; 28 n passes over n + 1
// cells, leaving them as they are; 29-31 do nothing; 32-255 write themselves
// as a character.
#pragma once

#include <cstdint>

#include "core/types.h"

namespace appgen {

struct PackedScreen {
    const std::uint8_t* bytes;
    std::uint16_t length;
    // Bit 7 of the picture's attributes is a bright background (iCE colours),
    // not blink: the screen shows it so while the picture is on it.
    bool ice = false;
};

// Expands `length` bytes of `source` into the cells from `destination` on.
// The cells from `destination` to `end` are the room there is: nothing is read
// past the counted length and nothing is written at or past `end`.
void UnpackScreen(const std::uint8_t* source, Cell* destination, std::uint16_t length,
                  const Cell* end);

// Expands an image onto the visible screen from row 1, column 1.
void UnpackScreen(const PackedScreen& image, ScreenBuffer& screen);

}  // namespace appgen
