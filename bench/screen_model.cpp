// Screen states read back from a byte stream through libvterm.
#include "screen_model.h"

#include <vterm.h>

#include <cstdio>

#include "core/cp437.h"
#include "core/render.h"

namespace bench {
namespace {

constexpr int kRows = appgen::kScreenRows;
constexpr int kColumns = appgen::kScreenColumns;

// Palette index to PC colour: 0-15 are the ANSI colours (the 16-colour
// tier, where red is 1 and blue 4), above them the indices PaletteIndex gives.
struct ReverseColours {
    int pc[256];
    ReverseColours() {
        // ANSI numbers have red in bit 0 and blue in bit 2, PC numbers the other way round, so 1
        // and 4 change places, as do 3 and 6. Bit 3 stays the brightness: ANSI 9 becomes 8 | 4 =
        // 12.
        static constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        // An index that neither loop below fills stays -1, which PcColour's callers take as "no PC
        // colour".
        for (int& c : pc) c = -1;
        for (int c = 0; c < 16; ++c) pc[c] = (c & 8) | kAnsiToPc[c & 7];
        for (int c = 0; c < 16; ++c) pc[PaletteIndex(c)] = c;
    }
};
const ReverseColours& Reverse() {
    static const ReverseColours r;
    return r;
}

// PC colour of a libvterm colour: indexed, or 24-bit as the VGA palette has it.
int PcColour(const VTermColor& colour) {
    if (VTERM_COLOR_IS_INDEXED(&colour)) return Reverse().pc[colour.indexed.idx];
    if (VTERM_COLOR_IS_RGB(&colour)) {
        const std::uint32_t rgb = static_cast<std::uint32_t>(colour.rgb.red) << 16 |
                                  static_cast<std::uint32_t>(colour.rgb.green) << 8 |
                                  colour.rgb.blue;
        // Only an exact match counts. A colour that is one step off in one channel gives -1, so a
        // wrong colour is noticed and not rounded to a neighbour.
        for (int c = 0; c < 16; ++c) {
            if (appgen::VgaColour(c) == rgb) return c;
        }
    }
    return -1;
}

int SetTermProp(VTermProp prop, VTermValue* value, void* user) {
    // Cursor visibility is the one property kept here, because Snapshot and the cursor readers
    // take the rest from libvterm when asked. `user` is the ScreenModel that the constructor
    // registered.
    if (prop == VTERM_PROP_CURSORVISIBLE)
        static_cast<ScreenModel*>(user)->SetCursorVisible(value->boolean);
    return 1;
}

const VTermScreenCallbacks kCallbacks = {
    nullptr, nullptr, nullptr, SetTermProp, nullptr, nullptr, nullptr, nullptr,
};

bool IsBlank(std::uint8_t c) {
    return c == ' ' || c == 0 || c == 255;
}

}  // namespace

int PaletteIndex(int pc_colour) {
    return appgen::NearestIndexedColour(pc_colour & 15);
}

bool LookAlike(const ScreenState& a, const ScreenState& b, std::string* first_difference) {
    for (int i = 0; i < appgen::kScreenCells; ++i) {
        const appgen::Cell& x = a.cells[i];
        const appgen::Cell& y = b.cells[i];
        bool same;
        if (IsBlank(x.character) || IsBlank(y.character)) {
            // Bits 4-6 are the background. A blank with 1F and one with 17 both show background 1
            // and are the same; 1F against 2F differ. The blink bit is left out, and a blank
            // against a glyph is a difference whatever the colours.
            same = IsBlank(x.character) && IsBlank(y.character) &&
                   (x.attribute & 0x70) == (y.attribute & 0x70);
        } else {
            same = x == y;
        }
        if (!same) {
            // The caller may pass null when only the answer matters. The string is written only
            // when a difference is found.
            if (first_difference) {
                char text[96];
                std::snprintf(text, sizeof text, "row %d column %d: %02X/%02X against %02X/%02X",
                              i / kColumns + 1, i % kColumns + 1, x.character, x.attribute,
                              y.character, y.attribute);
                *first_difference = text;
            }
            return false;
        }
    }
    if (a.cursor_visible != b.cursor_visible ||
        (a.cursor_visible &&
         (a.cursor_row != b.cursor_row || a.cursor_column != b.cursor_column))) {
        if (first_difference) {
            char text[96];
            std::snprintf(text, sizeof text, "cursor %d,%d %s against %d,%d %s", a.cursor_row,
                          a.cursor_column, a.cursor_visible ? "shown" : "hidden", b.cursor_row,
                          b.cursor_column, b.cursor_visible ? "shown" : "hidden");
            *first_difference = text;
        }
        return false;
    }
    return true;
}

ScreenModel::ScreenModel() {
    vt_ = vterm_new(kRows, kColumns);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    // libvterm keeps `this` and hands it to SetTermProp, so the object must stay at its address.
    // The callbacks are set before the reset, so that what the reset reports also arrives.
    vterm_screen_set_callbacks(screen_, &kCallbacks, this);
    // Gives the screen layer a second buffer, so that a stream that switches to the alternate
    // screen is followed there.
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
}

ScreenModel::~ScreenModel() {
    // This also frees the screen layer, which belongs to the terminal, so screen_ needs no call of
    // its own.
    vterm_free(vt_);
}

void ScreenModel::Feed(std::string_view bytes) {
    if (bytes.empty()) return;
    // libvterm takes a 24-bit colour with sub-parameters only without the
    // empty colour-space field (38:2:R:G:B); terminfo's direct-colour entries
    // send it with the field (38:2::R:G:B), meaning the same.
    if (bytes.find(":2::") != std::string_view::npos) {
        std::string fixed(bytes);
        // Dropping one colon turns 38:2::255:0:0 into 38:2:255:0:0. The work is done on a copy,
        // since the view's bytes are not ours to change.
        for (std::size_t at = fixed.find(":2::"); at != std::string::npos; at = fixed.find(":2::", at))
            fixed.erase(at + 2, 1);
        vterm_input_write(vt_, fixed.data(), fixed.size());
        return;
    }
    vterm_input_write(vt_, bytes.data(), bytes.size());
}

char32_t ScreenModel::CharAt(int row, int column) const {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    // libvterm gives 0 for a cell that holds no character; callers compare with a space, so both
    // read alike.
    return cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
}

int ScreenModel::ForegroundAt(int row, int column) const {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    // The terminal's default foreground counts as PC colour 7, as in Snapshot. Reverse video is
    // not looked at here, unlike there.
    if (VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)) return 7;
    return PcColour(cell.fg);
}

