// Screens as the tests compare them: the terminal's colours, a pane's screen
// as tmux captures it, and the screen the program should show, drawn from
// the art sources.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// The number of characters in UTF-8 text.
int GlyphCount(std::string_view text);

// A colour as the terminal holds it.
struct Colour {
    enum Kind : std::uint8_t { kDefault, kAnsi, kIndexed, kRgb };
    Kind kind = kDefault;
    std::uint32_t value = 0;  // the SGR number (30-37, 90-97, 40-47, 100-107), the index or 0xRRGGBB
    friend bool operator==(const Colour&, const Colour&) = default;
    std::string Describe() const;
    friend void PrintTo(const Colour& colour, std::ostream* out) { *out << colour.Describe(); }
};

// What the program sends for a PC colour (0-15) in each of its colour modes.
enum class Palette { kAnsi16, kIndexed256, kTrueColour };
Palette PaletteFor(std::string_view term, bool truecolor);
Colour Foreground(Palette palette, int pc_colour);
Colour Background(Palette palette, int pc_colour);
const char* PaletteName(Palette palette);

struct ShownCell {
    std::string glyph = " ";  // one character, UTF-8
    Colour fg, bg;
    bool blink = false;
    // tmux reports a line only up to its last used cell: cells cleared past it
    // (in any background) are not in the capture, and count as blanks whose
    // background is unknown.
    bool reported = false;
};

// The pane as tmux captured it (capture-pane -p -e -N).
class ShownScreen {
public:
    ShownScreen() = default;
    ShownScreen(int width, int height);
    static ShownScreen Parse(std::string_view captured, int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    // Columns and rows count from 1.
    const ShownCell& At(int column, int row) const;
    std::string Text(int column, int row, int length) const;
    std::string Row(int row) const;  // the whole row, trailing blanks removed
    // The first row holding `text`, or 0.
    int FindRow(std::string_view text) const;
    std::size_t Count(std::string_view text) const;  // occurrences within rows
    std::string Dump() const;  // the text, numbered, for failure messages

private:
    int width_ = 0, height_ = 0;
    std::vector<ShownCell> cells_;
};

// A screen as the program's buffer should hold it: glyphs (UTF-8) and PC attributes.
struct ExpectedCell {
    std::string glyph = " ";
    std::uint8_t attribute = 0x07;
};
class ExpectedScreen {
public:
    ExpectedScreen();  // a cleared screen: blanks, light grey on black
    ExpectedCell& At(int column, int row);
    const ExpectedCell& At(int column, int row) const;
    // Writes UTF-8 text from (column, row) on in one attribute.
    void Put(int column, int row, std::string_view text, std::uint8_t attribute);
    std::string Row(int row) const;

private:
    std::vector<ExpectedCell> cells_;
};

// Draws src/screens/art/<name>.art over `screen` (only the cells the picture writes).
void DrawArt(std::string_view name, ExpectedScreen& screen);
ExpectedScreen ArtScreen(std::string_view name);  // the picture over a cleared screen

// Compares the first `rows` rows (80 columns): every glyph, the background of
// every blank that tmux reports and of every other cell, and the foreground
// and blink of every non-blank cell.
::testing::AssertionResult ScreenMatches(const ShownScreen& shown, const ExpectedScreen& want,
                                         Palette palette, int rows = 25);
// Cells right of column 80 and below row 25 must be blank in the terminal's own colours.
::testing::AssertionResult NothingOutside80x25(const ShownScreen& shown);

}  // namespace e2e
