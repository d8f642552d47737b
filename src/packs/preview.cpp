// The preview of a form's fields.
#include "packs/preview.h"

#include <string>
#include <vector>

#include "packs/pack.h"

namespace appgen::packs {

ScreenBuffer PreviewForm(std::span<const model::Field> fields, const ArtPicture& picture) {
    ScreenBuffer screen;
    screen.fill(Cell{' ', MakeAttribute(kLightGrey, kBlack, false)});
    picture.DrawOnto(screen);
    constexpr std::uint8_t kDot = 0xFA;  // ·
    const TextAttribute colours[] = {MakeAttribute(kBlack, kCyan, false), MakeAttribute(kBlack, kBrown, false)};
    const TextAttribute shared = MakeAttribute(kWhite, kRed, false);
    // Counts, for each screen cell, how many fields have claimed it so far. The order of `fields`
    // therefore decides whose mark a shared cell keeps.
    std::vector<int> owners(kScreenCells, 0);
    for (std::size_t k = 0; k < fields.size(); ++k) {
        const FieldExtent extent = ExtentOf(fields[k]);
        const std::string number = std::to_string(k + 1);
        // Cells run on by index, so a field that passes column 80 continues on the next row. The
        // second condition cuts a field off at the end of the screen, before `owners` and `screen`
        // would be indexed out of range.
        for (int i = 0; i < extent.cells && extent.first + i < kScreenCells; ++i) {
            const auto at = static_cast<std::size_t>(extent.first + i);
            // Digits come first, then dots: field 12 with four cells shows "12··", and with one
            // cell just "1".
            const std::uint8_t glyph = i < static_cast<int>(number.size()) ? static_cast<std::uint8_t>(number[static_cast<std::size_t>(i)]) : kDot;
            // A shared cell keeps the first field's mark, in the shared colour.
            if (++owners[at] > 1) {
                screen[at].attribute = shared;
            } else {
                screen[at] = Cell{glyph, colours[k % 2]};
            }
        }
    }
    return screen;
}

}  // namespace appgen::packs