std::u32string ScreenModel::Text(int row, int column, int length) const {
    std::u32string text;
    // Stops at the right edge: from column 78 with length 10, three characters come back.
    for (int c = column; c < column + length && c <= kColumns; ++c) text += CharAt(row, c);
    return text;
}

bool ScreenModel::RowContains(int row, std::u32string_view text) const {
    return Text(row, 1, kColumns).find(text) != std::u32string::npos;
}

int ScreenModel::CursorRow() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.row + 1;
}

int ScreenModel::CursorColumn() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.col + 1;
}

ScreenState ScreenModel::Snapshot() const {
    ScreenState state;
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            VTermScreenCell cell;
            vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
            std::uint8_t character = ' ';
            if (cell.chars[0] != 0) {
                if (auto code = appgen::UnicodeToCp437(cell.chars[0])) {
                    character = *code;
                } else {
                    // The counter grows over all snapshots of this model, and one cell can add
                    // two, for its character and for its colours. It is mutable because Snapshot
                    // is const.
                    ++unmapped_;
                    character = '?';
                }
            }
            // In reverse video the cell shows its background colour in the
            // glyph and its foreground colour behind it.
            const bool reverse = cell.attrs.reverse;
            const bool fg_default = reverse ? VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) : VTERM_COLOR_IS_DEFAULT_FG(&cell.fg);
            const bool bg_default = reverse ? VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) : VTERM_COLOR_IS_DEFAULT_BG(&cell.bg);
            int fg = 7, bg = 0;
            if (!fg_default) fg = PcColour(reverse ? cell.bg : cell.fg);
            if (!bg_default) bg = PcColour(reverse ? cell.fg : cell.bg);
            // A reversed default colour is the terminal's own, no PC colour.
            const bool own = reverse && (fg_default || bg_default);
            // A PC attribute has three bits of background, so 8-15 have no place there, and bold
            // has no bit of its own. Such a cell is counted, then given a value that still fits:
            // an unknown foreground becomes 7, a background of 12 becomes 4.
            if (fg < 0 || bg < 0 || bg > 7 || own || cell.attrs.bold) {
                ++unmapped_;
                fg = fg < 0 ? 7 : fg;
                bg = bg < 0 ? 0 : bg & 7;
            }
            const int blink = cell.attrs.blink ? 0x80 : 0;
            // Blink, background 1 and foreground 15 make 80 | 10 | 0F = 9F. A background over 7
            // would spill into the blink bit, which is why it was masked above.
            state.cells[r * kColumns + c] =
                appgen::Cell{character, static_cast<appgen::TextAttribute>(blink | bg << 4 | fg)};
        }
    }
    state.cursor_row = CursorRow();
    state.cursor_column = CursorColumn();
    state.cursor_visible = cursor_visible_;
    return state;
}

}  // namespace bench

namespace bench {

int ScreenModel::PenForeground() const {
    VTermValue v;
    vterm_state_get_penattr(vterm_obtain_state(vt_), VTERM_ATTR_FOREGROUND, &v);
    if (VTERM_COLOR_IS_DEFAULT_FG(&v.color)) return -1;
    const int c = PcColour(v.color);
    // PcColour's -1 means "no PC colour", but here -1 is already taken by the terminal's own
    // colour, so it becomes -2. The default has to be tested first for the two to stay apart.
    return c < 0 ? -2 : c;
}

int ScreenModel::PenBackground() const {
    VTermValue v;
    vterm_state_get_penattr(vterm_obtain_state(vt_), VTERM_ATTR_BACKGROUND, &v);
    if (VTERM_COLOR_IS_DEFAULT_BG(&v.color)) return -1;
    const int c = PcColour(v.color);
    return c < 0 ? -2 : c;
}

bool ScreenModel::PenBlink() const {
    VTermValue v;
    vterm_state_get_penattr(vterm_obtain_state(vt_), VTERM_ATTR_BLINK, &v);
    return v.boolean != 0;
}

bool ScreenModel::PenReverse() const {
    VTermValue v;
    vterm_state_get_penattr(vterm_obtain_state(vt_), VTERM_ATTR_REVERSE, &v);
    return v.boolean != 0;
}

}  // namespace bench
