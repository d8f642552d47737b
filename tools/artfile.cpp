// Screen text layers: parse and dump.
#include "artfile.h"

#include <vector>

#include "core/cp437.h"

namespace appgen::art {
namespace {

// Reads and writes the text form of a screen. Parse splits the text into lines, sorts them into
// layers by their header lines, checks the line counts and then builds the cells row by row, with
// the foreground layer deciding how many cells a row has. Dump goes the other way and writes all
// 80 cells of each row. Both use this glyph for character code 0, which has no visible form of its
// own, so a dumped screen can be parsed again.
constexpr char32_t kNulGlyph = U'\u2400';

// Splits `text` into lines, dropping a final empty line and any CR.
std::vector<std::string_view> Lines(std::string_view text) {
    // The views point into the caller's text, which must outlive them.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // Without this stop, end + 1 would wrap round to 0, nothing would be removed and the loop
        // would never finish.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Decodes one UTF-8 line into code points; false on a malformed sequence.
bool DecodeUtf8(std::string_view line, std::vector<char32_t>& out) {
    out.clear();
    for (std::size_t i = 0; i < line.size();) {
        const auto b = static_cast<unsigned char>(line[i]);
        // The top bits of the first byte give the number of bytes that follow: 110 means one, 1110
        // two and 11110 three. A continuation byte in first place, such as 0x80, gives -1.
        int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        // The last byte of the sequence must lie inside the line. For a single byte the limit is
        // raised by one, so that test cannot fail there.
        if (extra < 0 || i + static_cast<std::size_t>(extra) >= line.size() + (extra == 0)) return false;
        char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(line[i + static_cast<std::size_t>(k)]);
            if ((c & 0xC0) != 0x80) return false;
            // Each further byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            cp = (cp << 6) | (c & 0x3F);
        }
        out.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

int Picture::WrittenCells() const {
    int total = 0;
    // The sum is enough because a row's written cells have no gaps.
    for (int n : row_length) total += n;
    return total;
}

bool Parse(std::string_view text, Picture& picture, std::string& error) {
    const auto lines = Lines(text);
    std::array<std::vector<std::string_view>, 3> layers;  // chars, fg, bg
    std::array<std::size_t, 3> first_line{};
    // A negative value means that lines belong to no layer: -1 before the first header, -2 after
    // the cursor line. Such lines are skipped.
    int current = -1;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string_view line = lines[n];
        if (line == "@chars" || line == "@fg" || line == "@bg") {
            current = line == "@chars" ? 0 : line == "@fg" ? 1 : 2;
            // The header at index n is line n + 1 of the text, so its first row is line n + 2.
            // Adding a row index counted from 0 gives the line to name in an error.
            first_line[static_cast<std::size_t>(current)] = n + 2;
            continue;
        }
        if (!line.empty() && line[0] == '@' && current >= 0 && line.rfind("@cursor", 0) == 0) {
            current = -2;  // the golden screens' cursor line ends the layers
            continue;
        }
        if (current >= 0) layers[static_cast<std::size_t>(current)].push_back(line);
    }
    auto fail = [&](std::size_t layer, std::size_t row, const std::string& what) {
        error = "line " + std::to_string(first_line[layer] + row) + ": " + what;
        return false;
    };
    // Characters and foreground are required; the background layer may be absent, but if it has
    // lines it needs all 25.
    for (std::size_t layer = 0; layer < 2; ++layer) {
        if (layers[layer].size() != kScreenRows) {
            error = std::string(layer == 0 ? "@chars" : "@fg") + " needs 25 lines, has " +
                    std::to_string(layers[layer].size());
            return false;
        }
    }
    if (!layers[2].empty() && layers[2].size() != kScreenRows) {
        error = "@bg needs 25 lines, has " + std::to_string(layers[2].size());
        return false;
    }

    // The caller's picture is untouched when a line count is wrong, but an error found below
    // leaves it partly filled, so it is usable only after true is returned.
    picture = Picture{};
    std::vector<char32_t> glyphs;
    for (std::size_t r = 0; r < kScreenRows; ++r) {
        const std::string_view fg = layers[1][r];
        if (fg.size() > kScreenColumns) return fail(1, r, "more than 80 cells");
        int length = 0;
        while (static_cast<std::size_t>(length) < fg.size() && fg[static_cast<std::size_t>(length)] != '.') ++length;
        // After the first '.' only more dots may follow: "77.7" has length 2 and fails at its
        // fourth character.
        for (std::size_t c = static_cast<std::size_t>(length); c < fg.size(); ++c) {
            if (fg[c] != '.') return fail(1, r, "written cells must run from column 1 without a gap");
        }
        if (!DecodeUtf8(layers[0][r], glyphs)) return fail(0, r, "not UTF-8");
        if (glyphs.size() > kScreenColumns) return fail(0, r, "more than 80 glyphs");
        const std::string_view bg = layers[2].empty() ? std::string_view{} : layers[2][r];
        for (int c = 0; c < length; ++c) {
            const auto cu = static_cast<std::size_t>(c);
            const int colour = HexValue(fg[cu]);
            if (colour < 0) return fail(1, r, "column " + std::to_string(c + 1) + ": not a hex digit");
            // A '.', a short row or a missing layer means background 0.
            int high = 0;
            if (cu < bg.size() && bg[cu] != '.') {
                high = HexValue(bg[cu]);
                if (high < 0) return fail(2, r, "column " + std::to_string(c + 1) + ": not a hex digit");
            }
            // A character row may stop early; the written cells beyond its end become blanks. Dump
            // relies on this when it trims trailing spaces.
            std::uint8_t character = ' ';
            if (cu < glyphs.size()) {
                const char32_t cp = glyphs[cu];
                if (cp == kNulGlyph) {
                    character = 0;
                } else {
                    const auto code = UnicodeToCp437(cp);
                    // Raw control characters such as a tab are refused even if the table has a
                    // code for them.
                    if (!code || (cp < 32 && cp != 0)) {
                        return fail(0, r, "column " + std::to_string(c + 1) + ": not a code page 437 glyph");
                    }
                    character = *code;
                }
            }
            // The background digit fills the high four bits, blink included: background 9 with
            // foreground C gives 0x9C.
            picture.cells[r * kScreenColumns + cu] =
                Cell{character, static_cast<TextAttribute>((high << 4) | colour)};
        }
        // Spaces past the written cells are harmless, but another glyph there would be lost
        // silently, so it is an error.
        for (std::size_t c = static_cast<std::size_t>(length); c < glyphs.size(); ++c) {
            if (glyphs[c] != U' ') return fail(0, r, "column " + std::to_string(c + 1) + ": a glyph in a cell that is not written");
        }
        picture.row_length[r] = length;
    }
    return true;
}

std::string Dump(const ScreenBuffer& screen) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "@chars\n";
    for (int r = 0; r < kScreenRows; ++r) {
        std::string line;
        for (int c = 0; c < kScreenColumns; ++c) {
            const std::uint8_t code = screen[r * kScreenColumns + c].character;
            char bytes[4];
            // UTF-8 needs at most four bytes for one code point, which is the size of the buffer.
            const int n = EncodeUtf8(code == 0 ? kNulGlyph : Cp437ToUnicode(code), bytes);
            line.append(bytes, static_cast<std::size_t>(n));
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line;
        out += '\n';
    }
    out += "@fg\n";
    bool any_background = false;
    for (int r = 0; r < kScreenRows; ++r) {
        for (int c = 0; c < kScreenColumns; ++c) {
            const TextAttribute a = screen[r * kScreenColumns + c].attribute;
            // Every cell gets a digit and never a '.', so Parse reads each dumped row back as 80
            // written cells.
            out += kHex[a & 15];
            // The shift keeps the blink bit, so a blinking cell on black also brings in the
            // background layer.
            any_background |= (a >> 4) != 0;
        }
        out += '\n';
    }
    if (any_background) {
        out += "@bg\n";
        for (int r = 0; r < kScreenRows; ++r) {
            for (int c = 0; c < kScreenColumns; ++c) out += kHex[screen[r * kScreenColumns + c].attribute >> 4];
            out += '\n';
        }
    }
    return out;
}

}  // namespace appgen::art
