// Screen states read back from a byte stream through libvterm.
#include "screen_model.h"

#include <vterm.h>

#include <cstdio>

#include "console/cp437.h"
#include "console/render.h"

namespace bench {
namespace {

constexpr int kRows = appgen::kScreenRows;
constexpr int kColumns = appgen::kScreenColumns;

// Palette index to PC colour, for the indices PaletteIndex gives (and 0-15).
struct ReverseColours {
    int pc[256];
    ReverseColours() {
        for (int& c : pc) c = -1;
        for (int c = 0; c < 16; ++c) pc[c] = c;
        for (int c = 0; c < 16; ++c) pc[PaletteIndex(c)] = c;
    }
};
const ReverseColours& Reverse() {
    static const ReverseColours r;
    return r;
}

int SetTermProp(VTermProp prop, VTermValue* value, void* user) {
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
            same = IsBlank(x.character) && IsBlank(y.character) &&
                   (x.attribute & 0x70) == (y.attribute & 0x70);
        } else {
            same = x == y;
        }
        if (!same) {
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
    vterm_screen_set_callbacks(screen_, &kCallbacks, this);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
}

ScreenModel::~ScreenModel() {
    vterm_free(vt_);
}

void ScreenModel::Feed(std::string_view bytes) {
    if (!bytes.empty()) vterm_input_write(vt_, bytes.data(), bytes.size());
}

char32_t ScreenModel::CharAt(int row, int column) const {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    return cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
}

int ScreenModel::ForegroundAt(int row, int column) const {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    if (VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)) return 7;
    if (!VTERM_COLOR_IS_INDEXED(&cell.fg)) return -1;
    return Reverse().pc[cell.fg.indexed.idx];
}

std::u32string ScreenModel::Text(int row, int column, int length) const {
    std::u32string text;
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
                    ++unmapped_;
                    character = '?';
                }
            }
            int fg = 7, bg = 0;
            if (!VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)) {
                fg = VTERM_COLOR_IS_INDEXED(&cell.fg) ? Reverse().pc[cell.fg.indexed.idx] : -1;
            }
            if (!VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) {
                bg = VTERM_COLOR_IS_INDEXED(&cell.bg) ? Reverse().pc[cell.bg.indexed.idx] : -1;
            }
            if (fg < 0 || bg < 0 || bg > 7 || cell.attrs.reverse || cell.attrs.bold) {
                ++unmapped_;
                fg = fg < 0 ? 7 : fg;
                bg = bg < 0 ? 0 : bg & 7;
            }
            const int blink = cell.attrs.blink ? 0x80 : 0;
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
