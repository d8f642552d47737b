// Reading and writing screens as text: a character layer, a foreground layer
// and a background layer, one line per row and one character per cell. Used by
// the image packer at build time and by the golden screens of the tests.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/types.h"

namespace appgen::art {

struct Picture {
    ScreenBuffer cells{};
    std::array<int, kScreenRows> row_length{};  // written cells of each row, from column 1
    int WrittenCells() const;
};

// Parses an art source. Returns false and sets `error` ("line 12: ...") when
// the text is malformed.
bool Parse(std::string_view text, Picture& picture, std::string& error);

// The text form of a whole screen: every cell written, code 0 shown as U+2400,
// the background layer left out when it is all black.
std::string Dump(const ScreenBuffer& screen);

}  // namespace appgen::art
