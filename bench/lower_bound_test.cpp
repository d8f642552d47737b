// The row-order limit: exact on frames whose optimum is plain (reverse video
// among them), never longer than the program's own renderer from the same
// terminal state, and always reproducing the frame when replayed; the
// any-order search finding an order of pen classes that pays; the palette
// names of 24-bit colour.
#include <gtest/gtest.h>

#include <random>

#include "core/render.h"
#include "lower_bound.h"

namespace bench {
namespace {

using appgen::ColourMode;

// GreyOnBlack also handles monochrome, but no test here runs it.
constexpr ColourMode kModes[3] = {ColourMode::kTrueColour, ColourMode::kIndexed256,
                                  ColourMode::kAnsi16};

// The cursor fields keep their ScreenState defaults, so a test that cares where the cursor ends
// sets them afterwards.
ScreenState Blank() {
    ScreenState s;
    s.cells.fill(appgen::Cell{' ', 0x07});
    return s;
}

// Rows and columns count from 1, so row 10, column 1 is cell 720. Text that passes column 80 runs
// on into the next row, which the wrap case relies on: "abc" at row 1, column 79 fills cells 78,
// 79 and 80, the last being row 2, column 1. The text must end within the screen, as nothing here
// clips it.
void Put(ScreenState& s, int row, int column, std::string_view text, std::uint8_t attribute) {
    for (std::size_t k = 0; k < text.size(); ++k) {
        s.cells[static_cast<std::size_t>((row - 1) * 80 + column - 1) + k] =
            appgen::Cell{static_cast<std::uint8_t>(text[k]), attribute};
    }
}

// The SGR for light grey on black, as the program sends it in `mode`.
std::string GreyOnBlack(ColourMode mode) {
    // Each form starts with parameter 0, so nothing of the earlier pen survives into the measured
    // frame.
    switch (mode) {
        case ColourMode::kTrueColour:
            return "\x1b[0;38;2;170;170;170;48;2;0;0;0m";
        case ColourMode::kIndexed256:
            return "\x1b[0;38;5;" + std::to_string(appgen::NearestIndexedColour(7)) + ";48;5;" +
                   std::to_string(appgen::NearestIndexedColour(0)) + "m";
        case ColourMode::kMonochrome:
        case ColourMode::kAnsi16:
            break;
    }
    return "\x1b[0;37;40m";
}

// A limit and the terminal it draws on, both showing `start`, with the
// cursor at (row, column) and the pen light grey on black.
struct Fixture {
    LowerBound limit;
    ScreenModel terminal;
    // The start screen comes from the limit's own bytes, so both agree on the cells. The pen and
    // cursor sequence then goes to the terminal alone, which leaves the limit's idea of them stale
    // until Draw calls From.
    Fixture(ColourMode mode, bool rep, const ScreenState& start, int row, int column)
        : limit(mode, rep) {
        limit.Begin("");
        terminal.Feed(limit.Draw(start));
        terminal.Feed(GreyOnBlack(mode) + "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H");
    }
    // From has to come before the limit's Draw, or the search would start from the wrong pen and
    // cursor. Feeding the answer back keeps the terminal ready for another call.
    std::string Draw(const ScreenState& next) {
        limit.From(terminal);
        std::string bytes = limit.Draw(next);
        terminal.Feed(bytes);
        return bytes;
    }
};

TEST(LowerBound, PlainFramesCostWhatTheyMust) {
    struct Case {
        const char* what;
        int row, column;                       // the cursor before
        void (*change)(ScreenState&);          // from a screen of grey on black blanks
        int cursor_row, cursor_column;         // the cursor after
        std::size_t with_rep, without_rep;
    };
    // The counts assume the fixture's grey pen, so no case pays for an SGR. The tab is one HT from
    // column 1 to 9, and the row up is ESC M, two bytes. The run of 30 is one "x" and then
    // ESC[29b, 1 + 5 = 6 bytes, against 30 when written out.
    const Case cases[] = {
        {"nothing", 4, 7, [](ScreenState&) {}, 4, 7, 0, 0},
        {"a glyph at the cursor", 4, 7, [](ScreenState& s) { Put(s, 4, 7, "a", 0x07); }, 4, 8, 1, 1},
        {"a tab's move", 1, 1, [](ScreenState&) {}, 1, 9, 1, 1},
        {"up a row", 5, 1, [](ScreenState&) {}, 4, 1, 2, 2},
        {"through the wrap", 1, 79, [](ScreenState& s) { Put(s, 1, 79, "abc", 0x07); }, 2, 2, 3, 3},
        {"a run of 30", 3, 1,
         [](ScreenState& s) { Put(s, 3, 1, std::string(30, 'x'), 0x07); }, 3, 31, 6, 30},
    };
    for (const Case& c : cases) {
        for (const ColourMode mode : kModes) {
            for (const bool rep : {true, false}) {
                const ScreenState start = Blank();
                Fixture f(mode, rep, start, c.row, c.column);
                ScreenState next = start;
                c.change(next);
                next.cursor_row = c.cursor_row;
                next.cursor_column = c.cursor_column;
                const std::string bytes = f.Draw(next);
                // Equality catches both errors: a longer answer missed a cheaper path, and a
                // shorter one left something undone.
                EXPECT_EQ(bytes.size(), rep ? c.with_rep : c.without_rep)
                    << c.what << ", mode " << int(mode) << (rep ? " with REP" : "");
                EXPECT_EQ(f.limit.Mismatches(), 0) << c.what << ": " << f.limit.FirstMismatch();
            }
        }
    }
}

// Colours swapped (black on grey after grey on black) cost the four bytes of
// reverse video (SGR 7) in every tier, not both colours named again; the
// replay shows the swapped colours.
TEST(LowerBound, ReverseVideoSwapsTheColours) {
    for (const ColourMode mode : kModes) {
        const ScreenState start = Blank();
        Fixture f(mode, true, start, 4, 7);
        ScreenState next = start;
        Put(next, 4, 7, "a", 0x07);
        Put(next, 4, 8, "b", 0x70);
        next.cursor_row = 4;
        next.cursor_column = 9;
        EXPECT_EQ(f.Draw(next), "a\x1b[7mb") << "mode " << int(mode);
        EXPECT_EQ(f.limit.Mismatches(), 0) << f.limit.FirstMismatch();
    }
}

TEST(LowerBound, TwoSweepsWinOnInterleavedColoursAndReproduceTheFrame) {
    for (const ColourMode mode : kModes) {
        const ScreenState start = Blank();
        Fixture row_order(mode, true, start, 1, 1);
        LowerBound sweeps(mode, true, LowerBound::Order::kTwoSweeps);
        sweeps.Begin("");
        sweeps.Draw(start);
        sweeps.From(row_order.terminal);  // the same terminal to start from
        ScreenState next = start;
        for (int c = 1; c <= 40; ++c) Put(next, 10, c, "\xDC", c % 2 ? 0x0C : 0x0F);
        next.cursor_row = 25;
        next.cursor_column = 1;
        const std::size_t both = sweeps.Draw(next).size();
        const std::size_t one = row_order.Draw(next).size();
        EXPECT_LT(both * 2, one) << "mode " << int(mode);
        EXPECT_EQ(sweeps.Mismatches(), 0) << sweeps.FirstMismatch();
    }
}

// Three colours in turn along a row: after one colour's sweep the other two
// still alternate, while a pass for each colour in turn writes each one
// without a colour change, across the cells a later pass writes. The
// any-order answer replays to the frame.
TEST(LowerBound, AnyOrderDrawsPenClassesInPassesAndReproducesTheFrame) {
    for (const ColourMode mode : kModes) {
        const ScreenState start = Blank();
        Fixture row_order(mode, true, start, 1, 1);
        LowerBound sweeps(mode, true, LowerBound::Order::kTwoSweeps), any(mode, true, LowerBound::Order::kAnyOrder);
        for (LowerBound* l : {&sweeps, &any}) {
            l->Begin("");
            l->Draw(start);
            l->From(row_order.terminal);
        }
        ScreenState next = start;
        static constexpr std::uint8_t kColours[3] = {0x0C, 0x0A, 0x0E};
        for (int c = 1; c <= 60; ++c) Put(next, 10, c, "\xDC", kColours[c % 3]);
        next.cursor_row = 25;
        next.cursor_column = 1;
        const std::size_t two = sweeps.Draw(next).size();
        const std::size_t passes = any.Draw(next).size();
        EXPECT_LT(passes * 4, two * 3) << "mode " << int(mode) << ": " << passes << " against " << two;
        EXPECT_EQ(sweeps.Mismatches(), 0) << sweeps.FirstMismatch();
        EXPECT_EQ(any.Mismatches(), 0) << any.FirstMismatch();
    }
}

// In 24-bit colour with palette indices allowed, white and black are named
// by the basic colours the standard palette has exactly (97, 40); the other
// VGA colours stay RGB.
TEST(LowerBound, PaletteNamesOnlyTheColoursItHasExactly) {
    const ScreenState start = Blank();
    struct Case {
        std::uint8_t attribute;
        const char* bytes;
    };
    const Case cases[] = {
        {0x0F, "\x1b[97ma"},
        {0x0C, "\x1b[38;2;255;85;85ma"},
        {0x1F, "\x1b[97;48;2;0;0;170ma"},
    };
    for (const Case& c : cases) {
        LowerBound limit(ColourMode::kTrueColour, true, LowerBound::Order::kRows, true);
        ScreenModel terminal;
        limit.Begin("");
        terminal.Feed(limit.Draw(start));
        terminal.Feed(GreyOnBlack(ColourMode::kTrueColour) + "\x1b[4;7H");
        limit.From(terminal);
        ScreenState next = start;
        Put(next, 4, 7, "a", c.attribute);
        next.cursor_row = 4;
        next.cursor_column = 8;
        EXPECT_EQ(limit.Draw(next), c.bytes) << int(c.attribute);
        EXPECT_EQ(limit.Mismatches(), 0) << limit.FirstMismatch();
    }
}

// Random screens of runs of a few colours and glyphs, as the art has them.
ScreenState RandomScreen(std::mt19937& random) {
    static constexpr std::uint8_t kGlyphs[] = {' ', ' ', 0xDB, 0xDC, 0xC4, 'a', 'k', 0xB3};
    static constexpr std::uint8_t kAttributes[] = {0x00, 0x07, 0x0F, 0x04, 0x1E, 0x8C, 0x70, 0x4F};
    ScreenState s;
    int i = 0;
    while (i < appgen::kScreenCells) {
        // Runs are 1 to 24 cells long and follow the cell index, so they can cross row ends; the
        // last is cut at the end of the screen.
        const int run = static_cast<int>(random() % 24) + 1;
        const std::uint8_t g = kGlyphs[random() % 8], a = kAttributes[random() % 8];
        for (int k = 0; k < run && i < appgen::kScreenCells; ++k, ++i) {
            s.cells[static_cast<std::size_t>(i)] = appgen::Cell{g, a};
        }
    }
    s.cursor_row = static_cast<int>(random() % 25) + 1;
    s.cursor_column = static_cast<int>(random() % 80) + 1;
    s.cursor_visible = random() % 4 != 0;
    return s;
}

// A frame that changes some rectangles of the last one.
ScreenState Patch(ScreenState s, std::mt19937& random) {
    const ScreenState other = RandomScreen(random);
    // Counting down to and including 0 gives one to four rectangles.
    for (int n = static_cast<int>(random() % 4); n >= 0; --n) {
        const int top = static_cast<int>(random() % 25), left = static_cast<int>(random() % 80);
        const int h = static_cast<int>(random() % 6) + 1, w = static_cast<int>(random() % 30) + 1;
        // Rectangles are clipped at the edges: with top 23 and height 6, only rows 23 and 24 are
        // copied. Overlaps do no harm, since every copy takes the same cell of the same source
        // screen.
        for (int r = top; r < top + h && r < 25; ++r) {
            for (int c = left; c < left + w && c < 80; ++c)
                s.cells[static_cast<std::size_t>(r * 80 + c)] = other.cells[static_cast<std::size_t>(r * 80 + c)];
        }
    }
    s.cursor_row = other.cursor_row;
    s.cursor_column = other.cursor_column;
    s.cursor_visible = other.cursor_visible;
    return s;
}

TEST(LowerBound, NeverLongerThanTheRendererAndAlwaysReproducesTheFrame) {
    for (const ColourMode mode : kModes) {
        // The seed is fixed per mode, so a failure comes back with the same frames on the next
        // run.
        std::mt19937 random(20261222 + static_cast<unsigned>(mode));
        appgen::Renderer renderer(mode, 80, 25);
        renderer.SetCursorShapes(false);
        ScreenModel terminal;
        LowerBound limit(mode, true), no_rep(mode, false);
        limit.Begin("");
        no_rep.Begin("");
        ScreenState frame = RandomScreen(random);
        for (int f = 0; f < 5; ++f) {
            if (f > 0) {
                frame = Patch(frame, random);
                // Both limits take the terminal before this frame's bytes reach it, so they start
                // where the renderer does. The first frame needs no From, as nothing has been sent
                // yet.
                limit.From(terminal);
                no_rep.From(terminal);
            }
            std::string sent;
            renderer.Render(frame.cells,
                            appgen::console::CursorState{frame.cursor_column, frame.cursor_row,
                                                         frame.cursor_visible},
                            0, sent);
            // Synchronized-output brackets are not part of the screen.
            std::size_t drawn = sent.size();
            // The opening bracket is 8 bytes and its closing partner another 8, hence 16. The
            // limit counts nothing for them, so leaving them in would loosen the comparison.
            if (sent.rfind("\x1b[?2026h", 0) == 0) drawn -= 16;
            terminal.Feed(sent);
            const std::size_t best = limit.Draw(frame).size();
            const std::size_t best_no_rep = no_rep.Draw(frame).size();
            EXPECT_LE(best, drawn) << "mode " << int(mode) << ", frame " << f;
            // REP only adds choices to the search, so allowing it can't make the best answer
            // longer.
            EXPECT_LE(best, best_no_rep) << "mode " << int(mode) << ", frame " << f;
        }
        EXPECT_EQ(limit.Mismatches(), 0) << limit.FirstMismatch();
        EXPECT_EQ(no_rep.Mismatches(), 0) << no_rep.FirstMismatch();
    }
}

}  // namespace
}  // namespace bench
