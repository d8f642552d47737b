// Frame rendering: the difference between what the terminal shows and the
// screen buffer, sent with as few bytes as the terminal's commands allow.
#include "console/render.h"

#include <array>
#include <cstring>
#include <string_view>

#include "console/cp437.h"

namespace appgen {
namespace {

constexpr std::uint32_t kVga[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                    0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                    0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// PC colour number to ANSI colour number (the PC has blue at 1, ANSI has red).
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

bool IsBlank(std::uint8_t c) { return c == ' ' || c == 0 || c == 255; }

// What a cell looks like on the terminal: a blank shows only its background.
Cell Look(const Cell& c) {
    if (IsBlank(c.character)) return Cell{' ', static_cast<TextAttribute>(c.attribute & 0x70)};
    return c;
}

void AppendNumber(int n, std::string& out) {
    char digits[12];
    int len = 0;
    do {
        digits[len++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (len > 0) out += digits[--len];
}

// CSI n <final>, with n left out where it is 1 (the default).
void AppendCsi(int n, char final, std::string& out) {
    out += "\x1b[";
    if (n != 1) AppendNumber(n, out);
    out += final;
}

}  // namespace

ColourMode ColourModeFor(const char* term, const char* colorterm) {
    const std::string_view ct = colorterm ? colorterm : "";
    if (ct == "truecolor" || ct == "24bit") return ColourMode::kTrueColour;
    const std::string_view t = term ? term : "";
    if (t.find("256color") != std::string_view::npos) return ColourMode::kIndexed256;
    return ColourMode::kAnsi16;
}

std::uint32_t VgaColour(int colour) { return kVga[colour & 15]; }

namespace {

int SearchNearestIndexedColour(int colour) {
    static constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
    const std::uint32_t rgb = VgaColour(colour);
    const int r = static_cast<int>(rgb >> 16), g = static_cast<int>((rgb >> 8) & 255),
              b = static_cast<int>(rgb & 255);
    int best = 16;
    long best_distance = -1;
    for (int i = 16; i < 256; ++i) {
        int pr, pg, pb;
        if (i < 232) {
            pr = kLevels[(i - 16) / 36];
            pg = kLevels[(i - 16) / 6 % 6];
            pb = kLevels[(i - 16) % 6];
        } else {
            pr = pg = pb = 8 + 10 * (i - 232);
        }
        const long d = long(pr - r) * (pr - r) + long(pg - g) * (pg - g) + long(pb - b) * (pb - b);
        if (best_distance < 0 || d < best_distance) {
            best_distance = d;
            best = i;
        }
    }
    return best;
}

}  // namespace

int NearestIndexedColour(int colour) {
    static const std::array<int, 16> kTable = [] {
        std::array<int, 16> t{};
        for (int c = 0; c < 16; ++c) t[static_cast<std::size_t>(c)] = SearchNearestIndexedColour(c);
        return t;
    }();
    return kTable[static_cast<std::size_t>(colour & 15)];
}

Renderer::Renderer(ColourMode mode, int columns, int rows)
    : mode_(mode), columns_(columns), rows_(rows) {
    frame_.reserve(16384);
}

void Renderer::Resize(int columns, int rows) {
    columns_ = columns;
    rows_ = rows;
    Invalidate();
}

void Renderer::Invalidate() {
    // The terminal may have been written to, reset or reflowed meanwhile:
    // assume nothing about its content, colours or cursor.
    valid_ = false;
    raw_valid_ = false;
    attribute_ = -1;
    row_ = column_ = 0;
    cursor_visible_ = -1;
}

void Renderer::AppendColour(bool background, int colour, std::string& out) const {
    switch (mode_) {
        case ColourMode::kAnsi16:
            if (background) {
                AppendNumber(40 + kAnsi[colour & 7], out);
            } else {
                AppendNumber((colour < 8 ? 30 : 90) + kAnsi[colour & 7], out);
            }
            break;
        case ColourMode::kIndexed256:
            out += background ? "48;5;" : "38;5;";
            AppendNumber(NearestIndexedColour(colour), out);
            break;
        case ColourMode::kTrueColour: {
            const std::uint32_t rgb = VgaColour(colour);
            out += background ? "48;2;" : "38;2;";
            AppendNumber(static_cast<int>(rgb >> 16), out);
            out += ';';
            AppendNumber(static_cast<int>((rgb >> 8) & 255), out);
            out += ';';
            AppendNumber(static_cast<int>(rgb & 255), out);
            break;
        }
    }
}

// Changes the terminal's colours from attribute_ to `want`, naming only what differs.
void Renderer::AppendSgr(TextAttribute want, std::string& out) const {
    out += "\x1b[";
    bool first = true;
    auto sep = [&] {
        if (!first) out += ';';
        first = false;
    };
    const bool known = attribute_ >= 0;
    const int have = known ? attribute_ : 0;
    if (!known) {
        out += '0';
        first = false;
    }
    const bool blink = want & 0x80;
    if ((!known && blink) || (known && blink != bool(have & 0x80))) {
        sep();
        out += blink ? "5" : "25";
    }
    if (!known || (want & 0x0F) != (have & 0x0F)) {
        sep();
        AppendColour(false, want & 0x0F, out);
    }
    if (!known || (want & 0x70) != (have & 0x70)) {
        sep();
        AppendColour(true, (want >> 4) & 7, out);
    }
    out += 'm';
}

void Renderer::SetAttribute(TextAttribute want, bool blank, std::string& out) {
    if (blank) {
        // A blank shows only its background: keep the rest as the terminal has it.
        if (attribute_ >= 0 && (attribute_ & 0x70) == (want & 0x70)) return;
        if (attribute_ >= 0) want = static_cast<TextAttribute>((attribute_ & 0x8F) | (want & 0x70));
    }
    if (attribute_ == want) return;
    AppendSgr(want, out);
    attribute_ = want;
}

void Renderer::PutGlyph(const Cell& cell, std::string& out) {
    if (IsBlank(cell.character)) {
        out += ' ';
    } else {
        char bytes[4];
        out.append(bytes, static_cast<std::size_t>(EncodeUtf8(Cp437ToUnicode(cell.character), bytes)));
    }
    ++column_;  // column 81: the terminal waits to wrap; only absolute moves are safe then
}

// Moves the terminal cursor by the cheapest of the commands that are safe from
// where it stands, counting rewriting the unchanged cells in between as one way.
void Renderer::MoveTo(int row, int column, const ScreenBuffer& screen, std::string& out) {
    if (row_ == row && column_ == column) return;
    std::string best = "\x1b[";
    if (row != 1) AppendNumber(row, best);  // an empty number means 1
    if (column != 1) {
        best += ';';
        AppendNumber(column, best);
    }
    best += 'H';
    auto consider = [&](std::string&& s) {
        if (s.size() < best.size()) best = std::move(s);
    };

    if (row_ != 0 && column_ != 0) {
        const bool pending_wrap = column_ > kScreenColumns;
        // Ways to reach `column` on the current row, from column `from`.
        auto horizontal = [&](int from, bool rows_moved, std::string prefix) {
            {
                std::string s = prefix + "\r";
                if (column > 1) AppendCsi(column - 1, 'C', s);
                consider(std::move(s));
            }
            {
                std::string s = prefix;
                AppendCsi(column, 'G', s);
                consider(std::move(s));
            }
            if (pending_wrap) return;  // the column is not certain: only the moves above are safe
            if (column == from) {
                consider(std::move(prefix));
            } else if (column > from) {
                std::string s = prefix;
                AppendCsi(column - from, 'C', s);
                consider(std::move(s));
                if (!rows_moved && column - from <= 8) {
                    // Rewriting the cells in between, when they are unchanged and
                    // need no colour change.
                    std::string w = prefix;
                    bool ok = true;
                    for (int c = from; c < column && ok; ++c) {
                        const Cell& cell = screen[(row - 1) * kScreenColumns + c - 1];
                        const Cell look = Look(cell);
                        const Cell& shown = shown_[(row - 1) * kScreenColumns + c - 1];
                        const bool colour_ok = IsBlank(cell.character)
                                                   ? (attribute_ & 0x70) == (look.attribute & 0x70)
                                                   : attribute_ == look.attribute;
                        ok = look == shown && attribute_ >= 0 && colour_ok;
                        if (ok) {
                            char bytes[4];
                            const int n = IsBlank(cell.character)
                                              ? (bytes[0] = ' ', 1)
                                              : EncodeUtf8(Cp437ToUnicode(cell.character), bytes);
                            w.append(bytes, static_cast<std::size_t>(n));
                        }
                    }
                    if (ok) consider(std::move(w));
                }
            } else {
                std::string s = prefix;
                if (from - column <= 3) {
                    s.append(static_cast<std::size_t>(from - column), '\b');
                } else {
                    AppendCsi(from - column, 'D', s);
                }
                consider(std::move(s));
            }
        };
        if (row == row_) {
            horizontal(column_, false, "");
        } else if (!pending_wrap) {
            std::string vertical;
            if (row > row_) {
                if (row - row_ <= 3) {
                    vertical.append(static_cast<std::size_t>(row - row_), '\n');
                } else {
                    AppendCsi(row - row_, 'B', vertical);
                }
            } else {
                AppendCsi(row_ - row, 'A', vertical);
            }
            horizontal(column_, true, vertical);
        }
    }
    out += best;
    row_ = row;
    column_ = column;
}

void Renderer::Repaint(std::string& out) {
    if (columns_ == kScreenColumns && rows_ <= kScreenRows) {
        // The terminal holds just our screen: one erase paints it black.
        SetAttribute(0x00, true, out);
        out += "\x1b[2J";
    } else {
        // Erase the terminal to its own colours, then paint only our 80 columns black.
        out += "\x1b[0m\x1b[2J";
        attribute_ = -1;
        row_ = column_ = 0;
        SetAttribute(0x00, true, out);
        for (int r = 1; r <= VisibleRows(); ++r) {
            out += "\x1b[";
            AppendNumber(r, out);
            out += "H\x1b[80X";
        }
        row_ = VisibleRows();
        column_ = 1;
    }
    shown_.fill(Cell{' ', 0x00});
    valid_ = true;
    cursor_visible_ = -1;
}

void Renderer::Render(const ScreenBuffer& screen, const console::CursorState& cursor, int bells,
                      std::string& out) {
    std::string& body = frame_;
    body.clear();
    for (int i = 0; i < bells && i < 3; ++i) body += '\a';
    if (!valid_) Repaint(body);

    const int rows = VisibleRows();
    for (int r = 1; r <= rows; ++r) {
        const int base = (r - 1) * kScreenColumns;
        // Most frames change a cell or two: rows the same as last time are skipped whole.
        if (raw_valid_ && std::memcmp(&screen[base], &raw_[base], kScreenColumns * sizeof(Cell)) == 0) {
            continue;
        }
        int c = 1;
        while (c <= kScreenColumns) {
            const Cell look = Look(screen[base + c - 1]);
            if (look == shown_[base + c - 1]) {
                ++c;
                continue;
            }
            if (look.character == ' ') {
                // A run of blanks of one background: erase it in one command when
                // that is cheaper than writing spaces.
                int end = c;  // one past the last changed cell of the run
                int k = c;
                while (k <= kScreenColumns && Look(screen[base + k - 1]) == look) {
                    if (shown_[base + k - 1] != look) end = k + 1;
                    ++k;
                }
                const int run = end - c;
                const bool to_line_end = k > kScreenColumns && end > kScreenColumns &&
                                         columns_ == kScreenColumns;
                if (run > 6 || (to_line_end && run > 3)) {
                    MoveTo(r, c, screen, body);
                    SetAttribute(look.attribute, true, body);
                    if (to_line_end) {
                        body += "\x1b[K";
                    } else {
                        AppendCsi(run, 'X', body);
                    }
                    for (int j = c; j < end; ++j) shown_[base + j - 1] = look;
                    c = end;
                    continue;
                }
            }
            MoveTo(r, c, screen, body);
            SetAttribute(screen[base + c - 1].attribute, look.character == ' ', body);
            PutGlyph(screen[base + c - 1], body);
            shown_[base + c - 1] = look;
            ++c;
        }
    }

    raw_ = screen;
    raw_valid_ = true;

    if (cursor.visible) {
        MoveTo(cursor.row < rows ? cursor.row : rows, cursor.column, screen, body);
    }
    if (cursor_visible_ != int(cursor.visible)) {
        if (cursor.visible) {
            body += "\x1b[?25h";
            if (cursor_shapes_) body += "\x1b[3 q";  // a blinking underline, as on the PC
        } else {
            body += "\x1b[?25l";
        }
        cursor_visible_ = cursor.visible;
    }

    if (body.size() > kSyncThreshold) {
        out += "\x1b[?2026h";
        out += body;
        out += "\x1b[?2026l";
    } else {
        out += body;
    }
}

void Renderer::RenderText(const ScreenBuffer& screen, std::string& out) {
    const Cell black{' ', 0x00};
    auto row_end = [&](int r) {  // the last column of row r that shows anything, or 0
        int end = 0;
        for (int c = 1; c <= kScreenColumns; ++c) {
            if (Look(screen[(r - 1) * kScreenColumns + c - 1]) != black) end = c;
        }
        return end;
    };
    int rows = kScreenRows;
    while (rows > 0 && row_end(rows) == 0) --rows;
    attribute_ = -1;
    for (int r = 1; r <= rows; ++r) {
        const int end = row_end(r);
        for (int c = 1; c <= end; ++c) {
            const Cell& cell = screen[(r - 1) * kScreenColumns + c - 1];
            SetAttribute(cell.attribute, IsBlank(cell.character), out);
            PutGlyph(cell, out);
        }
        if (attribute_ >= 0) out += "\x1b[0m";
        attribute_ = -1;
        out += '\n';
    }
    Invalidate();
}

void Renderer::RenderExit(const ScreenBuffer& screen, const console::CursorState& cursor,
                          std::string& out) {
    const int rows = VisibleRows();
    int last = 0;
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= kScreenColumns; ++c) {
            if (Look(screen[(r - 1) * kScreenColumns + c - 1]) != Cell{' ', 0x00}) last = r;
        }
    }
    int target = last + 1;
    if (cursor.row > target) target = cursor.row;
    out += "\x1b[0m";
    if (target <= rows_) {
        out += "\x1b[";
        AppendNumber(target, out);
        out += 'H';
    } else {
        out += "\x1b[";
        AppendNumber(rows_, out);
        out += "H\r\n";
    }
    out += "\x1b[?25h";
    if (cursor_shapes_) out += "\x1b[0 q";
    attribute_ = -1;
    row_ = column_ = 0;
}

}  // namespace appgen
