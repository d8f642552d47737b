// Frames replayed on a terminal model must show exactly the screen buffer, in
// every colour mode and terminal size, with nothing sent when nothing changed.
#include <gtest/gtest.h>

#include <random>

#include "console/cp437.h"
#include "console/render.h"
#include "terminal_model.h"

namespace appgen {
namespace {

using console::CursorState;
using testing::TerminalModel;

bool IsBlank(std::uint8_t c) { return c == ' ' || c == 0 || c == 255; }

// Every visible cell of the model looks like its screen cell: the glyph and
// colours of a character, the background of a blank.
::testing::AssertionResult Shows(const TerminalModel& model, const ScreenBuffer& screen, int rows) {
    for (int r = 1; r <= rows && r <= kScreenRows; ++r) {
        for (int c = 1; c <= kScreenColumns; ++c) {
            const Cell& want = screen[(r - 1) * 80 + c - 1];
            const auto& got = model.At(r, c);
            const int bg = (want.attribute >> 4) & 7;
            bool ok;
            if (IsBlank(want.character)) {
                ok = got.glyph == U' ' && got.bg == bg;
            } else {
                ok = got.glyph == Cp437ToUnicode(want.character) && got.bg == bg &&
                     got.fg == (want.attribute & 15) && got.blink == bool(want.attribute & 0x80);
            }
            if (!ok) {
                return ::testing::AssertionFailure()
                       << "row " << r << " column " << c << ": want code " << int(want.character)
                       << " attribute " << int(want.attribute) << ", terminal has U+" << std::hex
                       << std::uint32_t(got.glyph) << std::dec << " fg " << got.fg << " bg " << got.bg;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// Screens change the way the program changes them: runs of one colour, blank
// stretches, single cells, and now and then a clear.
void Mutate(ScreenBuffer& s, std::mt19937& rng) {
    std::uniform_int_distribution<int> kind(0, 9), cell(0, kScreenCells - 1), len(1, 90), byte(0, 255);
    switch (kind(rng)) {
        case 0:
            s.fill(Cell{' ', static_cast<TextAttribute>(byte(rng) & 0x70)});
            break;
        case 1: case 2: {
            const int at = cell(rng), n = len(rng);
            const Cell fill{' ', static_cast<TextAttribute>(byte(rng))};
            for (int i = at; i < at + n && i < kScreenCells; ++i) s[i] = fill;
            break;
        }
        case 3: case 4: case 5: {
            const int at = cell(rng), n = len(rng);
            const auto a = static_cast<TextAttribute>(byte(rng));
            for (int i = at; i < at + n && i < kScreenCells; ++i) {
                s[i] = Cell{static_cast<std::uint8_t>(byte(rng)), a};
            }
            break;
        }
        default:
            for (int k = 0; k < 3; ++k) {
                s[cell(rng)] = Cell{static_cast<std::uint8_t>(byte(rng)), static_cast<TextAttribute>(byte(rng))};
            }
            break;
    }
}

struct Terminal {
    ColourMode mode;
    int columns, rows;
};

class RendererOnTerminals : public ::testing::TestWithParam<Terminal> {};

TEST_P(RendererOnTerminals, EveryFrameShowsTheBufferExactly) {
    const Terminal t = GetParam();
    std::mt19937 rng(20261222);
    Renderer renderer(t.mode, t.columns, t.rows);
    TerminalModel model(t.columns, t.rows);
    ScreenBuffer screen;
    screen.fill(Cell{' ', 0x07});
    std::uniform_int_distribution<int> col(1, 80), row(1, 25), coin(0, 3);
    for (int frame = 0; frame < 400; ++frame) {
        if (frame % 97 == 96) {
            // Stopped and continued: the terminal was reset and moved on a line.
            std::string error;
            ASSERT_TRUE(model.Feed("\x1b[0m\x1b[?25h\r\n", error));
            renderer.Resize(t.columns, t.rows);
        }
        Mutate(screen, rng);
        CursorState cursor{col(rng), row(rng), coin(rng) != 0};
        std::string out;
        renderer.Render(screen, cursor, frame % 50 == 0 ? 1 : 0, out);
        std::string error;
        ASSERT_TRUE(model.Feed(out, error)) << "frame " << frame << ": " << error;
        ASSERT_TRUE(Shows(model, screen, t.rows)) << "frame " << frame;
        ASSERT_EQ(model.CursorVisible(), cursor.visible);
        if (cursor.visible) {
            ASSERT_EQ(model.CursorColumn(), cursor.column) << "frame " << frame;
            ASSERT_EQ(model.CursorRow(), std::min(cursor.row, std::min(t.rows, 25))) << "frame " << frame;
        }
        // Beyond the 80x25 screen the terminal keeps its own colours.
        for (int r = 1; r <= t.rows; ++r) {
            for (int c = 81; c <= t.columns; ++c) ASSERT_EQ(model.At(r, c).bg, -1);
        }
        for (int r = 26; r <= t.rows; ++r) ASSERT_EQ(model.At(r, 1).bg, -1);
        std::string again;
        renderer.Render(screen, cursor, 0, again);
        ASSERT_EQ(again, "") << "frame " << frame << ": nothing changed, nothing to send";
    }
}

INSTANTIATE_TEST_SUITE_P(Terminals, RendererOnTerminals,
                         ::testing::Values(Terminal{ColourMode::kAnsi16, 80, 25},
                                           Terminal{ColourMode::kIndexed256, 80, 24},
                                           Terminal{ColourMode::kTrueColour, 80, 25},
                                           Terminal{ColourMode::kIndexed256, 132, 43}));

TEST(Renderer, PaletteIsTheVgaOneInEveryMode) {
    EXPECT_EQ(VgaColour(kBrown), 0xAA5500u);
    EXPECT_EQ(NearestIndexedColour(kBrown), 130);
    EXPECT_EQ(NearestIndexedColour(kDarkGrey), 240);
    EXPECT_EQ(NearestIndexedColour(kWhite), 231);
    EXPECT_EQ(NearestIndexedColour(kLightMagenta), 207);
    struct Case {
        ColourMode mode;
        const char* sgr;
    } cases[] = {{ColourMode::kAnsi16, "\x1b[33;44m"},
                 {ColourMode::kIndexed256, "\x1b[38;5;130;48;5;19m"},
                 {ColourMode::kTrueColour, "\x1b[38;2;170;85;0;48;2;0;0;170m"}};
    for (const auto& c : cases) {
        Renderer r(c.mode, 80, 25);
        ScreenBuffer s;
        s.fill(Cell{' ', 0x00});
        s[0] = Cell{'x', 0x16};  // brown on blue
        std::string out;
        r.Render(s, CursorState{1, 1, false}, 0, out);
        EXPECT_NE(out.find(std::string(c.sgr) + "x"), std::string::npos) << out;
    }
}

TEST(Renderer, ColourModeComesFromTermAndColorterm) {
    EXPECT_EQ(ColourModeFor("xterm-256color", "truecolor"), ColourMode::kTrueColour);
    EXPECT_EQ(ColourModeFor("screen", "24bit"), ColourMode::kTrueColour);
    EXPECT_EQ(ColourModeFor("tmux-256color", nullptr), ColourMode::kIndexed256);
    EXPECT_EQ(ColourModeFor("linux", ""), ColourMode::kAnsi16);
    EXPECT_EQ(ColourModeFor(nullptr, nullptr), ColourMode::kAnsi16);
}

TEST(Renderer, CellBytesNeverReachTheTerminalAsControls) {
    Renderer r(ColourMode::kIndexed256, 80, 25);
    ScreenBuffer s;
    s.fill(Cell{' ', 0x07});
    for (int c = 0; c < 32; ++c) s[c] = Cell{static_cast<std::uint8_t>(c == 0 ? 1 : c), 0x07};
    s[32] = Cell{127, 0x07};
    std::string out;
    r.Render(s, CursorState{1, 1, false}, 0, out);
    // The glyphs of Escape and Backspace go out as UTF-8.
    EXPECT_NE(out.find("\xe2\x86\x90"), std::string::npos);  // ← for 27
    EXPECT_NE(out.find("\xe2\x97\x98"), std::string::npos);  // ◘ for 8
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto b = static_cast<unsigned char>(out[i]);
        if (b == 0x1b) {
            ASSERT_LT(i + 1, out.size());
            EXPECT_EQ(out[i + 1], '[');
        } else {
            EXPECT_TRUE(b >= 0x20 || b == '\r' || b == '\n' || b == '\b' || b == '\a') << int(b);
        }
    }
}

TEST(Renderer, LargeFramesAreSynchronisedAndSmallOnesAreNot) {
    Renderer r(ColourMode::kIndexed256, 80, 25);
    ScreenBuffer s;
    s.fill(Cell{'#', 0x0E});
    std::string first;
    r.Render(s, CursorState{1, 1, true}, 0, first);
    EXPECT_EQ(first.rfind("\x1b[?2026h", 0), 0u);
    EXPECT_EQ(first.substr(first.size() - 8), "\x1b[?2026l");
    s[5] = Cell{'-', 0x0E};
    std::string small;
    r.Render(s, CursorState{7, 1, true}, 0, small);
    EXPECT_EQ(small, "\x1b[6G-");  // one cell: a column move and the glyph
}

TEST(Renderer, ExitLeavesTheCursorBelowTheLastUsedRow) {
    struct Case {
        int last_row, cursor_row, rows;
        const char* tail;
    } cases[] = {{5, 6, 25, "\x1b[6H"}, {13, 9, 25, "\x1b[14H"}, {24, 24, 24, "\x1b[24H\r\n"},
                 {0, 1, 25, "\x1b[1H"}};
    for (const auto& c : cases) {
        Renderer r(ColourMode::kAnsi16, 80, c.rows);
        ScreenBuffer s;
        s.fill(Cell{' ', 0x07});
        if (c.last_row > 0) s[(c.last_row - 1) * 80] = Cell{'x', 0x07};
        std::string out;
        r.Render(s, CursorState{1, c.cursor_row, true}, 0, out);
        out.clear();
        r.RenderExit(s, CursorState{1, c.cursor_row, true}, out);
        EXPECT_EQ(out, std::string("\x1b[0m") + c.tail + "\x1b[?25h\x1b[0 q") << c.last_row;
    }
}

}  // namespace
}  // namespace appgen
