// The row-order lower bound: a shortest-path search over the cells of the
// screen in row order (see lower_bound.h for the model).
#include "lower_bound.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <queue>
#include <unordered_map>
#include <vector>

#include "core/cp437.h"

namespace bench {
namespace {

constexpr int kRows = appgen::kScreenRows;
constexpr int kColumns = appgen::kScreenColumns;
constexpr int kCells = appgen::kScreenCells;

// Colours of the pen: PC colours, and the terminal's own.
constexpr int kDefaultFg = 16;
constexpr int kDefaultBg = 8;
constexpr int kPens = 17 * 9 * 2 * 2;
constexpr int kNoErase = 15;

// PC colour number to ANSI colour number.
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The standard xterm palette: the 16 basic colours as xterm ships them
// (its color0-color15 defaults), then the 6x6x6 cube and the grey ramp it
// computes. All 256 are taken as fixed here: the palette row asks what a
// 24-bit terminal with this palette shows. Of them only black (0 and 16) and
// white (15 and 231) are exactly VGA colours; a terminal whose colour scheme
// sets its own basic colours, or a program that sets any entry (OSC 4), would
// show something else, which is why the program itself names RGB.
std::uint32_t XtermPalette(int index) {
    static constexpr std::uint32_t kBasic[16] = {0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD,
                                                 0x00CDCD, 0xE5E5E5, 0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00,
                                                 0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    if (index < 16) return kBasic[index];
    if (index >= 232) {
        const std::uint32_t v = static_cast<std::uint32_t>(8 + 10 * (index - 232));
        return v << 16 | v << 8 | v;
    }
    auto level = [](int n) { return static_cast<std::uint32_t>(n == 0 ? 0 : 55 + 40 * n); };
    const int i = index - 16;
    return level(i / 36) << 16 | level(i / 6 % 6) << 8 | level(i % 6);
}

// The shortest SGR parameters that name exactly `rgb` by the palette: a basic
// colour (30-37, 90-97; 40-47, 100-107) or an index (38;5;n, 48;5;n); empty
// if no entry is that colour.
std::string PaletteName(bool background, std::uint32_t rgb) {
    std::string best;
    for (int index = 0; index < 256; ++index) {
        if (XtermPalette(index) != rgb) continue;
        std::string s;
        if (index < 16) {
            s = std::to_string((index < 8 ? (background ? 40 : 30) : (background ? 100 : 90)) + index % 8);
        } else {
            s = (background ? "48;5;" : "38;5;") + std::to_string(index);
        }
        if (best.empty() || s.size() < best.size()) best = s;
    }
    return best;
}

// A pen in reverse video (SGR 7) shows its background colour in the glyph
// and its foreground colour behind it; it is used to write only (an erase in
// reverse video fills with different colours on different terminals).
struct Pen {
    int fg = kDefaultFg, bg = kDefaultBg;
    bool blink = false;
    bool reverse = false;
    int Index() const { return ((fg * 9 + bg) * 2 + (blink ? 1 : 0)) * 2 + (reverse ? 1 : 0); }
    static Pen Of(int index) {
        return Pen{index / 36, index / 4 % 9, (index >> 1 & 1) != 0, (index & 1) != 0};
    }
};

// What a cell looks like: a blank shows only its background.
struct Look {
    bool blank = true;
    std::uint8_t character = ' ';
    int fg = 0, bg = kDefaultBg;
    bool blink = false;
    bool operator==(const Look& o) const {
        if (blank || o.blank) return blank == o.blank && bg == o.bg;
        return character == o.character && fg == o.fg && bg == o.bg && blink == o.blink;
    }
};

// What writing `character` with pen p shows (a reversed pen's colours are
// PC colours only where its foreground is one of the eight of a background
// and its background not the terminal's own).
Look Written(const Pen& p, std::uint8_t character) {
    const int fg = p.reverse ? p.bg : p.fg, bg = p.reverse ? p.fg : p.bg;
    if (character == ' ') return Look{true, ' ', 0, bg, false};
    return Look{false, character, fg, bg, p.blink};
}

Look LookOf(const appgen::Cell& cell) {
    Look l;
    const std::uint8_t c = cell.character;
    l.blank = c == ' ' || c == 0 || c == 255;
    l.character = l.blank ? ' ' : c;
    l.fg = cell.attribute & 15;
    l.bg = (cell.attribute >> 4) & 7;
    l.blink = (cell.attribute & 0x80) != 0;
    return l;
}

void Number(int n, std::string& out) { out += std::to_string(n); }

// CSI n <final> with n left out where it is 1.
std::string Csi(int n, char final) {
    std::string s = "\x1b[";
    if (n != 1) Number(n, s);
    s += final;
    return s;
}

void KeepShorter(std::string& best, std::string&& s) {
    if (s.size() < best.size()) best = std::move(s);
}

int NextTab(int column) {  // HT from `column`: the next stop of every 8, or the margin
    const int next = (column - 1) / 8 * 8 + 9;
    return next > kColumns ? kColumns : next;
}
int PreviousTab(int column) {  // CBT: the stop before, or the first column
    return column <= 1 ? 1 : (column - 2) / 8 * 8 + 1;
}

// Cursor moves, built once: the shortest way for each pair of places.
struct Moves {
    std::string relative[kColumns + 1][kColumns + 1];  // along a row, without CR or HPA
    std::string row_move[kColumns + 1][kColumns + 1];  // along a row, any way
    std::string absolute[kColumns + 1];                // to a column from anywhere on the row
    std::string vertical[kRows + 1][kRows + 1];
    std::string cup[kRows + 1][kColumns + 1];

    Moves() {
        for (int c = 1; c <= kColumns; ++c) {
            for (int to = 1; to <= kColumns; ++to) {
                std::string best(64, '?');
                if (c == to) best.clear();
                // Tabs forward (t of them) or back (CBT t), then a finer move.
                for (int t = -10; t <= 10; ++t) {
                    std::string s;
                    int x = c;
                    if (t > 0) {
                        for (int k = 0; k < t; ++k) x = NextTab(x);
                        s.append(static_cast<std::size_t>(t), '\t');
                    } else if (t < 0) {
                        for (int k = 0; k < -t; ++k) x = PreviousTab(x);
                        s += Csi(-t, 'Z');
                    }
                    if (to > x) {
                        s += Csi(to - x, 'C');
                    } else if (to < x) {
                        std::string back = Csi(x - to, 'D');
                        if (x - to < static_cast<int>(back.size()))
                            back.assign(static_cast<std::size_t>(x - to), '\b');
                        s += back;
                    }
                    KeepShorter(best, std::move(s));
                }
                relative[c][to] = best;
            }
        }
        for (int to = 1; to <= kColumns; ++to) {
            std::string best = Csi(to, 'G');
            std::string cr = "\r";
            cr += relative[1][to];
            KeepShorter(best, std::move(cr));
            absolute[to] = best;
            for (int c = 1; c <= kColumns; ++c) {
                std::string b = relative[c][to];
                KeepShorter(b, std::string(absolute[to]));
                row_move[c][to] = b;
            }
        }
        for (int r = 1; r <= kRows; ++r) {
            for (int to = 1; to <= kRows; ++to) {
                std::string best = Csi(to, 'd');
                if (to == r) best.clear();
                if (to > r) {
                    KeepShorter(best, Csi(to - r, 'B'));
                    KeepShorter(best, std::string(static_cast<std::size_t>(to - r), '\n'));
                }
                if (to < r) {
                    KeepShorter(best, Csi(r - to, 'A'));
                    std::string ri;
                    for (int k = to; k < r; ++k) ri += "\x1bM";
                    KeepShorter(best, std::move(ri));
                }
                vertical[r][to] = best;
            }
        }
        for (int r = 1; r <= kRows; ++r) {
            for (int c = 1; c <= kColumns; ++c) {
                std::string s = "\x1b[";
                if (r != 1) Number(r, s);
                if (c != 1) {
                    s += ';';
                    Number(c, s);
                }
                s += 'H';
                cup[r][c] = s;
            }
        }
    }
};

const Moves& MoveTable() {
    static const Moves m;
    return m;
}

struct Cursor {
    int row = 1, column = 1;
    bool pending = false;  // after a write in the last column: the terminal waits to wrap
    bool uncertain = false;  // in the last column, perhaps waiting to wrap
};

// The shortest move from `from` to cell `to`; a write may go on through a pending wrap.
std::string Move(const Cursor& from, int to, bool for_write) {
    const Moves& m = MoveTable();
    const int r = to / kColumns + 1, c = to % kColumns + 1;
    std::string best = m.cup[r][c];
    if (from.pending || from.uncertain) {
        if (from.pending && for_write && r == from.row + 1 && c == 1) return "";
        KeepShorter(best, m.absolute[c] + m.vertical[from.row][r]);
    } else {
        if (from.row == r && from.column == c) return "";
        KeepShorter(best, m.row_move[from.column][c] + m.vertical[from.row][r]);
    }
    return best;
}

// Where the cursor is at a point of the search: at its cell; waiting to wrap
// after the row before; where the frame started; or in the last column after
// a REP, where terminals differ on whether it waits to wrap (xterm does not,
// libvterm does), so that only moves that name the column are safe from there.
enum class Kind : std::uint8_t { kAt, kPending, kStart, kUncertain };

// A point of the search: every cell before `i` looks right.
struct State {
    Pen pen;
    Kind kind = Kind::kAt;
    int erase_bg = kNoErase;  // cells from i on were erased to this background (ED), if set
    int row_end = 0;          // and cells [i, row_end) to row_bg (ECH, EL) after that
    int row_bg = 0;
    std::uint32_t Key() const {
        return static_cast<std::uint32_t>(pen.Index()) | static_cast<std::uint32_t>(kind) << 10 |
               static_cast<std::uint32_t>(erase_bg) << 12 |
               static_cast<std::uint32_t>(row_end) << 16 | static_cast<std::uint32_t>(row_bg) << 28;
    }
    std::uint32_t GroupKey() const { return Key() >> 10; }
};

enum class Op : std::uint8_t { kWrite, kEch, kEl, kEd, kEdAll };

struct Step {  // how a node was reached from its parent
    Op op = Op::kWrite;
    int at = 0;     // the cell the cursor moved to
    int count = 0;  // REP count after the write, or cells erased by ECH
    Pen pen;        // the pen set before it
    std::uint8_t character = ' ';  // the glyph written
};

struct Node {
    int cost;
    int parent;
    int i;
    State state;
    Step step;
};

}  // namespace

struct LowerBound::Impl {
    appgen::ColourMode mode;
    bool rep;
    bool palette;
    std::string fg_part[16], bg_part[8];
    std::string glyph[256];
    std::vector<std::int16_t> sgr_cost;

