// The screen as terminals show it: the title and the menu read back cell for
// cell (glyphs and colours) under each kind of terminal and colour support,
// the cursor keys in both encodings, and the terminal sizes.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "program_ui.h"
#include "tmux_pane.h"

namespace e2e {
namespace {

// ---------------------------------------------------------------- the terminal layer

// The title's text as tmux holds it is the title art (rows 1-16), with the
// prompt on row 1 and its spinner turning through its four frames in red at
// column 29; the cursor stays hidden.
TEST(TerminalLayer, TitleReadsBackAsItsArtWithTheSpinnerTurning) {
    E2E_REQUIRE_TMUX();
    Pane pane;
    const std::string prompt = "[■Press a Key To Continue■] ";
    ASSERT_TRUE(pane.WaitForText(1, 1, prompt));
    const ExpectedScreen want = ArtScreen("title");
    std::string mismatch;
    std::set<std::string> frames;
    ASSERT_TRUE(pane.WaitFor("the spinner's four frames", [&](const ShownScreen& shown) {
        const std::vector<std::string> lines = pane.CaptureLines();
        if (lines.size() != 25) {
            mismatch = "captured " + std::to_string(lines.size()) + " rows";
            return true;
        }
        for (int r = 2; r <= 25; ++r) {
            if (lines[static_cast<std::size_t>(r - 1)] != want.Row(r)) {
                mismatch = "row " + std::to_string(r) + ": \"" + lines[static_cast<std::size_t>(r - 1)] +
                           "\"\n want \"" + want.Row(r) + "\"";
                return true;
            }
        }
        const std::string& first = lines[0];
        const std::string frame = first.rfind(prompt, 0) == 0 ? first.substr(prompt.size()) : "";
        if (std::find(std::begin(kSpinnerFrames), std::end(kSpinnerFrames), frame) == std::end(kSpinnerFrames)) {
            mismatch = "row 1: \"" + first + "\"";
            return true;
        }
        if (shown.At(29, 1).fg != Foreground(pane.palette(), 4)) {
            mismatch = "the spinner is " + shown.At(29, 1).fg.Describe() + ", not red";
            return true;
        }
        frames.insert(frame);
        return frames.size() == 4;
    }));
    EXPECT_EQ(mismatch, "");
    EXPECT_FALSE(pane.Cursor().visible) << "the cursor shows on the title";
}

// tmux runs a one-string command through the account's shell; the panes give
// theirs as a program and its arguments, so an account whose shell refuses
// logins (a service account, CI's) runs them all the same.
TEST(TerminalLayer, PanesStartUnderAnAccountWhoseShellRefusesLogins) {
    E2E_REQUIRE_TMUX();
    const char* nologin = "/usr/sbin/nologin";
    if (::access(nologin, X_OK) != 0) GTEST_SKIP() << nologin << " is missing";
    const char* before = std::getenv("SHELL");
    const std::string saved = before ? before : "";
    ::setenv("SHELL", nologin, 1);
    {
        Pane pane;
        EXPECT_TRUE(TitleToMenu(pane));
    }
    if (before) ::setenv("SHELL", saved.c_str(), 1);
    else ::unsetenv("SHELL");
}

// ---------------------------------------------------------------- terminal kinds

struct TerminalCase {
    const char* term;
    bool truecolor;
};
void PrintTo(const TerminalCase& c, std::ostream* out) {
    *out << "TERM=" << c.term << (c.truecolor ? " COLORTERM=truecolor" : "");
}

class TerminalKinds : public ::testing::TestWithParam<TerminalCase> {};

// The title and the menu read back cell for cell in the colours of the
// terminal's kind; Up and Down work as CSI and as SS3 sequences; Quit leaves
// the credits and gives the terminal back.
TEST_P(TerminalKinds, ScreensColoursKeysAndQuit) {
    E2E_REQUIRE_TMUX();
    PaneOptions options;
    options.term = GetParam().term;
    options.truecolor = GetParam().truecolor;
    Pane pane(options);
    const Palette palette = pane.palette();
    ShownScreen title;
    ASSERT_TRUE(pane.WaitFor("the title", [&](const ShownScreen& s) {
        return static_cast<bool>(ScreenMatches(s, ExpectedTitle(s), palette));
    }, &title)) << ScreenMatches(title, ExpectedTitle(title), palette).message();
    EXPECT_EQ(title.Text(38, 7, 18), "Join A Cool Group!");
    EXPECT_EQ(title.At(38, 7).fg, Foreground(palette, 15));
    EXPECT_EQ(title.At(39, 7).fg, Foreground(palette, 4));
    EXPECT_EQ(title.At(47, 7).fg, Foreground(palette, 12));
    EXPECT_FALSE(pane.Cursor().visible);

    pane.Keys(" ");
    ShownScreen menu;
    ASSERT_TRUE(pane.WaitFor("the menu", [&](const ShownScreen& s) {
        return static_cast<bool>(ScreenMatches(s, ExpectedMenu(), palette));
    }, &menu)) << ScreenMatches(menu, ExpectedMenu(), palette).message();
    EXPECT_EQ(menu.At(16, 4).glyph, "┌");
    EXPECT_EQ(menu.At(16, 4).fg, Foreground(palette, 8)) << "the box is not dark grey";
    EXPECT_EQ(menu.At(36, 4).fg, Foreground(palette, 13)) << "the emblem is not light magenta";
    EXPECT_EQ(menu.At(24, 7).fg, Foreground(palette, 15)) << "the lit label is not white";
    for (int row = 7; row <= 11; ++row) {
        for (int column : {22, 49}) {
            EXPECT_EQ(menu.At(column, row).glyph, "■") << "column " << column << " row " << row;
            EXPECT_EQ(menu.At(column, row).fg, Foreground(palette, 0));
            EXPECT_EQ(menu.At(column, row).bg, Background(palette, 7));
        }
    }
    EXPECT_FALSE(pane.Cursor().visible);

    const struct {
        std::string_view key;
        int lit;
    } moves[] = {{kDown, 2}, {kDownSs3, 3}, {kUpSs3, 2}, {kUp, 1}, {kUpSs3, 5}, {kDownSs3, 1}, {kUp, 5}};
    for (const auto& move : moves) {
        pane.Keys(move.key);
        ASSERT_TRUE(pane.WaitFor("item " + std::to_string(move.lit) + " lit", [&](const ShownScreen& s) {
            return MenuLit(s, move.lit, palette);
        }));
    }
    pane.Keys(kEnter);
    const ShownScreen last = pane.ExpectExit(0, 6);
    EXPECT_EQ(last.Text(18, 2, 35), "Code By Nova Fist-=-Ansi by Morwena") << last.Dump();
    EXPECT_EQ(last.Text(1, 4, 30), "Please U/l it to Nova Fist  on") << last.Dump();
    EXPECT_EQ(last.At(18, 2).fg, Foreground(palette, 8));
    EXPECT_EQ(last.At(1, 4).fg, Foreground(palette, 8));
}

INSTANTIATE_TEST_SUITE_P(
    Terms, TerminalKinds,
    ::testing::Values(TerminalCase{"xterm-256color", false}, TerminalCase{"xterm-256color", true},
                      TerminalCase{"tmux-256color", false}, TerminalCase{"tmux-256color", true},
                      TerminalCase{"screen", false}, TerminalCase{"screen", true},
                      TerminalCase{"linux", false}, TerminalCase{"linux", true}),
    [](const auto& info) {
        std::string name = info.param.term;
        for (char& c : name) {
            if (c == '-') c = '_';
        }
        return name + (info.param.truecolor ? "_truecolor" : "");
    });

// ---------------------------------------------------------------- sizes

struct SizeCase {
    int width, height;
    int break_row;  // where "^C" stands once the program is over
    int exit_row;   // where the shell's output goes
};
void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.width << "x" << c.height; }

class Sizes : public ::testing::TestWithParam<SizeCase> {};

// The 80x25 screen at the top-left of the terminal, as much of it as fits in
// 24 rows and nothing beyond column 80 or row 25; Ctrl-C at "Kick a Key" on
// row 24 leaves the shell below the screen (scrolling a 24-row terminal).
TEST_P(Sizes, ScreenAtTheTopLeftAndTheExitBelowIt) {
    E2E_REQUIRE_TMUX();
    const SizeCase& size = GetParam();
    PaneOptions options;
    options.width = size.width;
    options.height = size.height;
    Pane pane(options);
    const Palette palette = pane.palette();
    const int rows = std::min(size.height, 25);
    ShownScreen title;
    ASSERT_TRUE(pane.WaitFor("the title", [&](const ShownScreen& s) {
        return static_cast<bool>(ScreenMatches(s, ExpectedTitle(s), palette, rows));
    }, &title)) << ScreenMatches(title, ExpectedTitle(title), palette, rows).message();
    EXPECT_TRUE(NothingOutside80x25(title));

    pane.Keys(" ");
    ShownScreen menu;
    ASSERT_TRUE(pane.WaitFor("the menu", [&](const ShownScreen& s) {
        return static_cast<bool>(ScreenMatches(s, ExpectedMenu(), palette, rows));
    }, &menu)) << ScreenMatches(menu, ExpectedMenu(), palette, rows).message();
    EXPECT_TRUE(NothingOutside80x25(menu));

    const FormKind& form = kForms[0];
    pane.Keys(MenuKeys(form.item));
    const ExpectedScreen art = ArtScreen(form.art);
    ASSERT_TRUE(pane.WaitFor("the form", [&](const ShownScreen& s) {
        return static_cast<bool>(ScreenMatches(s, art, palette, rows));
    }));
    pane.Keys(TypedAnswers(ShortAnswers('Z', form.fields)));
    ShownScreen kick;
    ASSERT_TRUE(pane.WaitForText(33, 24, "Kick a Key", &kick));
    EXPECT_TRUE(NothingOutside80x25(kick));

    pane.Keys(kCtrlC);
    const ShownScreen last = pane.ExpectExit(255, size.exit_row);
    EXPECT_NE(last.Row(size.break_row).find("^C"), std::string::npos) << last.Dump();
    EXPECT_NE(last.Row(size.break_row).find("ck a Key"), std::string::npos) << last.Dump();
    for (int r = size.exit_row + 1; r <= size.height; ++r) EXPECT_EQ(last.Row(r), "") << "row " << r;
}

INSTANTIATE_TEST_SUITE_P(Terminals, Sizes,
                         ::testing::Values(SizeCase{80, 25, 24, 25}, SizeCase{80, 24, 23, 24},
                                           SizeCase{132, 43, 24, 25}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

}  // namespace
}  // namespace e2e
