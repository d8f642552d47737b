// Frames replayed on a terminal model must show exactly the screen buffer, in
// every colour mode, encoding and terminal size, using only the commands the
// terminal has, with nothing sent when nothing changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "artfile.h"
#include "core/cp437.h"
#include "core/render.h"
#include "system/terminfo.h"
#include "terminal_model.h"
#include "test_console.h"

namespace appgen {
namespace {

using console::CursorState;
using testing::Profile;
using testing::TerminalModel;

bool IsBlank(std::uint8_t c) { return c == ' ' || c == 0 || c == 255; }

// Every visible cell of the model looks like its screen cell on a terminal
// with `caps`: the glyph (a BBS client's stand-in for a control code) and the
// colours of a character, the background of a blank; without colours, bold
// for bright and blink. With `bright_backgrounds`, bit 7 is no blink but a
// bright background, where the terminal has them (else the dark one).
::testing::AssertionResult Shows(const TerminalModel& model, const ScreenBuffer& screen, int rows,
                                 const TerminalCaps& caps, bool bright_backgrounds = false) {
    const bool mono = caps.colours == ColourMode::kMonochrome;
    const bool bright_shown = caps.colours != ColourMode::kAnsi16 || caps.bright_backgrounds;
    for (int r = 1; r <= rows && r <= kScreenRows; ++r) {
        for (int c = 1; c <= kScreenColumns; ++c) {
            const Cell& want = screen[(r - 1) * 80 + c - 1];
            const auto& got = model.At(r, c);
            const bool bit7 = want.attribute & 0x80;
            const int bg = mono ? -1 : ((want.attribute >> 4) & 7) + (bright_backgrounds && bright_shown && bit7 ? 8 : 0);
            bool ok;
            if (IsBlank(want.character)) {
                ok = got.glyph == U' ' && got.bg == bg;
            } else {
                const std::uint8_t code =
                    caps.encoding == OutputEncoding::kCp437 ? Cp437Drawable(want.character) : want.character;
                const bool bright = want.attribute & 0x08, blink = bit7 && !bright_backgrounds;
                ok = got.glyph == Cp437ToUnicode(code) && got.bg == bg &&
                     (mono ? got.fg == -1 && got.bold == (caps.bold && bright) && got.blink == (caps.blink && blink)
                           : got.fg == (want.attribute & 15) && got.blink == blink);
            }
            if (!ok) {
                return ::testing::AssertionFailure()
                       << "row " << r << " column " << c << ": want code " << int(want.character)
                       << " attribute " << int(want.attribute) << (bright_backgrounds ? " (bright backgrounds)" : "")
                       << ", terminal has U+" << std::hex
                       << std::uint32_t(got.glyph) << std::dec << " fg " << got.fg << " bg " << got.bg
                       << " bold " << got.bold << " blink " << got.blink;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// Screens change the way the program changes them: runs of one colour, blank
// stretches, single cells, and now and then a clear.
void Mutate(ScreenBuffer& s, std::mt19937& rng) {
    std::uniform_int_distribution<int> kind(0, 12), cell(0, kScreenCells - 1), len(1, 90), byte(0, 255);
    switch (kind(rng)) {
        case 0:
            s.fill(Cell{' ', static_cast<TextAttribute>(byte(rng) & 0x70)});
            break;
        case 12:
            // Everything from a cell on blanked, as a prompt that clears the screen below it.
            std::fill(s.begin() + cell(rng), s.end(), Cell{' ', static_cast<TextAttribute>(byte(rng) & 0x70)});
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
        case 6: case 7: {
            // A run of one character, as the art has (blocks, rules).
            const int at = cell(rng), n = len(rng);
            const Cell fill{static_cast<std::uint8_t>(byte(rng)), static_cast<TextAttribute>(byte(rng))};
            for (int i = at; i < at + n && i < kScreenCells; ++i) s[i] = fill;
            break;
        }
        default:
            for (int k = 0; k < 3; ++k) {
                s[cell(rng)] = Cell{static_cast<std::uint8_t>(byte(rng)), static_cast<TextAttribute>(byte(rng))};
            }
            break;
    }
}

TerminalCaps WithRepeat(TerminalCaps caps) {
    caps.repeat = true;
    return caps;
}

// A VT100: no colours, no ECH, no CHA, no cursor visibility (its terminfo entry).
TerminalCaps Vt100Caps() {
    TerminalCaps caps;
    caps.colours = ColourMode::kMonochrome;
    caps.attributes_off = false;
    caps.erase_characters = false;
    caps.column_absolute = false;
    caps.cursor_visibility = false;
    caps.cursor_shape = false;
    caps.synchronized_output = false;
    return caps;
}

Profile Vt100Profile() {
    Profile p;
    p.colours = false;
    p.extended_colours = false;
    p.attributes_off = false;
    p.ech = false;
    p.rep = false;
    p.cha = false;
    p.cursor_visibility = false;
    p.cursor_shape = false;
    p.synchronized_output = false;
    return p;
}

Profile XtermWithoutRep() {
    Profile p;
    p.rep = false;
    return p;
}

struct Terminal {
    const char* name;
    TerminalCaps caps;
    Profile profile;
    int columns, rows;
};
void PrintTo(const Terminal& t, std::ostream* out) { *out << t.name << " " << t.columns << "x" << t.rows; }

class RendererOnTerminals : public ::testing::TestWithParam<Terminal> {};

TEST_P(RendererOnTerminals, EveryFrameShowsTheBufferExactly) {
    const Terminal t = GetParam();
    std::mt19937 rng(20261222);
    Renderer renderer(t.caps, t.columns, t.rows);
    TerminalModel model(t.columns, t.rows, t.profile);
    ScreenBuffer screen;
    screen.fill(Cell{' ', 0x07});
    std::uniform_int_distribution<int> col(1, 80), row(1, 25), coin(0, 3);
    for (int frame = 0; frame < 400; ++frame) {
        if (frame % 97 == 96) {
            // Stopped and continued: the terminal was reset and moved on a line.
            std::string error;
            ASSERT_TRUE(model.Feed(t.caps.cursor_visibility ? "\x1b[0m\x1b[?25h\r\n" : "\x1b[0m\r\n", error));
            renderer.Resize(t.columns, t.rows);
        }
        Mutate(screen, rng);
        // Now and then a picture in iCE colours: bit 7 a bright background.
        const bool bright_backgrounds = frame % 120 >= 80;
        renderer.SetBrightBackgrounds(bright_backgrounds);
        CursorState cursor{col(rng), row(rng), coin(rng) != 0};
        std::string out;
        renderer.Render(screen, cursor, frame % 50 == 0 ? 1 : 0, out);
        std::string error;
        ASSERT_TRUE(model.Feed(out, error)) << "frame " << frame << ": " << error;
        ASSERT_TRUE(Shows(model, screen, t.rows, t.caps, bright_backgrounds)) << "frame " << frame;
        if (t.caps.cursor_visibility) {
            ASSERT_EQ(model.CursorVisible(), cursor.visible);
        }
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
    if (t.profile.cp437) {
        for (int p : model.SgrParameters()) {
            EXPECT_TRUE(p == 0 || p == 1 || p == 5 || (p >= 30 && p <= 37) || (p >= 40 && p <= 47))
                << "SGR " << p;
        }
    }
}

// Frames that come round again (an animation's) are sent from the frames
// already built: byte for byte what a renderer that builds every frame
// sends, whatever came between (other frames, a resize, a lost terminal).
TEST_P(RendererOnTerminals, FramesSentAgainAreTheBytesBuiltAfresh) {
    const Terminal t = GetParam();
    std::mt19937 rng(20270104);
    Renderer kept(t.caps, t.columns, t.rows), fresh(t.caps, t.columns, t.rows);
    fresh.KeepFrames(false);
    TerminalModel model(t.columns, t.rows, t.profile);
    std::uniform_int_distribution<int> col(1, 80), row(1, 25), coin(0, 3), byte(0, 255), steps(2, 8);
    ScreenBuffer base;
    base.fill(Cell{' ', 0x07});
    int frame = 0;
    for (int round = 0; round < 40; ++round) {
        Mutate(base, rng);
        if (round % 13 == 12) {
            kept.Resize(t.columns, t.rows);
            fresh.Resize(t.columns, t.rows);
        } else if (round % 7 == 6) {
            kept.Invalidate();
            fresh.Invalidate();
        }
        // Bit 7 changes its meaning now and then (a picture in iCE colours comes and goes).
        const bool bright_backgrounds = round % 5 >= 3;
        kept.SetBrightBackgrounds(bright_backgrounds);
        fresh.SetBrightBackgrounds(bright_backgrounds);
        // A cycle of a few states, each a cell or two of one or two rows lit
        // in turn, with the cursor still, hidden or moving along (one step
        // apart from the light in the later passes).
        const int states = steps(rng), r1 = row(rng), r2 = coin(rng) == 0 ? row(rng) : r1, c0 = col(rng);
        const int cursor_kind = coin(rng);
        const auto lit = static_cast<TextAttribute>(byte(rng)), dim = static_cast<TextAttribute>(byte(rng));
        const auto glyph = static_cast<std::uint8_t>(byte(rng));
        for (int pass = 0; pass < 4; ++pass) {
            for (int k = 0; k < states; ++k) {
                ScreenBuffer screen = base;
                for (int i = 0; i < states; ++i) {
                    const int c = std::min(80, c0 + i);
                    screen[(r1 - 1) * 80 + c - 1] = Cell{glyph, i == k ? lit : dim};
                    if (r2 != r1) screen[(r2 - 1) * 80 + c - 1] = Cell{glyph, i == k ? dim : lit};
                }
                const CursorState cursor = cursor_kind == 0   ? CursorState{c0, r1, false}
                                           : cursor_kind == 1 ? CursorState{std::min(80, c0 + (k + pass / 2) % states), r1, true}
                                                              : CursorState{40, 12, true};
                std::string a, b;
                kept.Render(screen, cursor, 0, a);
                fresh.Render(screen, cursor, 0, b);
                ASSERT_EQ(a, b) << "frame " << frame << " (round " << round << ", pass " << pass << ")";
                std::string error;
                ASSERT_TRUE(model.Feed(a, error)) << "frame " << frame << ": " << error;
                ASSERT_TRUE(Shows(model, screen, t.rows, t.caps, bright_backgrounds)) << "frame " << frame;
                ++frame;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, RendererOnTerminals,
    ::testing::Values(
        Terminal{"xterm16", TerminalCaps::Xterm(ColourMode::kAnsi16), XtermWithoutRep(), 80, 25},
        Terminal{"xterm256", TerminalCaps::Xterm(ColourMode::kIndexed256), XtermWithoutRep(), 80, 24},
        Terminal{"xterm24bit", TerminalCaps::Xterm(ColourMode::kTrueColour), XtermWithoutRep(), 80, 25},
        Terminal{"xterm256", TerminalCaps::Xterm(ColourMode::kIndexed256), XtermWithoutRep(), 132, 43},
        Terminal{"xterm256rep", WithRepeat(TerminalCaps::Xterm(ColourMode::kIndexed256)), Profile::Xterm(), 80, 25},
        Terminal{"xterm256rep", WithRepeat(TerminalCaps::Xterm(ColourMode::kIndexed256)), Profile::Xterm(), 100, 30},
        Terminal{"vt100", Vt100Caps(), Vt100Profile(), 80, 24},
        Terminal{"vt100", Vt100Caps(), Vt100Profile(), 132, 30},
        Terminal{"bbs", BbsCaps(), Profile::Cterm(), 80, 25},
        Terminal{"bbs", BbsCaps(), Profile::Cterm(), 80, 24}),
    [](const auto& info) {
        return std::string(info.param.name) + "_" + std::to_string(info.param.columns) + "x" +
               std::to_string(info.param.rows);
    });

// Cells whose colours are the other way round from their neighbours' (a lit
// bar's edges, a shadow) go out in reverse video where the terminal has it and
// that names fewer colours; an erase never happens in it (the model refuses
// one), and a terminal without it never gets SGR 7.
TEST(Renderer, ReverseVideoWhereItNamesFewerColours) {
    const auto swapped = [](TextAttribute a) {
        return MakeAttribute(Background(a), Foreground(a) & 7, Blinks(a));
    };
    for (const ColourMode mode : {ColourMode::kAnsi16, ColourMode::kIndexed256, ColourMode::kTrueColour}) {
        SCOPED_TRACE(static_cast<int>(mode));
        TerminalCaps without = TerminalCaps::Xterm(mode);
        without.reverse = false;
        Profile no_reverse;
        no_reverse.reverse = false;
        std::size_t sizes[2] = {};
        for (const bool reverse : {true, false}) {
            Renderer renderer(reverse ? TerminalCaps::Xterm(mode) : without, 80, 25);
            TerminalModel model(80, 25, reverse ? Profile::Xterm() : no_reverse);
            ScreenBuffer screen;
            screen.fill(Cell{' ', 0x00});
            std::string error, out;
            renderer.Render(screen, CursorState{1, 1, false}, 0, out);
            ASSERT_TRUE(model.Feed(out, error)) << error;
            // Brown on blue and blue on brown, cell after cell, on two rows.
            for (int i = 0; i < 40; ++i) {
                screen[i] = screen[80 + i] = Cell{'x', i % 2 ? swapped(0x16) : TextAttribute{0x16}};
            }
            out.clear();
            renderer.Render(screen, CursorState{1, 1, false}, 0, out);
            sizes[reverse] = out.size();
            ASSERT_TRUE(model.Feed(out, error)) << error;
            ASSERT_TRUE(Shows(model, screen, 25, renderer.Caps()));
            EXPECT_EQ(model.SgrParameters().count(7), reverse ? 1u : 0u) << out;
            // Then blanks of another background to the ends of the rows, and a few glyphs.
            std::mt19937 rng(20270104);
            for (int frame = 0; frame < 200; ++frame) {
                if (frame % 3 == 0) {
                    std::fill(screen.begin() + 20 + frame % 40, screen.begin() + 80, Cell{' ', 0x20});
                }
                Mutate(screen, rng);
                // A run of a colour and its swap, as a lit bar's edges.
                std::uniform_int_distribution<int> cell(0, kScreenCells - 41), byte(0, 255);
                const int at = cell(rng);
                const auto a = static_cast<TextAttribute>(byte(rng) & 0x77);
                for (int i = at; i < at + 40; ++i) {
                    screen[i] = Cell{static_cast<std::uint8_t>('a' + i % 26), i % 3 ? a : swapped(a)};
                }
                out.clear();
                renderer.Render(screen, CursorState{1 + frame % 80, 1 + frame % 25, frame % 2 == 0}, 0, out);
                ASSERT_TRUE(model.Feed(out, error)) << "frame " << frame << ": " << error;
                ASSERT_TRUE(Shows(model, screen, 25, renderer.Caps())) << "frame " << frame;
            }
        }
        EXPECT_LT(sizes[true], sizes[false]);
    }
    // A BBS client is never sent it (its model refuses it).
    Renderer bbs(BbsCaps(), 80, 25);
    TerminalModel cterm(80, 25, Profile::Cterm());
    ScreenBuffer screen;
    screen.fill(Cell{' ', 0x00});
    for (int i = 0; i < 40; ++i) screen[i] = Cell{'x', i % 2 ? swapped(0x16) : TextAttribute{0x16}};
    std::string out, error;
    bbs.Render(screen, CursorState{1, 1, false}, 0, out);
    ASSERT_TRUE(cterm.Feed(out, error)) << error;
    EXPECT_TRUE(Shows(cterm, screen, 25, BbsCaps()));
}

TEST(Renderer, PaletteIsTheVgaOneInEveryMode) {
    EXPECT_EQ(VgaColour(kBrown), 0xAA5500u);
    EXPECT_EQ(NearestIndexedColour(kBrown), 130);
    EXPECT_EQ(NearestIndexedColour(kDarkGrey), 240);
    EXPECT_EQ(NearestIndexedColour(kWhite), 231);
    EXPECT_EQ(NearestIndexedColour(kLightMagenta), 207);
    struct Case {
        TerminalCaps caps;
        TextAttribute attribute;
        const char* sgr;
    } cases[] = {{TerminalCaps::Xterm(ColourMode::kAnsi16), 0x16, "\x1b[33;44m"},
                 {TerminalCaps::Xterm(ColourMode::kIndexed256), 0x16, "\x1b[38;5;130;48;5;19m"},
                 {TerminalCaps::Xterm(ColourMode::kTrueColour), 0x16, "\x1b[38;2;170;85;0;48;2;0;0;170m"},
                 {TerminalCaps::Xterm(ColourMode::kAnsi16), 0x1E, "\x1b[93;44m"},
                 {BbsCaps(), 0x1E, "\x1b[1;33;44m"},  // yellow is bright brown
                 {BbsCaps(), 0x9C, "\x1b[5;1;31;44m"}};
    for (const auto& c : cases) {
        Renderer r(c.caps, 80, 25);
        ScreenBuffer s;
        s.fill(Cell{' ', 0x00});
        s[0] = Cell{'x', c.attribute};
        std::string out;
        r.Render(s, CursorState{1, 1, false}, 0, out);
        EXPECT_NE(out.find(std::string(c.sgr) + "x"), std::string::npos) << out;
    }
}

// Bold for brightness and blink end with a reset where the terminal has no
// SGR 22 and 25 (older BBS clients, the art viewers, a VT100).
TEST(Renderer, BoldAndBlinkEndWithAResetWhereTheTerminalHasNothingElse) {
    struct Case {
        TerminalCaps caps;
        const char* sgr;
    } cases[] = {{BbsCaps(), "\x1b[1;31ma\x1b[0;31;40mb\x1b[1mc\x1b[5;33md\x1b[0;31;40me"},
                 {TerminalCaps::Xterm(ColourMode::kAnsi16), "\x1b[91ma\x1b[31mb\x1b[91mc\x1b[5;93md\x1b[25;31me"},
                 {Vt100Caps(), "\x1b[1ma\x1b[0mb\x1b[1mc\x1b[5md\x1b[0me"}};
    for (const auto& c : cases) {
        Renderer r(c.caps, 80, 25);
        ScreenBuffer s;
        s.fill(Cell{' ', 0x00});
        // One cell a frame, so that they go out in this order.
        const Cell cells[5] = {{'a', 0x0C}, {'b', 0x04}, {'c', 0x0C}, {'d', 0x8E}, {'e', 0x04}};  // light red, red, blinking yellow
        std::string out;
        r.Render(s, CursorState{1, 1, false}, 0, out);
        for (int i = 0; i < 5; ++i) {
            s[i] = cells[i];
            r.Render(s, CursorState{1, 1, false}, 0, out);
        }
        EXPECT_NE(out.find(c.sgr), std::string::npos) << out;
    }
}

TEST(Renderer, GlyphsGoOutInTheTerminalsEncoding) {
    struct Case {
        std::uint8_t code;
        OutputEncoding encoding;
        std::string bytes;
    } cases[] = {{'A', OutputEncoding::kUtf8, "A"},
                 {219, OutputEncoding::kUtf8, "\xe2\x96\x88"},  // █
                 {27, OutputEncoding::kUtf8, "\xe2\x86\x90"},   // ←
                 {0, OutputEncoding::kUtf8, " "},
                 {255, OutputEncoding::kUtf8, " "},
                 {'A', OutputEncoding::kCp437, "A"},
                 {219, OutputEncoding::kCp437, "\xdb"},
                 {1, OutputEncoding::kCp437, "\x01"},           // ☺: cterm draws it
                 {21, OutputEncoding::kCp437, "\x15"},          // §
                 {7, OutputEncoding::kCp437, "\xf9"},           // • as ∙
                 {27, OutputEncoding::kCp437, "<"},             // ← as <
                 {127, OutputEncoding::kCp437, "\x1e"},         // ⌂ as ▲
                 {255, OutputEncoding::kCp437, " "}};
    for (const auto& c : cases) {
        char out[4];
        const int n = EncodeGlyph(c.code, c.encoding, out);
        EXPECT_EQ(std::string(out, static_cast<std::size_t>(n)), c.bytes) << int(c.code);
    }
    // No code ever goes out as a byte a terminal acts on.
    for (int code = 0; code < 256; ++code) {
        char out[4];
        const int n = EncodeGlyph(static_cast<std::uint8_t>(code), OutputEncoding::kCp437, out);
        ASSERT_EQ(n, 1);
        EXPECT_FALSE(IsCp437ControlCode(static_cast<std::uint8_t>(out[0]))) << code;
        const int u = EncodeGlyph(static_cast<std::uint8_t>(code), OutputEncoding::kUtf8, out);
        for (int i = 0; i < u; ++i) EXPECT_GE(static_cast<unsigned char>(out[i]), 0x20) << code;
    }
}

TEST(Renderer, CellBytesNeverReachTheTerminalAsControls) {
    for (const TerminalCaps& caps : {TerminalCaps::Xterm(ColourMode::kIndexed256), BbsCaps()}) {
        Renderer r(caps, 80, 25);
        ScreenBuffer s;
        s.fill(Cell{' ', 0x07});
        for (int c = 0; c < 32; ++c) s[c] = Cell{static_cast<std::uint8_t>(c == 0 ? 1 : c), 0x07};
        s[32] = Cell{127, 0x07};
        std::string out;
        r.Render(s, CursorState{1, 1, false}, 0, out);
        for (std::size_t i = 0; i < out.size(); ++i) {
            const auto b = static_cast<unsigned char>(out[i]);
            if (b == 0x1b) {
                ASSERT_LT(i + 1, out.size());
                EXPECT_EQ(out[i + 1], '[');
            } else if (b < 0x20 || b == 0x7f) {
                const bool movement = b == '\r' || b == '\n' || b == '\b' || b == '\a';
                // A BBS client draws the other codes below 32 as their glyphs.
                EXPECT_TRUE(movement || (caps.encoding == OutputEncoding::kCp437 && !IsCp437ControlCode(b)))
                    << int(b);
            }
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

    Renderer bbs(BbsCaps(), 80, 25);
    std::string large;
    bbs.Render(s, CursorState{1, 1, true}, 0, large);
    EXPECT_GT(large.size(), Renderer::kSyncThreshold);
    EXPECT_EQ(large.find("2026"), std::string::npos);
}

// A prompt that leaves row 1 and clears the rest: one erase to the end of the
// screen where the terminal has it, an erase of each row where it has not.
TEST(Renderer, ClearsTheRestOfTheScreenInOneEraseWhereTheTerminalHasIt) {
    ScreenBuffer full, prompt;
    for (int i = 0; i < kScreenCells; ++i) full[i] = Cell{static_cast<std::uint8_t>('a' + i % 26), 0x07};
    prompt.fill(Cell{' ', 0x00});
    std::copy(full.begin(), full.begin() + 40, prompt.begin());
    struct Case {
        const char* name;
        TerminalCaps caps;
        Profile profile;
        bool one_erase;
    } cases[] = {
        {"xterm", TerminalCaps::Xterm(ColourMode::kIndexed256), XtermWithoutRep(), true},
        {"bbs", BbsCaps(), Profile::Cterm(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Renderer r(c.caps, 80, 25);
        TerminalModel model(80, 25, c.profile);
        std::string first, out, error;
        r.Render(full, CursorState{1, 2, true}, 0, first);
        r.Render(prompt, CursorState{2, 1, true}, 0, out);
        ASSERT_TRUE(model.Feed(first + out, error)) << error;
        EXPECT_TRUE(Shows(model, prompt, 25, c.caps));
        EXPECT_EQ(out.find("\x1b[J") != std::string::npos, c.one_erase) << out;
        EXPECT_LT(out.size(), c.one_erase ? 16u : 24u * 4) << out;
    }
}

TEST(Renderer, RepeatsRunsOfOneCellWhereTheTerminalHasRep) {
    ScreenBuffer s;
    s.fill(Cell{' ', 0x00});
    for (int c = 0; c < 40; ++c) s[80 + c] = Cell{219, 0x0F};  // row 2: 40 white blocks
    std::string with, without;
    Renderer rep(WithRepeat(TerminalCaps::Xterm(ColourMode::kIndexed256)), 80, 25);
    rep.Render(s, CursorState{1, 1, false}, 0, with);
    Renderer plain(ColourMode::kIndexed256, 80, 25);
    plain.Render(s, CursorState{1, 1, false}, 0, without);
    EXPECT_NE(with.find("\xe2\x96\x88\x1b[39b"), std::string::npos);
    EXPECT_EQ(without.find("\x1b[39b"), std::string::npos);
    EXPECT_EQ(without.size() - with.size(), 39u * 3 - 5);
}

// Glyphs of three colours in turn along a row go out in a pass for each
// colour, each colour named once, with and without REP (which lets a pass
// write across the cells a later one draws); frames of such rows show exactly.
TEST(Renderer, ColoursInTurnGoOutInAPassEach) {
    static constexpr TextAttribute kColours[3] = {0x0C, 0x0A, 0x0E};
    for (const ColourMode mode : {ColourMode::kAnsi16, ColourMode::kIndexed256, ColourMode::kTrueColour}) {
        for (const bool rep : {true, false}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(mode)) + (rep ? " with REP" : ""));
            TerminalCaps caps = TerminalCaps::Xterm(mode);
            caps.repeat = rep;
            Profile profile;
            profile.rep = rep;
            Renderer renderer(caps, 80, 25);
            TerminalModel model(80, 25, profile);
            ScreenBuffer screen;
            screen.fill(Cell{' ', 0x00});
            std::string out, error;
            renderer.Render(screen, CursorState{1, 1, false}, 0, out);
            ASSERT_TRUE(model.Feed(out, error)) << error;
            for (int c = 0; c < 60; ++c) screen[9 * 80 + c] = Cell{0xDC, kColours[c % 3]};
            out.clear();
            renderer.Render(screen, CursorState{1, 1, false}, 0, out);
            ASSERT_TRUE(model.Feed(out, error)) << error;
            ASSERT_TRUE(Shows(model, screen, 25, renderer.Caps()));
            std::size_t colour_changes = 0;
            for (std::size_t at = out.find("\x1b["); at != std::string::npos; at = out.find("\x1b[", at + 2)) {
                const std::size_t end = out.find_first_of("@ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", at + 2);
                if (end != std::string::npos && out[end] == 'm') ++colour_changes;
            }
            EXPECT_EQ(colour_changes, 3u) << out;
            // Then rows of colours in turn here and there, a few cells changed between.
            std::mt19937 rng(20270105);
            for (int frame = 0; frame < 150; ++frame) {
                std::uniform_int_distribution<int> row(0, 24), start(0, 79), length(2, 80), byte(0, 255);
                const int r = row(rng), from = start(rng), n = length(rng);
                const int colours = 2 + frame % 4;
                TextAttribute turn[5];
                for (TextAttribute& a : turn) a = static_cast<TextAttribute>(byte(rng));
                for (int c = from; c < from + n && c < 80; ++c) {
                    screen[r * 80 + c] = Cell{static_cast<std::uint8_t>(frame % 2 ? 0xDC : 'a' + c % 3),
                                              turn[(c - from) % colours]};
                }
                Mutate(screen, rng);
                out.clear();
                renderer.Render(screen, CursorState{1 + frame % 80, 1 + frame % 25, frame % 2 == 0}, 0, out);
                ASSERT_TRUE(model.Feed(out, error)) << "frame " << frame << ": " << error;
                ASSERT_TRUE(Shows(model, screen, 25, renderer.Caps())) << "frame " << frame;
            }
        }
    }
}

// A client that wraps as soon as the last column is written: every cell
// written, the bottom-right one too, and nothing scrolled away.
TEST(Renderer, BbsClientsWrapAtOnceAndTheLastCellScrollsNothing) {
    ScreenBuffer s;
    for (int i = 0; i < kScreenCells; ++i) s[i] = Cell{static_cast<std::uint8_t>('A' + i / 80), 0x1E};
    for (int rows : {25, 24}) {
        Renderer r(BbsCaps(), 80, rows);
        TerminalModel model(80, rows, Profile::Cterm());
        std::string out, error;
        r.Render(s, CursorState{80, rows, true}, 0, out);
        ASSERT_TRUE(model.Feed(out, error)) << error;
        EXPECT_TRUE(Shows(model, s, rows, BbsCaps()));
        EXPECT_FALSE(model.Autowrap());
        EXPECT_EQ(model.CursorRow(), rows);
        EXPECT_EQ(model.CursorColumn(), 80);
        out.clear();
        r.RenderExit(s, CursorState{80, rows, true}, out);
        ASSERT_TRUE(model.Feed(out, error)) << error;
        EXPECT_TRUE(model.Autowrap()) << "wrapping is given back at the end";
    }
}

// A client that keeps wrapping after CSI ?7l and goes to column 1 on a line
// feed (older clients, the art viewers): after a write in the last column the
// cursor is on the next row, and nothing relies on where it is.
TEST(Renderer, OlderBbsClientsStillGetTheScreen) {
    Profile profile = Profile::Cterm();
    profile.ignores_autowrap_mode = true;
    profile.line_feed_to_column_one = true;
    std::mt19937 rng(437);
    std::uniform_int_distribution<int> byte(0, 255), cell(0, 24 * 80 - 1);
    ScreenBuffer s;
    s.fill(Cell{' ', 0x00});
    Renderer r(BbsCaps(), 80, 25);
    TerminalModel model(80, 25, profile);
    for (int frame = 0; frame < 100; ++frame) {
        // Changes up to row 24: the bottom-right cell is the one such a client cannot take.
        int last_row = 1;
        for (int k = 0; k < 20; ++k) {
            const int at = frame % 2 ? (cell(rng) / 80) * 80 + 79 : cell(rng);
            s[at] = Cell{static_cast<std::uint8_t>(byte(rng)), static_cast<TextAttribute>(byte(rng))};
            if (at % 80 == 79 && at / 80 < 23) s[at + 1] = Cell{'x', static_cast<TextAttribute>(byte(rng))};
            last_row = std::max(last_row, at / 80 + 1);
        }
        // The cursor shown on the row last written.
        const CursorState cursor{1 + frame % 79, last_row, true};
        std::string out, error;
        r.Render(s, cursor, 0, out);
        ASSERT_TRUE(model.Feed(out, error)) << error;
        ASSERT_TRUE(Shows(model, s, 25, BbsCaps())) << "frame " << frame;
        ASSERT_EQ(model.CursorRow(), cursor.row) << "frame " << frame;
        ASSERT_EQ(model.CursorColumn(), cursor.column) << "frame " << frame;
    }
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

TEST(SizeNotice, FitsEveryWidthFromEightColumns) {
    EXPECT_EQ(SizeNotice(60, 20), "appgen needs at least 80x24; this terminal is 60x20.");
    EXPECT_EQ(SizeNotice(40, 30), "appgen needs 80x24; this is 40x30.");
    EXPECT_EQ(SizeNotice(10, 5), "need 80x24");
    EXPECT_EQ(SizeNotice(8, 2), "min80x24");
    for (int columns = 8; columns <= 200; ++columns) {
        for (int rows : {1, 5, 23, 24, 100, 1000}) {
            const std::string text = SizeNotice(columns, rows);
            EXPECT_LE(static_cast<int>(text.size()), columns) << columns << "x" << rows;
            EXPECT_NE(text.find("80x24"), std::string::npos) << columns << "x" << rows << ": " << text;
        }
    }
    EXPECT_EQ(SizeNotice(3, 3).size(), 3u);

    Renderer r(ColourMode::kIndexed256, 10, 5);
    std::string out;
    r.RenderSizeNotice(out);
    EXPECT_EQ(out, "\x1b[0m\x1b[H\x1b[2J\x1b[?25lneed 80x24");
}

// ---------------------------------------------------------------- the program's screens

ScreenBuffer Golden(const std::string& name) {
    const std::string text = testing::ReadFileBytes(std::filesystem::path(APPGEN_SOURCE_DIR) / "tests" /
                                                    "golden" / (name + ".screen"));
    art::Picture picture;
    std::string error;
    EXPECT_TRUE(art::Parse(text.substr(0, text.find("@cursor")), picture, error)) << name << ": " << error;
    return picture.cells;
}

// The screens in the order a run shows them: each form over the menu.
const char* const kScreens[] = {"title",       "menu", "form-artist",  "menu", "form-coder", "menu",
                                "form-carrier", "menu", "form-bbssite", "menu", "credits"};

// What a terminal's stream shows, each screen in turn, must be the golden
// screen; the stream uses only what the terminal has.
void ShowsEveryScreen(const TerminalCaps& caps, const Profile& profile) {
    Renderer renderer(caps, 80, 25);
    TerminalModel model(80, 25, profile);
    for (const char* name : kScreens) {
        const ScreenBuffer screen = Golden(name);
        std::string out, error;
        renderer.Render(screen, CursorState{1, 25, false}, 0, out);
        ASSERT_TRUE(model.Feed(out, error)) << name << ": " << error;
        EXPECT_TRUE(Shows(model, screen, 25, caps)) << name;
    }
}

// Where most of the screen changes, a clear of the whole screen may be
// shorter; a caller whose terminal does not home on it (a board's UTF-8
// callers) must still see every screen in its place.
TEST(ProgramScreens, ReachACallerWhoseClearLeavesTheCursorWhereItWas) {
    TerminalCaps caps = BbsCaps();
    caps.encoding = OutputEncoding::kUtf8;
    Profile profile = Profile::Cterm();
    profile.cp437 = false;
    profile.clear_homes = false;
    ShowsEveryScreen(caps, profile);
}

// In code page 437 every screen reaches a BBS client cell for cell and colour
// for colour as in UTF-8, in the colours every ANSI-BBS client has.
TEST(ProgramScreens, ReachABbsClientAsInUtf8) {
    ShowsEveryScreen(TerminalCaps::Xterm(ColourMode::kAnsi16), XtermWithoutRep());
    Renderer renderer(BbsCaps(), 80, 25);
    TerminalModel model(80, 25, Profile::Cterm());
    for (const char* name : kScreens) {
        const ScreenBuffer screen = Golden(name);
        std::string out, error;
        renderer.Render(screen, CursorState{1, 25, false}, 0, out);
        ASSERT_TRUE(model.Feed(out, error)) << name << ": " << error;
        ScreenBuffer shown{};
        for (int r = 1; r <= 25; ++r) {
            for (int c = 1; c <= 80; ++c) {
                const auto& cell = model.At(r, c);
                const auto code = UnicodeToCp437(cell.glyph);
                ASSERT_TRUE(code.has_value()) << name << " row " << r << " column " << c;
                shown[(r - 1) * 80 + c - 1] =
                    Cell{*code, static_cast<TextAttribute>((cell.fg < 0 ? 7 : cell.fg) | (cell.bg < 0 ? 0 : cell.bg) << 4 |
                                                           (cell.blink ? 0x80 : 0))};
            }
        }
        // The blanks' invisible foregrounds aside, the client's screen is the golden one.
        ScreenBuffer want = screen;
        for (int i = 0; i < kScreenCells; ++i) {
            if (IsBlank(want[i].character)) {
                want[i] = Cell{' ', static_cast<TextAttribute>(want[i].attribute & 0x70)};
                shown[i].attribute &= 0x70;
            }
        }
        EXPECT_EQ(art::Dump(shown), art::Dump(want)) << name;
    }
    for (int p : model.SgrParameters()) {
        EXPECT_TRUE(p == 0 || p == 1 || p == 5 || (p >= 30 && p <= 37) || (p >= 40 && p <= 47))
            << "SGR " << p;
    }
}

// ---------------------------------------------------------------- terminfo

// What the entries of a few terminals have (from their terminfo sources), and
// the stream for each using only that.
TEST(TerminalCapsFromTerminfo, EachStreamUsesOnlyWhatTheEntryHas) {
    struct Case {
        const char* term;
        ColourMode colours;
        bool ech, rep, cha, visibility, shape, sync, reverse;
    } cases[] = {
        {"xterm-256color", ColourMode::kIndexed256, true, true, true, true, true, true, true},
        {"linux", ColourMode::kAnsi16, true, false, true, true, false, true, true},
        {"vt100", ColourMode::kMonochrome, false, false, false, false, false, false, false},
        {"vt220", ColourMode::kMonochrome, true, false, false, true, false, true, false},
        {"screen", ColourMode::kAnsi16, false, false, true, true, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.term);
        const Result<TerminalCaps> d = DetectCaps(c.term, nullptr);
        ASSERT_TRUE(d) << d.failure().Message();
        EXPECT_EQ(d->colours, c.colours);
        EXPECT_EQ(d->encoding, OutputEncoding::kUtf8);
        EXPECT_EQ(d->erase_characters, c.ech);
        EXPECT_EQ(d->repeat, c.rep);
        EXPECT_EQ(d->column_absolute, c.cha);
        EXPECT_EQ(d->cursor_visibility, c.visibility);
        EXPECT_EQ(d->cursor_shape, c.shape);
        EXPECT_EQ(d->synchronized_output, c.sync);
        EXPECT_EQ(d->reverse, c.reverse);
        EXPECT_FALSE(d->immediate_wrap);
        Profile profile;
        profile.colours = c.colours != ColourMode::kMonochrome;
        profile.extended_colours = c.colours != ColourMode::kMonochrome;
        profile.attributes_off = c.colours != ColourMode::kMonochrome;
        profile.ech = c.ech;
        profile.rep = c.rep;
        profile.cha = c.cha;
        profile.cursor_visibility = c.visibility;
        profile.cursor_shape = c.shape;
        profile.synchronized_output = c.sync;
        profile.reverse = c.reverse;
        ShowsEveryScreen(*d, profile);
    }
}

TEST(TerminalCapsFromTerminfo, XtermStaysAsItWasApartFromRep) {
    TerminalCaps caps = *DetectCaps("xterm-256color", nullptr);
    EXPECT_TRUE(caps.repeat);
    caps.repeat = false;
    EXPECT_EQ(caps, TerminalCaps::Xterm(ColourMode::kIndexed256));
    caps = *DetectCaps("xterm-256color", "truecolor");
    caps.repeat = false;
    EXPECT_EQ(caps, TerminalCaps::Xterm(ColourMode::kTrueColour));
    // A pane of tmux told it is an xterm: everything as it was.
    EXPECT_EQ(*DetectCaps("xterm-256color", nullptr, true), TerminalCaps::Xterm(ColourMode::kIndexed256));
}

TEST(TerminalCapsFromTerminfo, TerminalsThatCannotPlaceTheCursorAreRefused) {
    for (const char* term : {"dumb", "appgen-no-such-terminal", ""}) {
        const Result<TerminalCaps> d = DetectCaps(term, nullptr);
        ASSERT_FALSE(d) << term;
        EXPECT_FALSE(d.failure().Message().empty()) << term;
        EXPECT_EQ(d.failure().Message().find('\n'), std::string::npos);
    }
    EXPECT_FALSE(DetectCaps(nullptr, nullptr));
    // The name is shown, but never as what a terminal would act on.
    const Result<TerminalCaps> odd = DetectCaps("x\x1b]0;title\a-term", nullptr);
    ASSERT_FALSE(odd);
    EXPECT_NE(odd.failure().Message().find("x\\x1b]0;title\\x07-term"), std::string::npos) << odd.failure().Message();
    // Entries that place the cursor in sequences of their own, not ANSI ones.
    for (const char* term : {"vt52", "adm3a"}) {
        const Result<TerminalCaps> d = DetectCaps(term, nullptr);
        ASSERT_FALSE(d) << term;
        EXPECT_NE(d.failure().why.find("without ANSI sequences"), std::string::npos) << d.failure().why;
    }
    // A TERM the database lacks is read as its family's entry.
    const Result<TerminalCaps> family = DetectCaps("xterm-appgen-unknown", nullptr);
    ASSERT_TRUE(family) << family.failure().why;
    EXPECT_EQ(family->colours, ColourMode::kAnsi16);  // as xterm
    // A name longer than the database's longest is said to be too long, not
    // taken for a missing database; one at the bound is still looked up.
    const std::string long_name = "xterm-" + std::string(600, 'x');
    const Result<TerminalCaps> too_long = DetectCaps(long_name.c_str(), nullptr);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.failure().cause, Cause::kNameTooLong);
    EXPECT_NE(too_long.failure().why.find("too long a name"), std::string::npos) << too_long.failure().why;
    const std::string at_bound = "xterm-" + std::string(512 - 6, 'x');
    EXPECT_TRUE(DetectCaps(at_bound.c_str(), nullptr)) << "read as xterm's family";
}

TEST(TerminalCapsFromTerminfo, BbsTerminalsGetTheBbsProfileAndCodePage437) {
    for (const char* term : {"ansi", "ansi-bbs", "pcansi", "pcansi-m", "pc-ansi", "ansi.sys", "ansi.sysk",
                             "qansi", "scoansi", "syncterm", "syncterm-256", "pc3", "cons25", "ansi-256color",
                             "ANSI"}) {
        EXPECT_TRUE(IsBbsTerminal(term)) << term;
        EXPECT_EQ(DefaultEncodingFor(term), OutputEncoding::kCp437) << term;
        const Result<TerminalCaps> d = DetectCaps(term, "truecolor");
        ASSERT_TRUE(d) << term;
        EXPECT_EQ(*d, BbsCaps()) << term;
    }
    for (const char* term : {"xterm-256color", "linux", "vt100", "ansi-m", "ansiterm", "", "tmux-256color"}) {
        EXPECT_FALSE(IsBbsTerminal(term)) << term;
        EXPECT_EQ(DefaultEncodingFor(term), OutputEncoding::kUtf8) << term;
    }
    EXPECT_EQ(DefaultEncodingFor(nullptr), OutputEncoding::kUtf8);
}

}  // namespace
}  // namespace appgen