    // The terminal as the last frame left it.
    std::array<Look, kCells> shown{};
    Pen pen;
    Cursor cursor;
    bool cursor_visible = true;

    struct Saved {
        std::array<Look, kCells> shown;
        Pen pen;
        Cursor cursor;
        bool cursor_visible;
    };
    Saved Save() const { return Saved{shown, pen, cursor, cursor_visible}; }
    void Restore(const Saved& v) {
        shown = v.shown;
        pen = v.pen;
        cursor = v.cursor;
        cursor_visible = v.cursor_visible;
    }

    // The frame being searched, and the cells that must look right at the
    // end of this sweep (all of them, but in a first sweep).
    std::array<Look, kCells> want{};
    std::array<bool, kCells> care{};
    std::vector<Node> nodes;

    Impl(appgen::ColourMode m, bool r, bool p) : mode(m), rep(r), palette(p), sgr_cost(kPens * kPens, -1) {
        for (int c = 0; c < 16; ++c) {
            fg_part[c] = Colour(false, c);
            if (c < 8) bg_part[c] = Colour(true, c);
        }
        for (int ch = 0; ch < 256; ++ch) {
            if (ch == 0 || ch == ' ' || ch == 255) {
                glyph[ch].assign(1, ' ');
            } else {
                char bytes[4];
                glyph[ch].assign(bytes, static_cast<std::size_t>(appgen::EncodeUtf8(
                                            appgen::Cp437ToUnicode(static_cast<std::uint8_t>(ch)),
                                            bytes)));
            }
        }
    }

