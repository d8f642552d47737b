// One pass over the packed bytes, writing the cells in place.
#include "core/unpack.h"

#include <algorithm>

namespace appgen {

void UnpackScreen(const std::uint8_t* source, Cell* destination, std::uint16_t length,
                  const Cell* end) {
    TextAttribute attribute = 0;
    // Cell indices from the destination; they only grow, so one bound check each.
    std::size_t row_start = 0;
    std::size_t position = 0;
    const std::size_t room = static_cast<std::size_t>(end - destination);
    auto put = [&](std::uint8_t character, std::size_t count) {
        for (std::size_t i = 0; i < count && position < room; ++i) {
            destination[position++] = Cell{character, attribute};
        }
    };

    std::size_t i = 0;
    while (i < length) {
        const std::uint8_t code = source[i++];
        if (code <= 15) {
            attribute = WithForeground(attribute, code);
        } else if (code <= 23) {
            attribute = WithBackground(attribute, code - 16);
        } else if (code == 24) {
            row_start += kScreenColumns;
            position = row_start < room ? row_start : room;
        } else if (code == 25) {
            if (i >= length) break;  // a run without its count: nothing more to do
            put(' ', std::size_t{source[i++]} + 1);
        } else if (code == 26) {
            if (i + 1 >= length) break;
            const std::size_t count = std::size_t{source[i]} + 1;
            const std::uint8_t character = source[i + 1];
            i += 2;
            put(character, count);
        } else if (code == 27) {
            attribute = WithBlink(attribute, !Blinks(attribute));
        } else if (code == 28) {
            if (i >= length) break;
            position = std::min(position + std::size_t{source[i++]} + 1, room);
        } else if (code <= 31) {
            // no effect
        } else {
            put(code, 1);
        }
    }
}

void UnpackScreen(const PackedScreen& image, ScreenBuffer& screen) {
    UnpackScreen(image.bytes, screen.data(), image.length, screen.data() + screen.size());
}

}  // namespace appgen
