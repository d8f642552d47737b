// Frame rendering: the difference between what the terminal shows and the
// screen buffer, sent with as few bytes as the terminal's commands allow.
#include "core/render.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "core/cp437.h"

namespace appgen {
namespace {

constexpr std::uint32_t kVga[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                    0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                    0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// PC colour number to ANSI colour number (the PC has blue at 1, ANSI has red).
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

bool IsBlank(std::uint8_t c) { return c == ' ' || c == 0 || c == 255; }

// Where HT goes from `column`: the next stop of every 8, or the last column.
int NextTab(int column, int columns) {
    const int next = (column - 1) / 8 * 8 + 9;
    return next < columns ? next : columns;
}

int Digits(int n) {
    int d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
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

int EncodeGlyph(std::uint8_t code, OutputEncoding encoding, char* out) {
    if (IsBlank(code)) {
        out[0] = ' ';
        return 1;
    }
    if (encoding == OutputEncoding::kCp437) {
        out[0] = static_cast<char>(Cp437Drawable(code));
        return 1;
    }
    return EncodeUtf8(Cp437ToUnicode(code), out);
}

std::string SizeNotice(int columns, int rows) {
    const std::string need = std::to_string(kMinimumColumns) + "x" + std::to_string(kMinimumRows);
    const std::string have = std::to_string(columns) + "x" + std::to_string(rows);
    const std::string forms[] = {
        "appgen needs at least " + need + "; this terminal is " + have + ".",
        "appgen needs " + need + "; this is " + have + ".",
        "needs " + need + ", is " + have,
        "need " + need,
        "min " + need,
        "min" + need,
    };
    for (const std::string& form : forms) {
        if (static_cast<int>(form.size()) <= columns) return form;
    }
    return forms[std::size(forms) - 1].substr(0, columns > 0 ? static_cast<std::size_t>(columns) : 0);
}

std::uint32_t VgaColour(int colour) { return kVga[colour & 15]; }

namespace {

constexpr int SearchNearestIndexedColour(int colour) {
    constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
    const std::uint32_t rgb = kVga[colour & 15];
    const int r = static_cast<int>(rgb >> 16), g = static_cast<int>((rgb >> 8) & 255),
              b = static_cast<int>(rgb & 255);
    int best = 16;
    long best_distance = -1;
    for (int i = 16; i < 256; ++i) {
        int pr = 0, pg = 0, pb = 0;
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
    // Worked out when the program is built: nothing to search at start.
    static constexpr std::array<int, 16> kTable = [] {
        std::array<int, 16> t{};
        for (int c = 0; c < 16; ++c) t[static_cast<std::size_t>(c)] = SearchNearestIndexedColour(c);
        return t;
    }();
    return kTable[static_cast<std::size_t>(colour & 15)];
}

Renderer::Renderer(const TerminalCaps& caps, int columns, int rows)
    : caps_(caps), columns_(columns), rows_(rows) {
    frame_.reserve(16384);
}

// Bright backgrounds show in 256 and 24-bit colours, and in 16 where the
// terminal takes 100-107. Without them the nearest is the dark background
// of the same hue: blink would be the other meaning of the bit, and reverse
// video (the bright colour as a foreground swapped behind the glyph) would
// take the glyph's own colour away wherever that is bright. A terminal
// without colours shows no background at all.
TextAttribute Renderer::Showable(TextAttribute attribute) const {
    if (!bright_backgrounds_) return attribute;
    const bool shown = caps_.colours == ColourMode::kIndexed256 || caps_.colours == ColourMode::kTrueColour ||
                       (caps_.colours == ColourMode::kAnsi16 && caps_.bright_backgrounds);
    return shown ? attribute : static_cast<TextAttribute>(attribute & 0x7F);
}

// What a cell looks like on the terminal: a blank shows only its background;
// a code the terminal would act on shows its stand-in; a terminal without
// colours shows brightness (as bold) and blink at most.
Cell Renderer::Look(const Cell& c) const {
    const bool mono = caps_.colours == ColourMode::kMonochrome;
    const TextAttribute attribute = Showable(c.attribute);
    if (IsBlank(c.character)) {
        return Cell{' ', mono ? TextAttribute{0} : Compose(kBlack, BackgroundOf(attribute), false)};
    }
    Cell look{c.character, attribute};
    if (caps_.encoding == OutputEncoding::kCp437) look.character = Cp437Drawable(c.character);
    if (mono) {
        look.attribute = MakeAttribute(caps_.bold && Bright(attribute) ? kDarkGrey : kBlack, kBlack,
                                       caps_.blink && BlinkOf(attribute));
    }
    return look;
}

void Renderer::SetBrightBackgrounds(bool on) {
    if (on == bright_backgrounds_) return;
    // What the terminal shows of bit 7 keeps its old meaning: the cells it
    // shows in are drawn again (no look is a NUL), the colours named afresh,
    // every row looked at and no frame built in the other meaning reused.
    for (Cell& cell : shown_) {
        if (Blinks(cell.attribute)) cell = Cell{0, 0};
    }
    if (attribute_ >= 0 && Blinks(static_cast<TextAttribute>(attribute_))) attribute_ = -1;
    raw_valid_ = false;
    cache_.clear();
    bright_backgrounds_ = on;
}

void Renderer::Resize(int columns, int rows) {
    columns_ = columns;
    rows_ = rows;
    cache_.clear();
    Invalidate();
}

void Renderer::Invalidate() {
    // The terminal may have been written to, reset or reflowed meanwhile:
    // assume nothing about its content, colours or cursor.
    valid_ = false;
    raw_valid_ = false;
    attribute_ = -1;
    reversed_ = false;
    row_ = column_ = 0;
    cursor_visible_ = -1;
}

void Renderer::AppendColour(bool background, int colour, std::string& out) const {
    switch (caps_.colours) {
        case ColourMode::kMonochrome:
            break;
        case ColourMode::kAnsi16:
            if (background) {
                AppendNumber((colour >= 8 && caps_.bright_backgrounds ? 100 : 40) + kAnsi[colour & 7], out);
            } else if (caps_.bright_as_bold) {
                AppendNumber(30 + kAnsi[colour & 7], out);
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

// Changes the terminal's colours from attribute_ to `want`, naming only what
// differs; `reversed`: in reverse video, the terminal's foreground showing as
// the background and its background as the foreground.
void Renderer::AppendSgr(TextAttribute want, bool reversed, std::string& out) const {
    out += "\x1b[";
    bool first = true;
    auto sep = [&] {
        if (!first) out += ';';
        first = false;
    };
    // Brightness as bold, where the terminal has no bright colours of their own.
    const bool intensity = caps_.bright_as_bold || caps_.colours == ColourMode::kMonochrome;
    // Bold or blink to be turned off where only a reset does that: all from the reset on.
    // (A bright background is a colour: naming the dark one ends it.)
    const int off_only = (intensity ? 0x08 : 0) | (bright_backgrounds_ ? 0 : 0x80);
    const int dropping = attribute_ >= 0 ? attribute_ & ~want & off_only : 0;
    const bool known = attribute_ >= 0 && (caps_.attributes_off || dropping == 0);
    const int have = known ? attribute_ : 0;
    const bool have_reversed = known && reversed_;
    if (!known) {
        out += '0';
        first = false;
    }
    const bool blink = BlinkOf(want);
    if ((!known && blink) || (known && blink != BlinkOf(static_cast<TextAttribute>(have)))) {
        sep();
        out += blink ? "5" : "25";
    }
    if (reversed != have_reversed) {
        sep();
        out += reversed ? "7" : "27";
    }
    const int colour_bits = intensity ? 0x07 : 0x0F;
    const bool bright = Bright(want);
    if (intensity && ((!known && bright) || (known && bright != Bright(static_cast<TextAttribute>(have))))) {
        sep();
        out += bright ? "1" : "22";
    }
    if (caps_.colours != ColourMode::kMonochrome) {
        // The terminal's own colours, as SGR names them.
        const auto own = [&](int attribute, bool swapped) {
            const auto a = static_cast<TextAttribute>(attribute);
            return swapped ? std::pair{BackgroundOf(a), Foreground(a)} : std::pair{Foreground(a), BackgroundOf(a)};
        };
        const auto [want_fg, want_bg] = own(want, reversed);
        const auto [have_fg, have_bg] = own(have, have_reversed);
        if (!known || (want_fg & colour_bits) != (have_fg & colour_bits)) {
            sep();
            AppendColour(false, want_fg, out);
        }
        if (!known || want_bg != have_bg) {
            sep();
            AppendColour(true, want_bg, out);
        }
    }
    out += 'm';
}

bool Renderer::MayReverse(TextAttribute attribute) const {
    // The swapped foreground goes out as a background: in 16 colours only the
    // dark eight have one. Bold would brighten the other colour.
    return use_reverse_ && caps_.reverse && caps_.attributes_off && !caps_.bright_as_bold &&
           caps_.colours != ColourMode::kMonochrome &&
           (caps_.colours != ColourMode::kAnsi16 || !Bright(attribute));
}

void Renderer::SetAttribute(TextAttribute want, bool blank, std::string& out, bool erase) {
    if (caps_.colours == ColourMode::kMonochrome) {
        // Only brightness (as bold) and blink show, and a blank shows neither.
        if (blank && attribute_ >= 0) return;
        want &= 0x88;
    }
    bool reversed = false;
    if (blank) {
        const bool known = attribute_ >= 0;
        const auto have = static_cast<TextAttribute>(attribute_);
        if (erase && known && reversed_) {
            // An erase fills with the terminal's own background, whatever the
            // reverse video: out of it, keeping the foreground the terminal has.
            want = Compose(BackgroundOf(have), BackgroundOf(want), BlinkOf(have));
        } else {
            // A blank shows only its background: keep the rest as the terminal has it.
            if (known && BackgroundOf(have) == BackgroundOf(want)) return;
            if (known) want = Compose(Foreground(have), BackgroundOf(want), BlinkOf(have));
            reversed = known && reversed_;
        }
    } else if (attribute_ != want && MayReverse(want)) {
        // Reverse video where that names fewer colours (a tie stays out of it).
        std::string plain, swapped;
        AppendSgr(want, false, plain);
        AppendSgr(want, true, swapped);
        reversed = swapped.size() < plain.size();
    }
    if (attribute_ == want && reversed_ == reversed) return;
    if (attribute_ == want && !blank) return;
    AppendSgr(want, reversed, out);
    attribute_ = want;
    reversed_ = reversed;
}

void Renderer::PutGlyph(const Cell& look, std::string& out) {
    char bytes[4];
    out.append(bytes, static_cast<std::size_t>(EncodeGlyph(look.character, caps_.encoding, bytes)));
    AfterWrite(column_);
}

// The cursor after writing up to `last_column`: on the next column; after
// column 80 an xterm waits to wrap (column 81: only absolute moves are safe
// then), and a terminal that wraps at once may or may not have done so
// (wrapping is turned off, but not every client does that): unknown.
void Renderer::AfterWrite(int last_column) {
    if (caps_.immediate_wrap && last_column >= columns_) {
        row_ = column_ = 0;
    } else {
        column_ = last_column + 1;
    }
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
        const bool relative = caps_.relative_moves;
        // Rewriting the cells from `from` up to `column` (after `s`), when
        // there are a few, unchanged, and need no colour change.
        auto rewrite = [&](int from, std::string s) {
            if (column - from > 8 || attribute_ < 0) return;
            const auto pen = static_cast<TextAttribute>(attribute_);
            for (int c = from; c < column; ++c) {
                const Cell& cell = screen[(row - 1) * kScreenColumns + c - 1];
                const Cell look = Look(cell);
                const bool colour_ok = IsBlank(cell.character) ? BackgroundOf(pen) == BackgroundOf(look.attribute)
                                                               : attribute_ == look.attribute;
                if (look != shown_[(row - 1) * kScreenColumns + c - 1] || !colour_ok) return;
                char bytes[4];
                s.append(bytes, static_cast<std::size_t>(EncodeGlyph(look.character, caps_.encoding, bytes)));
                if (s.size() >= best.size()) return;
            }
            consider(std::move(s));
        };
        // Tabs forward from `at` (after `s`), then the rest of the way.
        auto tabs = [&](int at, std::string s) {
            while (at < column) {
                const int next = NextTab(at, columns_);
                if (next == at) return;
                at = next;
                s += '\t';
                if (at == column) {
                    consider(std::string(s));
                } else if (at > column && (at - column <= 3 || relative)) {
                    std::string back = s;
                    if (at - column <= 3) {
                        back.append(static_cast<std::size_t>(at - column), '\b');
                    } else {
                        AppendCsi(at - column, 'D', back);
                    }
                    consider(std::move(back));
                } else if (at < column) {
                    if (relative) {
                        std::string on = s;
                        AppendCsi(column - at, 'C', on);
                        consider(std::move(on));
                    }
                    if (column - at <= 8) rewrite(at, s);
                }
            }
        };
        auto without_tabs = [&](int from, bool rows_moved, std::string prefix) {
            if (column == 1 || relative) {
                std::string s = prefix + "\r";
                if (column > 1) AppendCsi(column - 1, 'C', s);
                consider(std::move(s));
            }
            if (caps_.column_absolute) {
                std::string s = prefix;
                AppendCsi(column, 'G', s);
                consider(std::move(s));
            }
            if (pending_wrap) return;  // the column is not certain: only the moves above are safe
            if (column == from) {
                consider(std::move(prefix));
            } else if (column > from) {
                if (relative) {
                    std::string s = prefix;
                    AppendCsi(column - from, 'C', s);
                    consider(std::move(s));
                }
                if (!rows_moved) rewrite(from, prefix);
            } else if (from - column <= 3 || relative) {
                std::string s = prefix;
                if (from - column <= 3) {
                    s.append(static_cast<std::size_t>(from - column), '\b');
                } else {
                    AppendCsi(from - column, 'D', s);
                }
                consider(std::move(s));
            }
        };
        // Tabs are tried last: where they only tie, the moves above stay.
        auto horizontal = [&](int from, bool rows_moved, const std::string& prefix) {
            without_tabs(from, rows_moved, prefix);
            if (!caps_.tabs) return;
            if (column > 1) tabs(1, prefix + "\r");
            if (!pending_wrap && column > from) tabs(from, prefix);
        };
        if (row == row_) {
            horizontal(column_, false, "");
        } else if (!pending_wrap) {
            const int down = row - row_;
            if (down > 0 && down <= 3) {
                const std::string feeds(static_cast<std::size_t>(down), '\n');
                if (caps_.line_feed_keeps_column) {
                    horizontal(column_, true, feeds);
                } else {
                    // Some clients go to column 1 on a line feed: from there either way.
                    horizontal(1, true, "\r" + feeds);
                }
            }
            if (relative && (down > 3 || down < 0 || !caps_.line_feed_keeps_column)) {
                std::string vertical;
                AppendCsi(down > 0 ? down : -down, down > 0 ? 'B' : 'A', vertical);
                horizontal(column_, true, vertical);
            }
        }
    }
    out += best;
    row_ = row;
    column_ = column;
}

void Renderer::ClearToBlack(std::string& out, int foreground) {
    SetAttribute(MakeAttribute(foreground, kBlack, false), true, out, true);
    out += "\x1b[2J";
    // A BBS client's erase homes the cursor; sending it home as well keeps
    // the terminals whose erase does not (a board's UTF-8 callers) in step.
    if (caps_.clear_homes) {
        out += "\x1b[H";
        row_ = column_ = 1;
    }
    shown_.fill(Cell{' ', 0x00});
}

// The foreground the glyphs on black have most often (black if none): a
// repaint's clear sets it, so that the first of them needs no colour change.
int Renderer::CommonForegroundOnBlack(const ScreenBuffer& screen) const {
    std::array<int, 16> count{};
    for (int i = 0; i < VisibleRows() * kScreenColumns; ++i) {
        const Cell look = Look(screen[i]);
        if (look.character != ' ' && look.attribute < 16) ++count[look.attribute];
    }
    return static_cast<int>(std::max_element(count.begin(), count.end()) - count.begin());
}

void Renderer::Repaint(std::string& out, int foreground) {
    // A terminal that wraps at once would scroll on writing the bottom-right
    // cell: wrapping stays off while the program owns the screen.
    if (caps_.immediate_wrap) out += "\x1b[?7l";
    if (columns_ == kScreenColumns && rows_ <= kScreenRows) {
        // The terminal holds just our screen: one erase paints it black.
        ClearToBlack(out, foreground);
    } else {
        // Erase the terminal to its own colours, then paint only our 80 columns black.
        out += "\x1b[0m\x1b[2J";
        attribute_ = -1;
        reversed_ = false;
        row_ = column_ = 0;
        SetAttribute(0x00, true, out, true);
        for (int r = 1; r <= VisibleRows(); ++r) {
            out += "\x1b[";
            AppendNumber(r, out);
            if (caps_.erase_characters) {
                out += "H\x1b[80X";
            } else {
                out += 'H';
                out.append(kScreenColumns, ' ');
            }
        }
        row_ = VisibleRows();
        column_ = 1;
        if (!caps_.erase_characters) AfterWrite(kScreenColumns);
    }
    shown_.fill(Cell{' ', 0x00});
    valid_ = true;
    cursor_visible_ = -1;
}

// Draws the cells whose look differs from what the terminal shows, in row
// order; rows before `compare_from` that are the same as in the last frame
// are passed over whole (the terminal still shows them).
void Renderer::DrawCells(const ScreenBuffer& screen, int compare_from, std::string& body, int only) {
    const int rows = VisibleRows();
    for (int r = 1; r <= rows; ++r) {
        const int base = (r - 1) * kScreenColumns;
        // Most frames change a cell or two: rows the same as last time are skipped whole.
        if (r < compare_from && raw_valid_ && (changed_ >> (r - 1) & 1) == 0) continue;
        int c = 1;
        while (c <= kScreenColumns) {
            const Cell look = looks_[base + c - 1];
            if (look == shown_[base + c - 1] || (only >= 0 && (look.character == ' ' || look.attribute != only))) {
                ++c;
                continue;
            }
            // The run of cells that look the same from here, up to its last changed cell.
            int end = c;  // one past the last changed cell of the run
            int k = c;
            while (k <= kScreenColumns && looks_[base + k - 1] == look) {
                if (shown_[base + k - 1] != look) end = k + 1;
                ++k;
            }
            const int run = end - c;
            if (look.character == ' ') {
                // A run of blanks of one background: erase it in one command when
                // that is cheaper than writing spaces.
                const bool to_line_end = k > kScreenColumns && end > kScreenColumns &&
                                         columns_ == kScreenColumns;
                if ((to_line_end && run > 3) || (caps_.erase_characters && run > 6)) {
                    MoveTo(r, c, screen, body);
                    SetAttribute(look.attribute, true, body, true);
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
            if (only >= 0 && caps_.repeat && WriteAcross(r, c, end, look, screen, body)) {
                c = end;
                continue;
            }
            MoveTo(r, c, screen, body);
            SetAttribute(look.attribute, look.character == ' ', body);
            PutGlyph(look, body);
            shown_[base + c - 1] = look;
            if (caps_.repeat && run > 1) {
                // The rest of the run as a repeat of the character just written,
                // where that is shorter than writing it out.
                char bytes[4];
                const int glyph = EncodeGlyph(look.character, caps_.encoding, bytes);
                const int more = run - 1;
                if (3 + (more > 1 ? Digits(more) : 0) < more * glyph) {
                    AppendCsi(more, 'b', body);
                    for (int j = c + 1; j < end; ++j) shown_[base + j - 1] = look;
                    AfterWrite(end - 1);
                    c = end;
                    continue;
                }
            }
            ++c;
        }
    }
}

// In a pass of one colour, the run of `look` in columns [c, end) of row r
// may be written from where the cursor is, earlier on the row, across cells
// that are wrong anyway (a later pass draws them): one repeat instead of a
// cursor move. Writes it and returns true where that is shorter.
bool Renderer::WriteAcross(int r, int c, int end, const Cell& look, const ScreenBuffer& screen, std::string& body) {
    if (row_ != r || column_ < 1 || column_ >= c) return false;
    const int base = (r - 1) * kScreenColumns;
    for (int j = column_; j < c; ++j) {
        if (looks_[base + j - 1] == shown_[base + j - 1]) return false;
    }
    char bytes[4];
    const int glyph = EncodeGlyph(look.character, caps_.encoding, bytes);
    auto cost = [&](int cells) {  // of writing `cells` of the glyph, repeated where shorter
        const int more = cells - 1;
        const int repeat = more == 0 ? 0 : 3 + (more > 1 ? Digits(more) : 0);
        return glyph + std::min(more * glyph, repeat);
    };
    probe_.clear();
    const int row = row_, column = column_;
    MoveTo(r, c, screen, probe_);
    row_ = row;
    column_ = column;
    if (cost(end - column) >= static_cast<int>(probe_.size()) + cost(end - c)) return false;
    SetAttribute(look.attribute, false, body);
    const int from = column_;
    const int more = end - from - 1;
    PutGlyph(look, body);
    if (3 + (more > 1 ? Digits(more) : 0) < more * glyph) {
        AppendCsi(more, 'b', body);
    } else {
        for (int j = 0; j < more; ++j) body.append(bytes, static_cast<std::size_t>(glyph));
    }
    for (int j = from; j < end; ++j) shown_[base + j - 1] = look;
    AfterWrite(end - 1);
    return true;
}

void Renderer::PlaceCursor(const ScreenBuffer& screen, const console::CursorState& cursor, std::string& body) {
    const int rows = VisibleRows();
    if (cursor.visible) MoveTo(cursor.row < rows ? cursor.row : rows, cursor.column, screen, body);
}

Renderer::TerminalState Renderer::State() const {
    return TerminalState{shown_, attribute_, row_, column_, reversed_};
}

void Renderer::SetState(const TerminalState& state) {
    shown_ = state.shown;
    attribute_ = state.attribute;
    row_ = state.row;
    column_ = state.column;
    reversed_ = state.reversed;
}

// A frame may take fewer bytes drawn another way than in one sweep in row
// order, and each way is drawn in full, the cursor placed, and the shortest
// kept. Where much of the screen changes (`erases`): everything from its
// first changed cell on erased first (ED), or the whole screen cleared to
// black (as a repaint clears it). Where glyphs of more than one colour
// change: the glyphs of the most common colour in a pass of their own, then
// the rest; or of the two most common, each in a pass, then the rest; and so
// on up to eight colours (of up to three, in every order): so that each
// colour is named about once.
void Renderer::DrawShortest(const ScreenBuffer& screen, const console::CursorState& cursor, bool erases,
                            std::string& body) {
    // The first cell that changes, how many blanks that must change each
    // background has, and how many glyphs each colour.
    int first = -1;
    std::array<int, 16> blanks{};
    std::array<int, 256> glyphs{};
    int colours = 0;
    for (int r = 1; r <= VisibleRows(); ++r) {
        const int base = (r - 1) * kScreenColumns;
        if (raw_valid_ && (changed_ >> (r - 1) & 1) == 0) continue;
        for (int i = base; i < base + kScreenColumns; ++i) {
            const Cell look = Look(screen[i]);
            looks_[i] = look;
            if (look == shown_[i]) continue;
            if (first < 0) first = i;
            if (look.character == ' ') {
                ++blanks[static_cast<std::size_t>(BackgroundOf(look.attribute))];
            } else if (glyphs[look.attribute]++ == 0) {
                ++colours;
            }
        }
    }
    if (first < 0 || (!erases && colours < 2)) {
        DrawCells(screen, VisibleRows() + 1, body);
        PlaceCursor(screen, cursor, body);
        return;
    }
    if (erases) {
        // After an erase the rows that did not change are drawn too.
        for (int r = 1; r <= VisibleRows(); ++r) {
            const int base = (r - 1) * kScreenColumns;
            if (!raw_valid_ || (changed_ >> (r - 1) & 1) != 0) continue;  // read above
            for (int i = base; i < base + kScreenColumns; ++i) looks_[i] = Look(screen[i]);
        }
    }

    const std::size_t start = body.size();
    const TerminalState before = State();
    DrawCells(screen, VisibleRows() + 1, body);
    PlaceCursor(screen, cursor, body);
    std::size_t best = body.size() - start;
    TerminalState after = State();
    auto keep_shorter = [&] {
        PlaceCursor(screen, cursor, trial_);
        if (trial_.size() < best) {
            best = trial_.size();
            body.resize(start);
            body += trial_;
            after = State();
        }
        SetState(before);
        trial_.clear();
    };
    SetState(before);
    trial_.clear();

    // The colours of the glyphs that change, the most common first (eight at most).
    std::array<int, kPassColours> common{};
    int passes = 0;
    for (; passes < kPassColours && passes < colours && colours >= 2; ++passes) {
        const auto most = std::max_element(glyphs.begin(), glyphs.end());
        common[static_cast<std::size_t>(passes)] = static_cast<int>(most - glyphs.begin());
        *most = 0;
    }
    // After `erase`, the frame in one sweep, and in passes: the glyphs of
    // the most common colour first, then the rest; of the two most common,
    // each in a pass of its own, then the rest; and so on.
    auto in_passes = [&](const auto& erase, int compare_from, bool one_sweep) {
        if (one_sweep) {
            erase();
            DrawCells(screen, compare_from, trial_);
            keep_shorter();
        }
        if (passes == 0) return;
        // Of a few colours, the passes go in every order; of more, the most
        // common first.
        std::array<int, kPassColours> order = common;
        if (passes <= kEveryOrderColours) {
            // The first order of all (a few, sorted by insertion).
            for (int i = 1; i < passes; ++i) {
                for (int j = i; j > 0 && order[static_cast<std::size_t>(j - 1)] > order[static_cast<std::size_t>(j)]; --j)
                    std::swap(order[static_cast<std::size_t>(j - 1)], order[static_cast<std::size_t>(j)]);
            }
        }
        do {
            erase();
            for (int k = 0; k < passes; ++k) {
                DrawCells(screen, compare_from, trial_, order[static_cast<std::size_t>(k)]);
                const TerminalState drawn = State();
                pass_bytes_ = trial_;
                DrawCells(screen, compare_from, trial_);
                keep_shorter();
                SetState(drawn);
                trial_ = pass_bytes_;
            }
            SetState(before);
            trial_.clear();
        } while (passes <= kEveryOrderColours && std::next_permutation(order.begin(), order.begin() + passes));
    };
    // Each way without reverse video, then (where the terminal has it) with
    // it wherever it names fewer colours; a way that only ties keeps the first.
    auto ways = [&] {
        if (erases) {
            const int background = static_cast<int>(std::max_element(blanks.begin(), blanks.end()) - blanks.begin());
            if (caps_.erase_below && blanks[static_cast<std::size_t>(background)] > 0) {
                const int row = first / kScreenColumns + 1;
                in_passes(
                    [&] {
                        MoveTo(row, first % kScreenColumns + 1, screen, trial_);
                        const Cell blank = Look(Cell{' ', Compose(kBlack, background, false)});
                        SetAttribute(blank.attribute, true, trial_, true);
                        trial_ += "\x1b[J";
                        std::fill(shown_.begin() + first, shown_.end(), blank);
                    },
                    row, true);
            }
            in_passes([&] { ClearToBlack(trial_); }, 1, true);
        }
        if (passes == 0) return;
        in_passes([] {}, VisibleRows() + 1, false);
    };
    ways();
    if (caps_.reverse && colours >= 2) {
        use_reverse_ = true;
        DrawCells(screen, VisibleRows() + 1, trial_);
        keep_shorter();
        ways();
        use_reverse_ = false;
    }
    SetState(after);
}

void Renderer::ReadRows(const ScreenBuffer& from, std::uint32_t rows, std::vector<Cell>& into) const {
    for (int r = 1; r <= kScreenRows; ++r) {
        if ((rows >> (r - 1) & 1) == 0) continue;
        const auto row = from.begin() + (r - 1) * kScreenColumns;
        into.insert(into.end(), row, row + kScreenColumns);
    }
}

[[gnu::hot]] void Renderer::WriteRows(const Cell* from, std::uint32_t rows, ScreenBuffer& into) const {
    const Cell* at = from;
    for (int r = 1; r <= kScreenRows; ++r) {
        if ((rows >> (r - 1) & 1) == 0) continue;
        std::copy(at, at + kScreenColumns, into.begin() + (r - 1) * kScreenColumns);
        at += kScreenColumns;
    }
}

[[gnu::hot]] std::uint64_t Renderer::FrameKey(const ScreenBuffer& screen, const console::CursorState& cursor,
                                 std::uint32_t changed, std::uint32_t read) const {
    std::uint64_t key = 0xcbf29ce484222325u;
    const auto mix = [&key](std::uint64_t value) {
        key ^= value;
        key *= 0x100000001b3u;
        key ^= key >> 29;
    };
    mix(std::uint64_t{changed} << 32 | read);
    mix(static_cast<std::uint64_t>(static_cast<std::uint32_t>(attribute_)) << 32 |
        static_cast<std::uint32_t>(row_ << 16 | column_));
    mix(static_cast<std::uint64_t>(static_cast<std::uint32_t>(cursor_visible_)) << 32 | (reversed_ ? 1u : 0u));
    mix(static_cast<std::uint64_t>(cursor.row << 16 | cursor.column) << 1 | (cursor.visible ? 1u : 0u));
    static_assert(kScreenColumns * sizeof(Cell) % sizeof(std::uint64_t) == 0);
    for (int r = 1; r <= kScreenRows; ++r) {
        if ((read >> (r - 1) & 1) == 0) continue;
        const auto* row = reinterpret_cast<const unsigned char*>(&screen[(r - 1) * kScreenColumns]);
        for (std::size_t at = 0; at < kScreenColumns * sizeof(Cell); at += sizeof(std::uint64_t)) {
            std::uint64_t word;
            std::memcpy(&word, row + at, sizeof word);
            mix(word);
        }
    }
    return key;
}

[[gnu::hot]] Renderer::CachedFrame* Renderer::FindCached(const ScreenBuffer& screen, const console::CursorState& cursor,
                                            std::uint32_t changed, std::uint32_t read, std::uint64_t key) {
    // The frame's cells from `at` on are the read rows of `buffer`.
    auto rows_equal = [&](const ScreenBuffer& buffer, const Cell* at) {
        for (int r = 1; r <= kScreenRows; ++r) {
            if ((read >> (r - 1) & 1) == 0) continue;
            if (std::memcmp(&buffer[(r - 1) * kScreenColumns], at, kScreenColumns * sizeof(Cell)) != 0) return false;
            at += kScreenColumns;
        }
        return true;
    };
    for (std::size_t i = 0; i < cache_.size(); ++i) {
        if (cache_keys_[i] != key) continue;
        CachedFrame& frame = cache_[i];
        if (frame.changed != changed || frame.read != read || frame.attribute != attribute_ || frame.row != row_ ||
            frame.column != column_ || frame.cursor_visible != cursor_visible_ || frame.reversed != reversed_ ||
            frame.cursor.visible != cursor.visible || frame.cursor.row != cursor.row ||
            frame.cursor.column != cursor.column) {
            continue;
        }
        const std::size_t run = frame.cells.size() / 3;
        if (rows_equal(shown_, frame.cells.data()) && rows_equal(screen, frame.cells.data() + run)) return &frame;
    }
    return nullptr;
}

[[gnu::hot]] void Renderer::Render(const ScreenBuffer& screen, const console::CursorState& cursor, int bells,
                      std::string& out, std::uint32_t rows_written) {
    const int rows = VisibleRows();
    int changed_rows = 0;
    std::uint32_t changed = 0;
    for (int r = 1; r <= rows && raw_valid_; ++r) {
        // A row nobody wrote is the last frame's: its cells stay unread.
        if ((rows_written >> (r - 1) & 1) == 0) continue;
        const int base = (r - 1) * kScreenColumns;
        if (std::memcmp(&screen[base], &raw_[base], kScreenColumns * sizeof(Cell)) != 0) {
            ++changed_rows;
            changed |= 1u << (r - 1);
        }
    }

    changed_ = changed;

    // A frame of a few rows from a known terminal may have been built before.
    const bool cacheable = keep_frames_ && valid_ && raw_valid_ && bells == 0 && changed_rows < kEraseTrialRows;
    std::uint32_t read = changed;
    const int cursor_row = cursor.row < rows ? cursor.row : rows;
    if (cursor.visible && cursor_row >= 1) read |= 1u << (cursor_row - 1);
    ++frames_;
    const std::uint64_t key = cacheable ? FrameKey(screen, cursor, changed, read) : 0;
    if (cacheable) {
        if (CachedFrame* frame = FindCached(screen, cursor, changed, read, key)) {
            out += frame->bytes;
            const std::size_t run = frame->cells.size() / 3;
            WriteRows(frame->cells.data() + run, read, raw_);
            WriteRows(frame->cells.data() + 2 * run, read, shown_);
            attribute_ = frame->attribute_after;
            reversed_ = frame->reversed_after;
            row_ = frame->row_after;
            column_ = frame->column_after;
            cursor_visible_ = frame->cursor_visible_after;
            frame->used = frames_;
            return;
        }
    }
    CachedFrame made;
    if (cacheable) {
        made.changed = changed;
        made.read = read;
        made.attribute = attribute_;
        made.reversed = reversed_;
        made.row = row_;
        made.column = column_;
        made.cursor_visible = cursor_visible_;
        made.cursor = cursor;
        ReadRows(shown_, read, made.cells);
    }
    const std::size_t out_start = out.size();

    std::string& body = frame_;
    body.clear();
    for (int i = 0; i < bells && i < 3; ++i) body += '\a';
    const bool repaint = !valid_;
    if (repaint) Repaint(body, CommonForegroundOnBlack(screen));

    // Erasing pays only where many rows change; our own screen fills the
    // terminal, so an erase clears nothing of the terminal's beyond it.
    DrawShortest(screen, cursor,
                 !repaint && changed_rows >= kEraseTrialRows && columns_ == kScreenColumns && rows_ <= kScreenRows,
                 body);

    raw_ = screen;
    raw_valid_ = true;

    if (cursor_visible_ != int(cursor.visible)) {
        if (cursor.visible) {
            if (caps_.cursor_visibility) body += "\x1b[?25h";
            if (caps_.cursor_shape) body += "\x1b[3 q";  // a blinking underline, as on the PC
        } else if (caps_.cursor_visibility) {
            body += "\x1b[?25l";
        }
        cursor_visible_ = cursor.visible;
    }

    if (caps_.synchronized_output && body.size() > kSyncThreshold) {
        out += "\x1b[?2026h";
        out += body;
        out += "\x1b[?2026l";
    } else {
        out += body;
    }

    if (cacheable) {
        ReadRows(raw_, read, made.cells);
        ReadRows(shown_, read, made.cells);
        made.attribute_after = attribute_;
        made.reversed_after = reversed_;
        made.row_after = row_;
        made.column_after = column_;
        made.cursor_visible_after = cursor_visible_;
        made.bytes.assign(out, out_start, std::string::npos);
        made.used = frames_;
        if (cache_.size() < kCachedFrames) {
            cache_keys_[cache_.size()] = key;
            cache_.push_back(std::move(made));
        } else {
            // The frame used least lately makes room.
            const auto least = std::min_element(cache_.begin(), cache_.end(),
                                                [](const CachedFrame& a, const CachedFrame& b) { return a.used < b.used; });
            cache_keys_[static_cast<std::size_t>(least - cache_.begin())] = key;
            *least = std::move(made);
        }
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
    reversed_ = false;
    for (int r = 1; r <= rows; ++r) {
        const int end = row_end(r);
        for (int c = 1; c <= end; ++c) {
            const Cell& cell = screen[(r - 1) * kScreenColumns + c - 1];
            SetAttribute(Showable(cell.attribute), IsBlank(cell.character), out);
            PutGlyph(cell, out);
        }
        if (attribute_ >= 0) out += "\x1b[0m";
        attribute_ = -1;
        reversed_ = false;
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
            if (!IsBlank(screen[(r - 1) * kScreenColumns + c - 1].character) ||
                BackgroundOf(Showable(screen[(r - 1) * kScreenColumns + c - 1].attribute)) != kBlack) {
                last = r;
            }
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
    if (caps_.cursor_visibility) out += "\x1b[?25h";
    if (caps_.cursor_shape) out += "\x1b[0 q";
    if (caps_.immediate_wrap) out += "\x1b[?7h";
    attribute_ = -1;
    reversed_ = false;
    row_ = column_ = 0;
}

void Renderer::RenderSizeNotice(std::string& out) {
    out += "\x1b[0m\x1b[H\x1b[2J";
    if (caps_.cursor_visibility) out += "\x1b[?25l";
    out += SizeNotice(columns_, rows_);
    Invalidate();
}

}  // namespace appgen