    std::string Colour(bool background, int c) const {
        std::string s;
        switch (mode) {
            case appgen::ColourMode::kMonochrome:  // not a tier of the bench: measured as 16 colours
            case appgen::ColourMode::kAnsi16:
                if (background) {
                    Number(40 + kAnsi[c & 7], s);
                } else {
                    Number((c < 8 ? 30 : 90) + kAnsi[c & 7], s);
                }
                break;
            case appgen::ColourMode::kIndexed256:
                s = background ? "48;5;" : "38;5;";
                Number(appgen::NearestIndexedColour(c), s);
                break;
            case appgen::ColourMode::kTrueColour: {
                const std::uint32_t rgb = appgen::VgaColour(c);
                s = background ? "48;2;" : "38;2;";
                Number(static_cast<int>(rgb >> 16), s);
                s += ';';
                Number(static_cast<int>((rgb >> 8) & 255), s);
                s += ';';
                Number(static_cast<int>(rgb & 255), s);
                if (palette) {
                    std::string named = PaletteName(background, rgb);
                    if (!named.empty() && named.size() < s.size()) s = std::move(named);
                }
                break;
            }
        }
        return s;
    }

    // The shortest SGR from pen a to pen b: naming what differs, or a reset
    // (an empty first parameter) and what is not the terminal's own.
    std::string Sgr(const Pen& a, const Pen& b) const {
        if (a.Index() == b.Index()) return "";
        std::vector<std::string> parts;
        if (a.reverse != b.reverse) parts.push_back(b.reverse ? "7" : "27");
        if (a.blink != b.blink) parts.push_back(b.blink ? "5" : "25");
        if (a.fg != b.fg) parts.push_back(b.fg == kDefaultFg ? "39" : fg_part[b.fg]);
        if (a.bg != b.bg) parts.push_back(b.bg == kDefaultBg ? "49" : bg_part[b.bg]);
        std::string best = "\x1b[";
        for (std::size_t k = 0; k < parts.size(); ++k) {
            if (k) best += ';';
            best += parts[k];
        }
        best += 'm';
        std::string reset = "\x1b[";
        if (b.reverse) reset += ";7";
        if (b.blink) reset += ";5";
        if (b.fg != kDefaultFg) reset += ";" + fg_part[b.fg];
        if (b.bg != kDefaultBg) reset += ";" + bg_part[b.bg];
        reset += 'm';
        KeepShorter(best, std::move(reset));
        return best;
    }
    int SgrCost(const Pen& a, const Pen& b) {
        std::int16_t& c = sgr_cost[static_cast<std::size_t>(a.Index() * kPens + b.Index())];
        if (c < 0) c = static_cast<std::int16_t>(Sgr(a, b).size());
        return c;
    }

