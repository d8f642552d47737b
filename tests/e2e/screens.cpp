/*
 * Builds two grids of cells and compares them: what a tmux capture shows and what the art sources
 * say should be there. ShownScreen::Parse walks the captured bytes, keeping the running colour
 * state in an SgrState that ApplySgr updates, and stamps that state on each glyph it stores.
 * DrawArt decodes a picture into an ExpectedScreen, which keeps PC attribute bytes instead of
 * terminal colours. ScreenMatches joins the two: it turns each attribute into the Colour expected
 * under a Palette, through Foreground and Background, and compares cell by cell. Columns and rows
 * count from 1 throughout, so index arithmetic subtracts 1 from both.
 */
#include "screens.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "artfile.h"
#include "core/cp437.h"
#include "support.h"

namespace e2e {
namespace fs = std::filesystem;

// ---------------------------------------------------------------- colours

std::string Colour::Describe() const {
    char text[32];
    switch (kind) {
        case kDefault: return "default";
        case kAnsi: std::snprintf(text, sizeof text, "sgr:%u", value); break;
        case kIndexed: std::snprintf(text, sizeof text, "idx:%u", value); break;
        case kRgb: std::snprintf(text, sizeof text, "rgb:%06X", value); break;
    }
    return text;
}

namespace {

// The VGA palette, and the 256-colour entries nearest to it.
constexpr std::uint32_t kVga[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                    0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                    0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
constexpr int kNearest256[16] = {16, 19, 34, 37, 124, 127, 130, 248,
                                 240, 63, 83, 87, 203, 207, 227, 231};
// PC colour order (blue first) to ANSI order (red first).
constexpr int kAnsiOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

// The truecolor flag wins over the terminal's name. The name is searched as a substring, so
// "xterm-256color" and "screen-256color" both select the indexed palette.
Palette PaletteFor(std::string_view term, bool truecolor) {
    if (truecolor) return Palette::kTrueColour;
    if (term.find("256color") != std::string_view::npos) return Palette::kIndexed256;
    return Palette::kAnsi16;
}

const char* PaletteName(Palette palette) {
    switch (palette) {
        case Palette::kAnsi16: return "16 colours";
        case Palette::kIndexed256: return "256 colours";
        case Palette::kTrueColour: return "truecolor";
    }
    return "?";
}

Colour Foreground(Palette palette, int c) {
    // The mask keeps the index inside the 16-entry tables whatever the caller passes.
    c &= 15;
    switch (palette) {
        case Palette::kAnsi16:
            // Bright colours use the 90s: PC 1 becomes 30 + 4 = 34, PC 9 becomes 90 + 4 = 94.
            return {Colour::kAnsi, static_cast<std::uint32_t>((c < 8 ? 30 : 90) + kAnsiOrder[c & 7])};
        case Palette::kIndexed256: return {Colour::kIndexed, static_cast<std::uint32_t>(kNearest256[c])};
        case Palette::kTrueColour: return {Colour::kRgb, kVga[c]};
    }
    return {};
}

Colour Background(Palette palette, int c) {
    // A PC attribute has three background bits, so only the dark eight colours exist here and the
    // ANSI numbers stay within 40-47.
    c &= 7;
    switch (palette) {
        case Palette::kAnsi16: return {Colour::kAnsi, static_cast<std::uint32_t>(40 + kAnsiOrder[c])};
        case Palette::kIndexed256: return {Colour::kIndexed, static_cast<std::uint32_t>(kNearest256[c])};
        case Palette::kTrueColour: return {Colour::kRgb, kVga[c]};
    }
    return {};
}

// ---------------------------------------------------------------- screens

namespace {

// Takes the length from the lead byte alone. A stray continuation byte or an invalid lead counts
// as one byte, so callers stepping by the result always move forward.
std::size_t Utf8Length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

std::vector<std::string> SplitGlyphs(std::string_view text) {
    std::vector<std::string> glyphs;
    for (std::size_t i = 0; i < text.size();) {
        // A character cut off by the end of the text becomes a shorter last glyph.
        const std::size_t n = std::min(Utf8Length(static_cast<unsigned char>(text[i])), text.size() - i);
        glyphs.emplace_back(text.substr(i, n));
        i += n;
    }
    return glyphs;
}

// The default values are the state after a reset. The colours are kept as they were set, even
// under reverse; Parse swaps them only when it writes a cell, so SGR 27 needs nothing restored.
struct SgrState {
    Colour fg, bg;
    bool blink = false;
    bool reverse = false;  // the cells show fg and bg swapped
};

// Takes one colour after 38 or 48: 5;n or 2;r;g;b.
std::size_t ExtendedColour(const std::vector<int>& p, std::size_t i, Colour& into) {
    // Returns the index of the last parameter used, because the caller's loop then adds one. For
    // 38;5;124;5 with i = 0 it returns 2, and the loop goes on at the final 5, which is blink.
    if (i + 1 < p.size() && p[i + 1] == 5 && i + 2 < p.size()) {
        into = {Colour::kIndexed, static_cast<std::uint32_t>(p[i + 2])};
        return i + 2;
    }
    if (i + 1 < p.size() && p[i + 1] == 2 && i + 4 < p.size()) {
        into = {Colour::kRgb, static_cast<std::uint32_t>((p[i + 2] << 16) | (p[i + 3] << 8) | p[i + 4])};
        return i + 4;
    }
    // An incomplete or unknown form ends the whole list, so its leftover numbers are not taken for
    // SGR codes of their own.
    return p.size();
}

// A colour of one side on the other, as reverse video shows it: an ANSI
// colour by the other side's SGR number.
Colour Swapped(Colour c) {
    // Indexed, RGB and default colours carry no mark of their side, so they pass unchanged.
    if (c.kind != Colour::kAnsi) return c;
    const std::uint32_t tens = c.value / 10;
    // The last digit is the colour and the tens are the side: 34 becomes 44, 44 becomes 34, 97
    // becomes 107, and 107 (tens = 10) falls to the last case and becomes 97.
    c.value = c.value % 10 + (tens == 3 ? 40 : tens == 4 ? 30 : tens == 9 ? 100 : 90);
    return c;
}

// Works in two passes: first the text is split into numbers, then the numbers are applied in
// order, since 38 and 48 need to look ahead. Codes without a branch, such as 1 for bold, leave the
// state alone.
void ApplySgr(std::string_view params, SgrState& s) {
    std::vector<int> p;
    int value = 0;
    bool any = false;
    for (char c : params) {
        if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            any = true;
        } else if (c == ';' || c == ':') {
            p.push_back(any ? value : 0);
            value = 0;
            any = false;
        }
    }
    // The last number has no separator after it. This also turns an empty list into a single 0,
    // which makes ESC[m a reset.
    p.push_back(any ? value : 0);
    for (std::size_t i = 0; i < p.size(); ++i) {
        const int n = p[i];
        if (n == 0) {
            // Parameters after the 0 apply to the fresh state: 0;5;34 ends as blinking blue on the
            // default background.
            s = SgrState{};
        } else if (n == 5 || n == 6) {
            s.blink = true;
        } else if (n == 25) {
            s.blink = false;
        } else if (n == 7 || n == 27) {
            s.reverse = n == 7;
        } else if ((n >= 30 && n <= 37) || (n >= 90 && n <= 97)) {
            s.fg = {Colour::kAnsi, static_cast<std::uint32_t>(n)};
        } else if ((n >= 40 && n <= 47) || (n >= 100 && n <= 107)) {
            s.bg = {Colour::kAnsi, static_cast<std::uint32_t>(n)};
        } else if (n == 39) {
            s.fg = {};
        } else if (n == 49) {
            s.bg = {};
        } else if (n == 38) {
            i = ExtendedColour(p, i, s.fg);
        } else if (n == 48) {
            i = ExtendedColour(p, i, s.bg);
        }
    }
}

}  // namespace

int GlyphCount(std::string_view text) { return static_cast<int>(SplitGlyphs(text).size()); }

// The cells start as unreported blanks in default colours, and Parse overwrites only those the
// capture holds.
ShownScreen::ShownScreen(int width, int height)
    : width_(width), height_(height), cells_(static_cast<std::size_t>(width * height)) {}

ShownScreen ShownScreen::Parse(std::string_view captured, int width, int height) {
    ShownScreen screen(width, height);
    SgrState state;  // tmux carries the colours from one line to the next
    int row = 1, column = 1;
    std::size_t i = 0;
    while (i < captured.size() && row <= height) {
        const unsigned char b = static_cast<unsigned char>(captured[i]);
        if (b == '\n') {
            ++row;
            column = 1;
            ++i;
        } else if (b == 0x1b && i + 1 < captured.size() && captured[i + 1] == '[') {
            // Parameters run up to the final byte, 0x40 to 0x7e. Only 'm' has an effect; other
            // sequences are skipped without taking a column. If the capture ends first, i passes
            // the end and the loop stops.
            std::size_t j = i + 2;
            while (j < captured.size() && !(captured[j] >= 0x40 && captured[j] <= 0x7e)) ++j;
            if (j < captured.size() && captured[j] == 'm') ApplySgr(captured.substr(i + 2, j - i - 2), state);
            i = j + 1;
        } else if (b == 0x1b) {
            // Another sequence (an OSC): skip to its end.
            std::size_t j = i + 1;
            // Ends at BEL or at ESC followed by a backslash. An unterminated sequence takes the
            // rest of the capture.
            while (j < captured.size() && captured[j] != '\a' &&
                   !(captured[j] == '\\' && captured[j - 1] == 0x1b))
                ++j;
            i = j + 1;
        } else {
            const std::size_t n = std::min(Utf8Length(b), captured.size() - i);
            // Glyphs past the width are dropped but still consumed, so they cannot spill into the
            // next row. Each character counts as one column.
            if (column <= width) {
                ShownCell& cell = screen.cells_[static_cast<std::size_t>((row - 1) * width + column - 1)];
                cell.glyph = std::string(captured.substr(i, n));
                // With fg 34 and bg 47 under reverse, the cell gets fg 37 and bg 44, the form
                // Foreground and Background produce, so ScreenMatches can compare directly.
                cell.fg = state.reverse ? Swapped(state.bg) : state.fg;
                cell.bg = state.reverse ? Swapped(state.fg) : state.bg;
                cell.blink = state.blink;
                cell.reported = true;
            }
            ++column;
            i += n;
        }
    }
    return screen;
}

const ShownCell& ShownScreen::At(int column, int row) const {
    // One shared blank, unreported cell answers for every position outside, so Text and the
    // comparisons can read past an edge.
    static const ShownCell outside;
    if (column < 1 || column > width_ || row < 1 || row > height_) return outside;
    return cells_[static_cast<std::size_t>((row - 1) * width_ + column - 1)];
}

std::string ShownScreen::Text(int column, int row, int length) const {
    std::string text;
    // Positions outside the screen add a space each. The length counts cells, so the string may
    // hold more bytes than that.
    for (int c = column; c < column + length; ++c) text += At(c, row).glyph;
    return text;
}

std::string ShownScreen::Row(int row) const {
    std::string text = Text(1, row, width_);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

int ShownScreen::FindRow(std::string_view text) const {
    for (int r = 1; r <= height_; ++r) {
        // Row has lost its trailing blanks, so a text ending in spaces is found only where
        // something follows them.
        if (Row(r).find(text) != std::string::npos) return r;
    }
    return 0;
}

std::size_t ShownScreen::Count(std::string_view text) const {
    std::size_t count = 0;
    for (int r = 1; r <= height_; ++r) {
        const std::string row = Row(r);
        // The search resumes one byte on, so overlapping matches count: "aa" occurs twice in
        // "aaa".
        for (std::size_t at = row.find(text); at != std::string::npos; at = row.find(text, at + 1)) ++count;
    }
    return count;
}

std::string ShownScreen::Dump() const {
    std::string dump;
    char number[16];
    for (int r = 1; r <= height_; ++r) {
        std::snprintf(number, sizeof number, "%2d|", r);
        dump += number;
        dump += Row(r);
        dump += '\n';
    }
    return dump;
}

ExpectedScreen::ExpectedScreen() : cells_(80 * 25) {}

// Does no range check, unlike ShownScreen::At: callers must keep column within 1-80 and row within
// 1-25. Column 1 of row 2 is index 80.
ExpectedCell& ExpectedScreen::At(int column, int row) {
    return cells_[static_cast<std::size_t>((row - 1) * 80 + column - 1)];
}
const ExpectedCell& ExpectedScreen::At(int column, int row) const {
    return cells_[static_cast<std::size_t>((row - 1) * 80 + column - 1)];
}

void ExpectedScreen::Put(int column, int row, std::string_view text, std::uint8_t attribute) {
    for (const std::string& glyph : SplitGlyphs(text)) {
        // Text that runs past the right edge is cut there, not wrapped to the next row.
        if (column > 80) break;
        At(column, row) = ExpectedCell{glyph, attribute};
        ++column;
    }
}

// Trims as ShownScreen::Row does, so the two strings can be compared directly.
std::string ExpectedScreen::Row(int row) const {
    std::string text;
    for (int c = 1; c <= 80; ++c) text += At(c, row).glyph;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// A file that cannot be read or parsed records a test failure and leaves the screen untouched. The
// failure is not fatal, so the calling test carries on.
void DrawArt(std::string_view name, ExpectedScreen& screen) {
    const fs::path file = SourceDir() / "src" / "screens" / "art" / (std::string(name) + ".art");
    const auto text = ReadFile(file);
    if (!text) {
        ADD_FAILURE() << "cannot read " << file;
        return;
    }
    appgen::art::Picture picture;
    std::string error;
    if (!appgen::art::Parse(*text, picture, error)) {
        ADD_FAILURE() << file << ": " << error;
        return;
    }
    for (int row = 1; row <= appgen::kScreenRows; ++row) {
        // Cells beyond the row's length keep what the screen held before, which lets one picture
        // be laid over another.
        for (int column = 1; column <= picture.row_length[static_cast<std::size_t>(row - 1)]; ++column) {
            const appgen::Cell& cell = picture.cells[static_cast<std::size_t>((row - 1) * appgen::kScreenColumns + column - 1)];
            char bytes[4];
            // Character 0 is drawn as a space; the comma expression stores it and yields the
            // length 1. The bytes have no terminator, so n sets the string's length.
            const int n = cell.character == 0 ? (bytes[0] = ' ', 1) : appgen::EncodeUtf8(appgen::Cp437ToUnicode(cell.character), bytes);
            screen.At(column, row) = ExpectedCell{std::string(bytes, static_cast<std::size_t>(n)), cell.attribute};
        }
    }
}

ExpectedScreen ArtScreen(std::string_view name) {
    ExpectedScreen screen;
    DrawArt(name, screen);
    return screen;
}

::testing::AssertionResult ScreenMatches(const ShownScreen& shown, const ExpectedScreen& want,
                                         Palette palette, int rows) {
    // Checked first because ShownScreen::At would answer with blanks outside a small pane, and
    // those could match expected blanks.
    if (shown.width() < 80 || shown.height() < rows) {
        return ::testing::AssertionFailure() << "the pane is " << shown.width() << "x" << shown.height();
    }
    int mismatches = 0;
    std::ostringstream report;
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= 80; ++c) {
            const ExpectedCell& w = want.At(c, r);
            const ShownCell& s = shown.At(c, r);
            const bool blank = w.glyph == " ";
            // Attribute 0x9E, for example, splits into foreground 14, background 1 and blink set.
            const Colour fg = Foreground(palette, w.attribute & 15);
            const Colour bg = Background(palette, (w.attribute >> 4) & 7);
            const bool blink = (w.attribute & 0x80) != 0;
            // A blank shows neither foreground nor blink, so only its background counts, and not
            // even that when tmux did not report the cell. A missing glyph still fails, since an
            // unreported cell holds a space.
            const bool ok = s.glyph == w.glyph && (s.bg == bg || (blank && !s.reported)) &&
                            (blank || (s.fg == fg && s.blink == blink));
            if (ok) continue;
            // All mismatches are counted, but only the first 12 are described, to keep the message
            // readable.
            if (++mismatches <= 12) {
                report << "\n  col " << c << " row " << r << ": want '" << w.glyph << "' fg "
                       << (blank ? "any" : fg.Describe()) << " bg " << bg.Describe()
                       << (blink && !blank ? " blink" : "") << ", got '" << s.glyph << "' fg "
                       << s.fg.Describe() << " bg " << s.bg.Describe() << (s.blink ? " blink" : "");
            }
        }
    }
    if (mismatches == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << mismatches << " cells differ (" << PaletteName(palette)
                                         << ")" << report.str() << "\nscreen:\n" << shown.Dump();
}

::testing::AssertionResult NothingOutside80x25(const ShownScreen& shown) {
    int bad = 0;
    std::ostringstream report;
    for (int r = 1; r <= shown.height(); ++r) {
        for (int c = 1; c <= shown.width(); ++c) {
            if (c <= 80 && r <= 25) continue;
            const ShownCell& s = shown.At(c, r);
            // Only the default background passes: a space painted in explicit black, such as
            // sgr:40, counts as drawn. Unreported cells hold default colours and so pass.
            if (s.glyph == " " && s.bg.kind == Colour::kDefault) continue;
            if (++bad <= 8) {
                report << "\n  col " << c << " row " << r << ": '" << s.glyph << "' bg " << s.bg.Describe();
            }
        }
    }
    if (bad == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << bad << " cells outside 80x25 are drawn" << report.str()
                                         << "\nscreen:\n" << shown.Dump();
}

}  // namespace e2e
