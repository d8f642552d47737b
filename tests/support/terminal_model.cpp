// The terminal model's parser and screen.
#include "terminal_model.h"

#include <algorithm>

#include "core/cp437.h"
#include "core/render.h"

namespace appgen::testing {
namespace {

// Splits on ';' with an empty field counted as 0, so "1;;5" gives {1, 0, 5}. The result is never
// empty, which is why Csi can read n[0] unchecked. It takes digits and ';' alone, as Feed's scan
// delivers them.
std::vector<int> Numbers(std::string_view params) {
    std::vector<int> n;
    int value = 0;
    bool any = false;
    for (char c : params) {
        if (c == ';') {
            n.push_back(any ? value : 0);
            value = 0;
            any = false;
        } else {
            value = value * 10 + (c - '0');
            any = true;
        }
    }
    // The last field has no ';' after it and is stored here; "" thus gives {0}, which makes a bare
    // CSI m a reset.
    n.push_back(any ? value : 0);
    return n;
}

// ANSI numbers colours with red as bit 0 and blue as bit 2, VGA the other way round, so the table
// swaps those bits: SGR 31 (red) arrives as 1 and becomes 4. The mask keeps the index inside the
// table.
int FromAnsi(int ansi) {
    static constexpr int kVga[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return kVga[ansi & 7];
}

// Searches backwards through NearestIndexedColour for the VGA colour that maps to this index. A
// miss gives -2, which stays apart from the -1 that erased cells carry as foreground; Sgr stores
// it without refusing the sequence.
int FromIndexed(int index) {
    for (int c = 0; c < 16; ++c) {
        if (NearestIndexedColour(c) == index) return c;
    }
    return -2;
}

// Matches the packed 0xRRGGBB value exactly: a colour one step off in a single channel gives -2,
// not its nearest neighbour.
int FromRgb(int r, int g, int b) {
    const std::uint32_t rgb = (static_cast<std::uint32_t>(r) << 16) | (static_cast<std::uint32_t>(g) << 8) | static_cast<std::uint32_t>(b);
    for (int c = 0; c < 16; ++c) {
        if (VgaColour(c) == rgb) return c;
    }
    return -2;
}

}  // namespace

// The flags work together: without attributes_off, SGR 22 and 25 are refused, so bold and blink
// end only through SGR 0, and with immediate_wrap Put never leaves a wrap pending. Flags not set
// here keep Profile's defaults.
Profile Profile::Cterm() {
    Profile p;
    p.cp437 = true;
    p.immediate_wrap = true;
    p.clear_homes = true;
    p.extended_colours = false;
    p.attributes_off = false;
    p.reverse = false;
    p.ech = false;
    p.erase_below = false;
    p.tabs = false;
    p.rep = false;
    p.cha = false;
    p.cursor_shape = false;
    p.synchronized_output = false;
    p.autowrap_mode = true;
    return p;
}

// Cells lie row after row while the cursor counts from 1, so (column, row) is at (row - 1) *
// columns + column - 1.
TerminalModel::TerminalModel(int columns, int rows, const Profile& profile)
    : columns_(columns), rows_(rows), profile_(profile), cells_(static_cast<std::size_t>(columns * rows)) {}

// Leaves the column alone; callers that want column 1 set it themselves.
void TerminalModel::LineFeed() {
    if (row_ < rows_) {
        ++row_;
        return;
    }
    // Scrolls by moving the top row to the end, where the fill must then blank it or the old top
    // row would reappear at the bottom. At 80x25, cells 0-79 land at 1920-1999. The new row takes
    // the pen's background.
    std::rotate(cells_.begin(), cells_.begin() + columns_, cells_.end());
    std::fill(cells_.end() - columns_, cells_.end(), ModelCell{U' ', -1, pen_.bg, false});
}

void TerminalModel::Put(char32_t glyph) {
    // A glyph in the last column may leave the cursor there with the wrap owed. The next glyph
    // pays it here, before its cell is chosen; on the bottom row this scrolls.
    if (pending_wrap_) {
        pending_wrap_ = false;
        column_ = 1;
        LineFeed();
    }
    ModelCell& cell = cells_[(row_ - 1) * columns_ + column_ - 1];
    cell = pen_;
    // Brightening comes before the reverse swap, so bold colour 4 in reverse video ends as
    // background 12. Negative foregrounds are left as they are.
    if (cell.bold && cell.fg >= 0 && cell.fg < 8) cell.fg += 8;
    if (cell.reverse) std::swap(cell.fg, cell.bg);
    // The colours are already swapped, so the stored cell holds them as displayed and a reader
    // must not swap them again.
    cell.reverse = false;
    cell.glyph = glyph;
    last_graphic_ = glyph;
    if (column_ < columns_) {
        ++column_;
    } else if (!autowrap_) {
        // Stays in the last column, to be overwritten.
    } else if (profile_.immediate_wrap) {
        column_ = 1;
        LineFeed();
    } else {
        pending_wrap_ = true;
    }
}

// Parameters act on the pen one by one, so those ahead of a refused one have already taken effect
// when this returns false.
bool TerminalModel::Sgr(std::string_view params, std::string& error) {
    const auto n = Numbers(params);
    for (std::size_t i = 0; i < n.size(); ++i) {
        const int p = n[i];
        // Recorded before the checks, so refused parameters are included. The arguments of 38 and
        // 48 are skipped below: "38;5;1" records only 38.
        sgr_parameters_.insert(p);
        const bool colour = (p >= 30 && p <= 37) || (p >= 40 && p <= 47);
        const bool extended = (p >= 90 && p <= 97) || (p >= 100 && p <= 107) || p == 38 || p == 48;
        if ((p == 22 || p == 25) && !profile_.attributes_off) {
            error = "SGR " + std::to_string(p) + " on a terminal without it";
            return false;
        }
        if ((p == 7 || p == 27) && !profile_.reverse) {
            error = "reverse video on a terminal without it";
            return false;
        }
        if ((colour && !profile_.colours) || (extended && !(profile_.colours && profile_.extended_colours))) {
            error = "a colour the terminal does not have: SGR " + std::string(params);
            return false;
        }
        if (p == 0) {
            pen_ = ModelCell{};
        } else if (p == 1) {
            pen_.bold = true;
        } else if (p == 22) {
            pen_.bold = false;
        } else if (p == 5) {
            pen_.blink = true;
        } else if (p == 25) {
            pen_.blink = false;
        } else if (p == 7 || p == 27) {
            pen_.reverse = p == 7;
        } else if (p >= 30 && p <= 37) {
            pen_.fg = FromAnsi(p - 30);
        } else if (p >= 90 && p <= 97) {
            pen_.fg = FromAnsi(p - 90) + 8;
        } else if (p >= 40 && p <= 47) {
            pen_.bg = FromAnsi(p - 40);
        } else if (p >= 100 && p <= 107) {
            pen_.bg = FromAnsi(p - 100) + 8;
        } else if ((p == 38 || p == 48) && i + 2 < n.size() && n[i + 1] == 5) {
            (p == 38 ? pen_.fg : pen_.bg) = FromIndexed(n[i + 2]);
            // Steps over the 5 and the index; read as parameters of their own, the 5 would switch
            // blink on.
            i += 2;
        } else if ((p == 38 || p == 48) && i + 4 < n.size() && n[i + 1] == 2) {
            (p == 38 ? pen_.fg : pen_.bg) = FromRgb(n[i + 2], n[i + 3], n[i + 4]);
            i += 4;
        } else {
            // A 38 or 48 with too few arguments, such as "38;5", also ends here.
            error = "unknown SGR " + std::string(params);
            return false;
        }
    }
    return true;
}

bool TerminalModel::Csi(std::string_view params, char final, bool is_private, std::string& error) {
    // Saved before the reset because REP needs it. Any other CSI in between, even a colour change,
    // leaves a following REP nothing to repeat.
    const char32_t repeated = last_graphic_;
    last_graphic_ = 0;
    if (is_private) {
        if (params == "25" && (final == 'h' || final == 'l') && profile_.cursor_visibility) {
            cursor_visible_ = final == 'h';
            return true;
        }
        if (params == "2026" && (final == 'h' || final == 'l') && profile_.synchronized_output) return true;
        if (params == "7" && (final == 'h' || final == 'l') && profile_.autowrap_mode) {
            // A terminal that ignores the mode still accepts the sequence and still drops a
            // pending wrap.
            if (!profile_.ignores_autowrap_mode) autowrap_ = final == 'h';
            pending_wrap_ = false;
            return true;
        }
        error = "a private mode the terminal does not have: " + std::string(params) + final;
        return false;
    }
    if (final == 'm') return Sgr(params, error);
    // The question of where the cursor is: answered on the input side, which
    // the model has not; the screen stays as it is.
    if (final == 'n' && params == "6") return true;
    const auto n = Numbers(params);
    // A missing or zero count means 1, so CSI A and CSI 0A both move one row. K and J test n[0]
    // itself, since there 0 is a selector.
    const int a = n[0] == 0 ? 1 : n[0];
    if (final == 'b') {
        if (!profile_.rep) { error = "REP on a terminal without it"; return false; }
        if (repeated == 0) { error = "REP without a character just before"; return false; }
        // Going through Put makes repeats wrap, scroll and take the current pen, and sets
        // last_graphic_ again, so a second REP may follow directly.
        for (int k = 0; k < a; ++k) Put(repeated);
        return true;
    }
    if ((final == 'X' && !profile_.ech) || (final == 'G' && !profile_.cha) ||
        (std::string_view("ABCD").find(final) != std::string_view::npos && !profile_.relative_moves)) {
        error = std::string("CSI ") + final + " on a terminal without it";
        return false;
    }
    if (pen_.reverse && std::string_view("XKJ").find(final) != std::string_view::npos) {
        // Terminals differ on what an erase fills with in reverse video.
        error = "an erase in reverse video";
        return false;
    }
    // The moves and erases below cancel a pending wrap; C and D need the old value, because they
    // refuse to start from one.
    const bool was_pending = pending_wrap_;
    pending_wrap_ = false;
    switch (final) {
        case 'A': row_ = std::max(1, row_ - a); break;
        case 'B': row_ = std::min(rows_, row_ + a); break;
        case 'C':
            if (was_pending) { error = "relative move from a pending wrap"; return false; }
            column_ = std::min(columns_, column_ + a);
            break;
        case 'D':
            if (was_pending) { error = "relative move from a pending wrap"; return false; }
            column_ = std::max(1, column_ - a);
            break;
        case 'G': column_ = std::min(columns_, a); break;
        case 'd': row_ = std::min(rows_, a); break;
        case 'H':
            row_ = std::min(rows_, a);
            // A missing or zero column means 1. On an 80x25 screen, "99;200" is clamped to row 25,
            // column 80.
            column_ = std::min(columns_, n.size() > 1 && n[1] > 0 ? n[1] : 1);
            break;
        case 'X':
            // Stops at the row's end and leaves the cursor in place: from column 78 of 80, a count
            // of 10 clears three cells.
            for (int c = column_; c < column_ + a && c <= columns_; ++c) {
                cells_[(row_ - 1) * columns_ + c - 1] = ModelCell{U' ', -1, pen_.bg, false};
            }
            break;
        case 'K':
            if (n[0] != 0) { error = "EL other than 0"; return false; }
            for (int c = column_; c <= columns_; ++c) {
                cells_[(row_ - 1) * columns_ + c - 1] = ModelCell{U' ', -1, pen_.bg, false};
            }
            break;
        case 'J':
            if (n[0] == 0 && profile_.erase_below) {
                std::fill(cells_.begin() + (row_ - 1) * columns_ + column_ - 1, cells_.end(),
                          ModelCell{U' ', -1, pen_.bg, false});
                break;
            }
            if (n[0] != 2) { error = "ED other than 2 on a terminal without it"; return false; }
            std::fill(cells_.begin(), cells_.end(), ModelCell{U' ', -1, pen_.bg, false});
            // Only the full clear homes the cursor, and only under this profile flag; the erase
            // from the cursor down never moves it.
            if (profile_.clear_homes) row_ = column_ = 1;
            break;
        default:
            error = std::string("unknown CSI final ") + final;
            return false;
    }
    return true;
}

// Carries screen state between calls but no partial input: a sequence or character cut off at the
// end of `bytes` is an error, so callers must pass whole units. On a refusal, what came earlier in
// `bytes` has already been applied.
bool TerminalModel::Feed(std::string_view bytes, std::string& error) {
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        // ESC is left out because Csi must still see the last glyph for REP, and clears it itself.
        if (b < 0x20 && b != 0x1b) last_graphic_ = 0;  // REP repeats only what came just before
        if (b == 0x1b) {
            if (i + 1 >= bytes.size() || bytes[i + 1] != '[') { error = "ESC without ["; return false; }
            std::size_t j = i + 2;
            const bool is_private = j < bytes.size() && bytes[j] == '?';
            if (is_private) ++j;
            const std::size_t start = j;
            while (j < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[j])) || bytes[j] == ';')) ++j;
            if (j < bytes.size() && bytes[j] == ' ') {
                // DECSCUSR, the cursor shape
                if (j + 1 >= bytes.size() || bytes[j + 1] != 'q') { error = "unknown CSI with space"; return false; }
                if (!profile_.cursor_shape) { error = "a cursor shape on a terminal without them"; return false; }
                // This branch bypasses Csi, so it has to end REP's run on its own.
                last_graphic_ = 0;
                i = j + 2;
                continue;
            }
            if (j >= bytes.size()) { error = "unfinished CSI"; return false; }
            if (!Csi(bytes.substr(start, j - start), bytes[j], is_private, error)) return false;
            i = j + 1;
        } else if (b == '\r') {
            pending_wrap_ = false;
            column_ = 1;
            ++i;
        } else if (b == '\n') {
            if (pending_wrap_) { error = "line feed from a pending wrap"; return false; }
            if (profile_.line_feed_to_column_one) column_ = 1;
            LineFeed();
            ++i;
        } else if (b == '\b') {
            if (pending_wrap_) { error = "backspace from a pending wrap"; return false; }
            column_ = std::max(1, column_ - 1);
            ++i;
        } else if (b == '\t' && profile_.tabs) {
            if (pending_wrap_) { error = "tab from a pending wrap"; return false; }
            // Stops are at columns 9, 17, 25 and so on: column 10 goes to 17, and column 80 of 80
            // computes 81 and is clamped to 80.
            column_ = std::min(columns_, (column_ - 1) / 8 * 8 + 9);
            ++i;
        } else if (b == '\a') {
            ++bells_;
            ++i;
        } else if (b < 0x20 || b == 0x7f) {
            // A code page 437 client draws the glyphs of the codes it does not act on.
            if (!profile_.cp437 || IsCp437ControlCode(b)) {
                error = "control byte " + std::to_string(b);
                return false;
            }
            Put(Cp437ToUnicode(b));
            ++i;
        } else if (profile_.cp437) {
            Put(Cp437ToUnicode(b));
            ++i;
        } else {
            // Counts the continuation bytes the lead byte calls for; -1 marks 0x80-0xBF, which
            // cannot start a character.
            const int extra = b < 0x80 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
            if (extra < 0 || i + static_cast<std::size_t>(extra) >= bytes.size() + (extra == 0 ? 1 : 0)) {
                error = "bad UTF-8";
                return false;
            }
            char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
            for (int k = 1; k <= extra; ++k) {
                // Each continuation byte adds six bits: E2 94 80 goes from 0x2 to 0x94 to U+2500.
                cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]) & 0x3F);
            }
            Put(cp);
            i += static_cast<std::size_t>(extra) + 1;
        }
    }
    return true;
}

}  // namespace appgen::testing