    Cursor CursorOf(const Node& n) const {
        switch (n.state.kind) {
            case Kind::kStart:
                return cursor;
            case Kind::kPending:
                return Cursor{n.i / kColumns, kColumns, true};
            case Kind::kUncertain:
                return Cursor{n.i / kColumns + 1, kColumns, false, true};
            case Kind::kAt:
                break;
        }
        return Cursor{n.i / kColumns + 1, n.i % kColumns + 1, false};
    }

    // What cell k looks like now, at a point of the search.
    Look Now(const State& s, int k) const {
        if (k < s.row_end) return Look{true, ' ', 0, s.row_bg, false};
        if (s.erase_bg != kNoErase) return Look{true, ' ', 0, s.erase_bg, false};
        return shown[static_cast<std::size_t>(k)];
    }
    int FirstWrong(const State& s, int i) const {
        while (i < kCells && Right(s, i)) ++i;
        return i;
    }
    bool Right(const State& s, int k) const {
        return !care[static_cast<std::size_t>(k)] || Now(s, k) == want[static_cast<std::size_t>(k)];
    }

    // Pens to write a blank (or erase) with background `bg` at cell `at`:
    // the rest kept, or made what the next glyphs after it need, or reset.
    std::vector<Pen> BlankPens(const Pen& from, int bg, int at) const {
        std::vector<Pen> pens;
        auto add = [&](Pen p) {
            for (const Pen& q : pens) {
                if (q.Index() == p.Index()) return;
            }
            pens.push_back(p);
        };
        add(Pen{from.fg, bg, from.blink});
        add(Pen{kDefaultFg, bg, false});
        int found = 0;
        for (int k = at + 1; k < kCells && k < at + 3 * kColumns && found < 2; ++k) {
            const Look& l = want[static_cast<std::size_t>(k)];
            if (l.blank || !care[static_cast<std::size_t>(k)]) continue;
            const std::size_t before = pens.size();
            add(Pen{l.fg, bg, l.blink});
            add(Pen{l.fg, bg, from.blink});
            add(Pen{from.fg, bg, l.blink});
            if (pens.size() != before) ++found;
        }
        return pens;
    }

    // One sweep in row order over the cells in `care`; the cursor is put
    // where the state has it at the end only when `finish`.
    std::string Solve(const ScreenState& state, bool finish);
    void CareFor(const ScreenState& state, int family, bool keep_right);
    // The search's parts and state.
    void Reach(int parent, int i, const State& s, const Step& step, int cost);
    void Expand(int index, int i, const ScreenState& target);
    std::vector<int> Places(int i, int wrong, bool walk) const;
    int RunStart(int wrong) const;
    void Writes(int index, const Node& node, int j, int wrong);
    void Erases(int index, const Node& node, int i, int j);
    std::vector<std::unordered_map<std::uint32_t, int>> at;  // the nodes of each cell, by state
    using Item = std::pair<int, int>;                          // cost, node
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
    int round = -1;  // the cell whose nodes are being expanded
    int best = -1, best_cost = 1 << 30;
    std::string Emit(int last, const ScreenState& state);
    std::string Finish(const Node& n, const ScreenState& state) const;
    bool finishing = true;
};

// What ends the frame from node n: the cursor where the state has it, shown or hidden.
std::string LowerBound::Impl::Finish(const Node& n, const ScreenState& state) const {
    std::string s;
    if (!finishing) return s;
    if (state.cursor_visible) {
        const Cursor from = CursorOf(n);
        const bool there = from.pending && from.row == state.cursor_row &&
                           state.cursor_column == kColumns;
        if (!there) {
            s += Move(from, (state.cursor_row - 1) * kColumns + state.cursor_column - 1, false);
        }
        if (!cursor_visible) s += "\x1b[?25h";
    } else if (cursor_visible) {
        s += "\x1b[?25l";
    }
    return s;
}

// Reaches cell i in state s from node `parent` by `step` at `cost`, keeping
// the cheapest node of each state at each cell.
void LowerBound::Impl::Reach(int parent, int i, const State& s, const Step& step, int cost) {
    State t = s;
    if (t.row_end <= i) t.row_end = 0, t.row_bg = 0;
    auto& map = at[static_cast<std::size_t>(i)];
    const auto found = map.find(t.Key());
    if (found != map.end()) {
        Node& n = nodes[static_cast<std::size_t>(found->second)];
        if (n.cost <= cost) return;
        n = Node{cost, parent, i, t, step};
        if (i == round) queue.push({cost, found->second});
        return;
    }
    nodes.push_back(Node{cost, parent, i, t, step});
    map.emplace(t.Key(), static_cast<int>(nodes.size() - 1));
    if (i == round) queue.push({cost, static_cast<int>(nodes.size() - 1)});
}

// Where the cursor may go next from cell i, the first wrong cell being `wrong`.
std::vector<int> LowerBound::Impl::Places(int i, int wrong, bool walk) const {
    const int row_start = wrong / kColumns * kColumns;
    std::vector<int> places;
    auto place = [&](int j) {
        if (j >= i && j <= wrong && std::find(places.begin(), places.end(), j) == places.end()) places.push_back(j);
    };
    for (int j = wrong - 8; j <= wrong - (walk ? 1 : 0); ++j) place(j);
    if (!walk) {
        place(i);
        place(row_start);
    }
    place(RunStart(wrong));
    return places;
}

// The first cell of the run of cells that look like `wrong` in its row.
int LowerBound::Impl::RunStart(int wrong) const {
    const int row_start = wrong / kColumns * kColumns;
    int run_start = wrong;
    while (run_start > row_start && want[static_cast<std::size_t>(run_start - 1)] == want[static_cast<std::size_t>(wrong)])
        --run_start;
    return run_start;
}

// Writes cell j from node `index` (perhaps repeated along its row), and
// passes over a cell that need not be right yet by writing its glyph.
void LowerBound::Impl::Writes(int index, const Node& node, int j, int wrong) {
    const State& s = node.state;
    const int cost = node.cost;
    const int row_end = j / kColumns * kColumns + kColumns;
    // A cell that need not be right yet may take the look of the one that must.
    const Look& w = want[static_cast<std::size_t>(care[static_cast<std::size_t>(j)] ? j : wrong)];
    const int move = static_cast<int>(Move(CursorOf(node), j, true).size());
    std::vector<Pen> pens = w.blank ? BlankPens(s.pen, w.bg, j) : std::vector<Pen>{Pen{w.fg, w.bg, w.blink}};
    // The same look in reverse video: a glyph whose colour is one of the
    // eight of a background, or a blank with reverse video kept on.
    if (!w.blank && w.fg < 8) pens.push_back(Pen{w.bg, w.fg, w.blink, true});
    if (w.blank && s.pen.reverse) pens.push_back(Pen{w.bg, s.pen.bg, s.pen.blink, true});
    int run = 0;  // cells after j that look the same
    while (j + 1 + run < row_end &&
           (want[static_cast<std::size_t>(j + 1 + run)] == w || !care[static_cast<std::size_t>(j + 1 + run)]))
        ++run;
    for (const Pen& p : pens) {
        const int base = cost + move + SgrCost(s.pen, p) + static_cast<int>(glyph[w.character].size());
        State t = s;
        t.pen = p;
        auto land = [&](int count, int extra) {
            const int next = j + 1 + count;
            t.kind = next % kColumns == 0                                  ? Kind::kPending
                     : count > 0 && next % kColumns == kColumns - 1 ? Kind::kUncertain
                                                                  : Kind::kAt;
            Reach(index, next, t, Step{Op::kWrite, j, count, p, w.character}, base + extra);
        };
        land(0, 0);
        if (!rep) continue;
        for (int count = 1; count <= run; ++count) {
            const int k = j + count;
            const bool stop = count == run || count == 9 || count == 99 || !Right(s, k);
            if (stop) land(count, static_cast<int>(Csi(count, 'b').size()));
        }
    }
    // A cell that need not be right yet may also be passed over by writing
    // its glyph in the colours there are.
    if (!care[static_cast<std::size_t>(j)]) {
        const std::uint8_t c = want[static_cast<std::size_t>(j)].character;
        const int next = j + 1;
        State t = s;
        t.kind = next % kColumns == 0 ? Kind::kPending : Kind::kAt;
        Reach(index, next, t, Step{Op::kWrite, j, 0, s.pen, c}, cost + move + static_cast<int>(glyph[c].size()));
    }
}

// Erases from cell j, node `index` being at cell i: to the end of the screen
// (or all of it, from the first cell), of the row, or of a run of blanks.
void LowerBound::Impl::Erases(int index, const Node& node, int i, int j) {
    const State& s = node.state;
    const int cost = node.cost;
    const int row_end = j / kColumns * kColumns + kColumns;
    const int move = static_cast<int>(Move(CursorOf(node), j, false).size());
    // An erase is made to clear cells that must change to a blank.
    auto clears = [&](int k, int bg) {
        const Look& l = want[static_cast<std::size_t>(k)];
        return care[static_cast<std::size_t>(k)] && l.blank && l.bg == bg && !(Now(s, k) == l);
    };
    std::vector<int> backgrounds;
    for (int k = j; k < kCells && k < row_end + kColumns && backgrounds.size() < 2; ++k) {
        const Look& l = want[static_cast<std::size_t>(k)];
        if (clears(k, l.bg) && std::find(backgrounds.begin(), backgrounds.end(), l.bg) == backgrounds.end())
            backgrounds.push_back(l.bg);
    }
    for (const int bg : backgrounds) {
        for (const Pen& p : BlankPens(s.pen, bg, j)) {
            const int base = cost + SgrCost(s.pen, p);
            State t = s;
            t.pen = p;
            t.kind = Kind::kAt;
            // To the end of the screen.
            {
                State e = t;
                e.erase_bg = bg;
                e.row_end = 0;
                Reach(index, j, e, Step{Op::kEd, j, 0, p}, base + move + 3);
                if (i == 0) {
                    State all = e;
                    all.kind = s.kind;
                    Reach(index, 0, all, Step{Op::kEdAll, j, 0, p}, base + 4);
                }
            }
            if (s.row_end > row_end) continue;
            bool useful = false;  // whether [j, k] clears a cell
            for (int k = j; k < row_end && !useful; ++k) useful = clears(k, bg);
            if (!useful) continue;
            // To the end of the row, or of a run of such blanks in it.
            {
                State e = t;
                e.row_end = row_end;
                e.row_bg = bg;
                Reach(index, j, e, Step{Op::kEl, j, 0, p}, base + move + 3);
            }
            useful = false;
            for (int k = j; k + 1 < row_end; ++k) {
                useful = useful || clears(k, bg);
                const Look& l = want[static_cast<std::size_t>(k)];
                const Look& n = want[static_cast<std::size_t>(k + 1)];
                if (!useful || !l.blank || l.bg != bg || (n.blank && n.bg == bg)) continue;
                if (s.row_end > k + 1) continue;
                State e = t;
                e.row_end = k + 1;
                e.row_bg = bg;
                Reach(index, j, e, Step{Op::kEch, j, k + 1 - j, p},
                      base + move + static_cast<int>(Csi(k + 1 - j, 'X').size()));
            }
        }
    }
}

// Expands node `index` at cell i: what can be done from it.
void LowerBound::Impl::Expand(int index, int i, const ScreenState& target) {
    const Node node = nodes[static_cast<std::size_t>(index)];
    int wrong = FirstWrong(node.state, i);
    // With every cell right, the cursor may still get to its place by
    // rewriting the cells before it.
    bool walk = false;
    if (wrong == kCells) {
        const int total = node.cost + static_cast<int>(Finish(node, target).size());
        if (total < best_cost) {
            best_cost = total;
            best = index;
        }
        const int place = (target.cursor_row - 1) * kColumns + target.cursor_column - 1;
        if (!finishing || !target.cursor_visible || place <= i || place - i > 8) return;
        wrong = place;
        walk = true;
    }
    const int run_start = RunStart(wrong);
    for (const int j : Places(i, wrong, walk)) {
        // The row's first cell and the cursor's are places for erasing
        // only, unless near.
        if (j >= wrong - 8 || j == run_start) Writes(index, node, j, wrong);
        if (!walk) Erases(index, node, i, j);
    }
}

std::string LowerBound::Impl::Solve(const ScreenState& target, bool finish) {
    finishing = finish;
    for (int k = 0; k < kCells; ++k) want[static_cast<std::size_t>(k)] = LookOf(target.cells[static_cast<std::size_t>(k)]);
    nodes.clear();
    at.assign(kCells + 1, {});
    queue = {};
    round = -1;
    best = -1;
    best_cost = 1 << 30;

    State start;
    start.pen = pen;
    start.kind = Kind::kStart;
    Reach(-1, 0, start, Step{}, 0);

    for (int i = 0; i <= kCells; ++i) {
        round = i;
        for (const auto& [key, index] : at[static_cast<std::size_t>(i)]) {
            queue.push({nodes[static_cast<std::size_t>(index)].cost, index});
        }
        // Pens already expanded here, by the rest of the state: a node that
        // such a one reaches by one more SGR at no more cost is no better.
        std::unordered_map<std::uint32_t, std::vector<std::pair<int, Pen>>> expanded;
        while (!queue.empty()) {
            const auto [cost, index] = queue.top();
            queue.pop();
            const Node& node = nodes[static_cast<std::size_t>(index)];
            if (node.cost != cost) continue;
            auto& group = expanded[node.state.GroupKey()];
            bool dominated = false;
            for (const auto& [c, p] : group) {
                if (c + SgrCost(p, node.state.pen) <= cost && p.Index() != node.state.pen.Index()) {
                    dominated = true;
                    break;
                }
            }
            if (dominated) continue;
            group.push_back({cost, node.state.pen});
            Expand(index, i, target);
        }
        // Free the maps behind us.
        std::unordered_map<std::uint32_t, int>().swap(at[static_cast<std::size_t>(i)]);
    }
    if (best < 0) return std::string();
    return Emit(best, target);
}

// The bytes of the path to node `last`, and the terminal as they leave it.
std::string LowerBound::Impl::Emit(int last, const ScreenState& target) {
    std::vector<int> path;
    for (int n = last; n >= 0; n = nodes[static_cast<std::size_t>(n)].parent) path.push_back(n);
    std::reverse(path.begin(), path.end());
    std::string out;
    for (std::size_t k = 1; k < path.size(); ++k) {
        const Node& parent = nodes[static_cast<std::size_t>(path[k - 1])];
        const Node& node = nodes[static_cast<std::size_t>(path[k])];
        const Step& step = node.step;
        const Cursor from = CursorOf(parent);
        const Pen& p = step.pen;
        const int row_end = step.at / kColumns * kColumns + kColumns;
        auto paint = [&](int begin, int end, const Look& look) {
            for (int k = begin; k < end; ++k) shown[static_cast<std::size_t>(k)] = look;
        };
        const Look blank{true, ' ', 0, p.bg, false};  // what an erase leaves (never in reverse video)
        switch (step.op) {
            case Op::kWrite: {
                out += Move(from, step.at, true);
                out += Sgr(parent.state.pen, p);
                out += glyph[step.character];
                if (step.count > 0) out += Csi(step.count, 'b');
                paint(step.at, step.at + 1 + step.count, Written(p, step.character));
                break;
            }
            case Op::kEch:
                out += Move(from, step.at, false);
                out += Sgr(parent.state.pen, p);
                out += Csi(step.count, 'X');
                paint(step.at, std::min(step.at + step.count, row_end), blank);
                break;
            case Op::kEl:
                out += Move(from, step.at, false);
                out += Sgr(parent.state.pen, p);
                out += "\x1b[K";
                paint(step.at, row_end, blank);
                break;
            case Op::kEd:
                out += Move(from, step.at, false);
                out += Sgr(parent.state.pen, p);
                out += "\x1b[J";
                paint(step.at, kCells, blank);
                break;
            case Op::kEdAll:
                out += Sgr(parent.state.pen, p);
                out += "\x1b[2J";
                paint(0, kCells, blank);
                break;
        }
    }
    const Node& end = nodes[static_cast<std::size_t>(last)];
    out += Finish(end, target);
    if (static_cast<int>(out.size()) != end.cost + static_cast<int>(Finish(end, target).size())) {
        std::fprintf(stderr, "bench: the lower bound's bytes (%zu) are not its cost (%d)\n", out.size(),
                     end.cost);
    }
    // The terminal now (its cells were followed above).
    pen = end.state.pen;
    if (!finishing) {
        cursor = CursorOf(end);
    } else if (target.cursor_visible) {
        const Cursor c = CursorOf(end);
        if (!(c.pending && c.row == target.cursor_row && target.cursor_column == kColumns)) {
            cursor = Cursor{target.cursor_row, target.cursor_column, false};
        } else {
            cursor = c;
        }
    } else {
        cursor = CursorOf(end);
    }
    if (finishing) cursor_visible = target.cursor_visible;
    return out;
}

LowerBound::LowerBound(appgen::ColourMode mode, bool rep, Order order, bool palette)
    : impl_(new Impl(mode, rep, palette && mode == appgen::ColourMode::kTrueColour)), order_(order) {}

LowerBound::~LowerBound() { delete impl_; }

void LowerBound::From(const ScreenModel& terminal) {
    Impl& m = *impl_;
    const int fg = terminal.PenForeground(), bg = terminal.PenBackground();
    m.pen = Pen{fg < 0 ? kDefaultFg : fg, bg < 0 || bg > 7 ? kDefaultBg : bg, terminal.PenBlink(),
                terminal.PenReverse()};
    m.cursor = Cursor{terminal.CursorRow(), terminal.CursorColumn(), false,
                      terminal.CursorColumn() == kColumns};
    m.cursor_visible = terminal.CursorVisible();
    // The checking terminal is put in the same state (its screen is the last state already).
    std::string set = "\x1b[0m" + m.Sgr(Pen{}, m.pen) + MoveTable().cup[m.cursor.row][m.cursor.column] +
                      (m.cursor_visible ? "\x1b[?25h" : "\x1b[?25l");
    check_.Feed(set);
}

void LowerBound::Begin(std::string_view prefix) {
    check_.Feed(prefix);
    impl_->shown.fill(Look{true, ' ', 0, kDefaultBg, false});
    impl_->pen = Pen{};
    impl_->cursor = Cursor{check_.CursorRow(), check_.CursorColumn(), false};
    impl_->cursor_visible = check_.CursorVisible();
}

namespace {

// The families of cells a first sweep or a pass may take: kind 0 the glyphs
// of one pen, 1 the glyphs of one foreground, 2 the blanks of one background.
int FamilyOf(const Look& l, int kind) {
    if (l.blank) return kind == 2 ? 2000 + l.bg : -1;
    if (kind == 0) return Pen{l.fg, l.bg, l.blink}.Index();
    if (kind == 1) return 1000 + l.fg;
    return -1;
}
int KindOf(int family) { return family >= 2000 ? 2 : family >= 1000 ? 1 : 0; }

// The families of `kinds` among the cells of `state` that `shown` does not
// show yet, the largest first, at most `most` of them.
std::vector<int> Families(const ScreenState& state, const std::array<Look, kCells>& shown,
                          std::initializer_list<int> kinds, std::size_t most) {
    std::unordered_map<int, int> count;
    for (int k = 0; k < kCells; ++k) {
        const Look l = LookOf(state.cells[static_cast<std::size_t>(k)]);
        if (l == shown[static_cast<std::size_t>(k)]) continue;
        for (const int kind : kinds) {
            const int f = FamilyOf(l, kind);
            if (f >= 0) ++count[f];
        }
    }
    std::vector<std::pair<int, int>> by_size;  // cells, family
    for (const auto& [f, n] : count) by_size.push_back({n, f});
    std::sort(by_size.rbegin(), by_size.rend());
    std::vector<int> families;
    for (const auto& [n, f] : by_size) {
        if (families.size() == most) break;
        families.push_back(f);
    }
    return families;
}

}  // namespace

// A first pass over the cells of family `f` still wrong: those cells must be
// right after it, and with `keep_right` the cells right before it too.
void LowerBound::Impl::CareFor(const ScreenState& state, int f, bool keep_right) {
    for (int k = 0; k < kCells; ++k) {
        const Look l = LookOf(state.cells[static_cast<std::size_t>(k)]);
        const bool right = l == shown[static_cast<std::size_t>(k)];
        care[static_cast<std::size_t>(k)] = right ? keep_right : FamilyOf(l, KindOf(f)) == f;
    }
}

std::string LowerBound::Draw(const ScreenState& state) {
    ++states_;
    Impl& m = *impl_;
    const Impl::Saved before = m.Save();
    m.care.fill(true);
    std::string bytes = m.Solve(state, true);
    Impl::Saved best_end = m.Save();
    if (order_ != Order::kRows) {
        std::vector<int> families = Families(state, before.shown, {0, 1, 2}, 12);
        if (families.size() < 2) families.clear();  // one sweep does as well
        for (const int f : families) {
            // The first sweep may write across every other cell, or only
            // across those that are wrong anyway.
            for (const bool keep_right : {false, true}) {
                m.Restore(before);
                m.CareFor(state, f, keep_right);
                std::string two = m.Solve(state, false);
                m.care.fill(true);
                two += m.Solve(state, true);
                if (two.size() < bytes.size()) {
                    bytes = std::move(two);
                    best_end = m.Save();
                }
            }
        }
    }
    if (order_ == Order::kAnyOrder) {
        // Pen classes one pass each in `order`: after each pass, the rest.
        std::string passes;
        auto in_order = [&](const std::vector<int>& order) {
            m.Restore(before);
            passes.clear();
            for (const int f : order) {
                m.CareFor(state, f, true);
                passes += m.Solve(state, false);
                const Impl::Saved after = m.Save();
                m.care.fill(true);
                std::string whole = passes + m.Solve(state, true);
                if (whole.size() < bytes.size()) {
                    bytes = std::move(whole);
                    best_end = m.Save();
                }
                m.Restore(after);
            }
        };
        // The largest first; of up to three classes, every order.
        std::vector<int> order = Families(state, before.shown, {0, 2}, 8);
        in_order(order);
        if (order.size() <= 3) {
            std::sort(order.begin(), order.end());
            do {
                in_order(order);
            } while (std::next_permutation(order.begin(), order.end()));
        }
        // Pen classes one pass each, chosen one after another.
        Impl::Saved from = before;   // the terminal after the passes so far
        passes.clear();              // and their bytes
        std::size_t last = std::string::npos;  // the whole frame after the last pass
        for (int pass = 0; pass < 8; ++pass) {
            const std::vector<int> classes = Families(state, from.shown, {0, 2}, 8);
            if (classes.size() < 2) break;  // the rest is one class: its sweep is the rest
            std::string chosen, whole;
            Impl::Saved chosen_end = from, whole_end = from;
            for (const int f : classes) {
                m.Restore(from);
                m.CareFor(state, f, true);
                std::string one = m.Solve(state, false);
                const Impl::Saved after = m.Save();
                m.care.fill(true);
                const std::string rest = m.Solve(state, true);
                if (whole.empty() || passes.size() + one.size() + rest.size() < whole.size()) {
                    whole = passes + one + rest;
                    whole_end = m.Save();
                    chosen = std::move(one);
                    chosen_end = after;
                }
            }
            if (whole.size() < bytes.size()) {
                bytes = whole;
                best_end = whole_end;
            }
            if (whole.size() >= last) break;  // this pass gave nothing over the last
            last = whole.size();
            passes += chosen;
            from = chosen_end;
        }
    }
    m.Restore(best_end);
    check_.Feed(bytes);
    const ScreenState shown = check_.Snapshot();
    std::string difference;
    bool ok = LookAlike(state, shown, &difference);
    if (ok) {
        const Cursor& c = impl_->cursor;
        if (check_.CursorRow() != c.row || check_.CursorColumn() != std::min(c.column, kColumns)) {
            ok = false;
            difference = "the search's cursor " + std::to_string(c.row) + "," +
                         std::to_string(c.column) + " against the terminal's " +
                         std::to_string(check_.CursorRow()) + "," +
                         std::to_string(check_.CursorColumn());
        }
    }
    if (!ok && mismatches_++ == 0)
        first_mismatch_ = "state " + std::to_string(states_) + ": " + difference;
    return bytes;
}

}  // namespace bench
