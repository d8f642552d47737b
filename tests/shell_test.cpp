// The title, the main menu, the main loop and the credits, driven through the
// whole program with scripted keys.
#include <gtest/gtest.h>

#include "console/console.h"
#include "core/console_state.h"
#include "core/unpack.h"
#include "model/kinds.h"
#include "screens/images.h"
#include "shell/menu.h"
#include "shell/program.h"
#include "test_console.h"

namespace appgen {
namespace {

using testing::MatchesGolden;
using testing::RowText;
using testing::RunScripted;
using testing::RunWholeProgram;
using testing::Script;
using testing::ScreenText;

// Runs the menu on its own, or the whole program from title to credits, under scripted keys, then
// checks the screens, exit code, cursor and clock that come back. The menu-only tests go through a
// small program that draws the picture, waits for a choice and ends, leaving the choice in a
// global for the test to read. LitItem links the screen checks: it compares the five label rows
// with the two tables below and returns the item that is lit. The script's delays add up to the
// times that the end-time checks use.
constexpr std::string_view kPictureLabels[5] = {
    "..Artist Applicant......", "..Coder Applicant.......", "..Vga Artist Applicant..",
    "..Distro Site Applicant.", "..Quit Application......"};
// A lit row has its own text, not just another colour: items 1 to 4 differ from the picture's
// labels in their characters. Quit reads the same in both tables, so there the white attribute
// alone tells lit from unlit.
constexpr std::string_view kLitLabels[5] = {
    "..Artist.Applicant......", "..Coder.Applicant.......", "..Carrier....Applicant..",
    "..BBS.Site....Applicant.", "..Quit Application......"};

// The scripted program returns nothing, so the choice leaves it through this global. A run that
// ends before the assignment leaves the value of an earlier test here.
MenuChoice g_choice = 0;

void OneMenu() {
    ClearScreen();
    DrawMenuScreen();
    g_choice = ChooseMenuItem();
    EndProgram(0);
}

// The item lit on a screen (0 when none), checking every label on the way.
int LitItem(const ScreenBuffer& s) {
    int lit = 0;
    for (int item = 1; item <= 5; ++item) {
        // Item 1 is on row 7 and the label covers columns 24 to 47, 24 characters. The cell index
        // counts from 0: for item 1 it is 6 * 80 + 23 = 503, the label's first cell.
        const std::string label = RowText(s, 6 + item, 24, 47);
        const TextAttribute a = s[(5 + item) * 80 + 23].attribute;
        if (label == kLitLabels[item - 1] && a == kWhite) {
            bool all_white = true;
            // The whole label has to be white. For items 1 to 4, a lit text with one cell in
            // another colour falls through to the picture's label and fails there.
            for (int c = 24; c <= 47; ++c) all_white &= s[(5 + item) * 80 + c - 1].attribute == kWhite;
            if (all_white) {
                EXPECT_EQ(lit, 0) << "two items lit";
                lit = item;
                continue;
            }
        }
        EXPECT_EQ(label, kPictureLabels[item - 1]) << "item " << item;
    }
    return lit;
}

struct MenuCase {
    // The name becomes part of the test's name, so it has to be letters and digits and differ from
    // case to case.
    const char* name;
    std::string keys;
    int choice;
};
// Test names and failure messages say which case it is, not its bytes.
void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

class MenuTable : public ::testing::TestWithParam<MenuCase> {};

TEST_P(MenuTable, KeysMoveTheHighlightAndEnterChooses) {
    const auto& c = GetParam();
    // The case's keys move the highlight and the Enter added here ends the menu, so the key
    // strings hold no Enter of their own.
    const auto outcome = RunScripted(OneMenu, Script{}.Type(c.keys).Enter());
    EXPECT_EQ(g_choice, c.choice);
    EXPECT_EQ(LitItem(outcome.screen), c.choice);
    EXPECT_EQ(outcome.cursor.column, 1);
    // The cursor ends one row below the lit item: item 1 is on row 7, so the cursor is on row 8.
    EXPECT_EQ(outcome.cursor.row, 7 + c.choice);
}

// An arrow key is two codes, 0 and then P (80, down) or H (72, up); the explicit lengths keep the
// zero bytes, which would otherwise end the string. The highlight starts on item 1. The
// twelve-byte case is six downs, 1-2-3-4-5-1-2, so it ends on 2; PPH goes 1-2-3-2; three downs and
// an up go 1-2-3-4-3.
INSTANTIATE_TEST_SUITE_P(
    Moves, MenuTable,
    ::testing::Values(MenuCase{"EnterAtOnce", "", 1},
                      MenuCase{"Down", std::string("\0P", 2), 2},
                      MenuCase{"UpWrapsToQuit", std::string("\0H", 2), 5},
                      MenuCase{"DownFiveTimesWraps", std::string("\0P\0P\0P\0P\0P\0P", 12), 2},
                      MenuCase{"DownFromQuitWraps", std::string("\0H\0P", 4), 1},
                      MenuCase{"CapitalLettersMove", "PPH", 2},
                      MenuCase{"OtherKeysAreIgnored", std::string("hpx\x1b\t 1\0;\0K", 11), 1},
                      MenuCase{"UpThenDown", std::string("\0P\0P\0P\0H", 8), 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Menu, EachMoveRedrawsOneLitLabelAndIgnoredKeysChangeNothing) {
    const auto outcome = RunScripted(OneMenu, Script{}
                                                  .After(10).Extended(80)
                                                  .After(10).Extended(80)
                                                  .After(10).Type("x")
                                                  .After(10).Extended(80)
                                                  .After(10).Enter());
    std::vector<int> lit;
    // LitItem also checks the unlit labels of each frame, so this shows that the item left behind
    // got its picture text back.
    for (const auto& f : outcome.frames) lit.push_back(LitItem(f.screen));
    EXPECT_EQ(lit, (std::vector<int>{1, 2, 3, 4}));  // the ignored x showed nothing new
    EXPECT_EQ(g_choice, 4);
}

TEST(Menu, ATypedGlyphOfEnterChoosesNothing) {
    // ♪ typed in UTF-8 is code 13 marked as a glyph, as the key decoder gives it.
    const auto outcome = RunScripted(
        [] {
            ClearScreen();
            DrawMenuScreen();
            g_choice = ChooseMenuItem();
            EndProgram(0);
        },
        Script{}.Bytes("♪").Extended(80).Enter());
    // The glyph moves nothing and the down arrow goes from 1 to 2. Had the glyph counted as Enter,
    // the choice would be 1.
    EXPECT_EQ(g_choice, 2);
    EXPECT_EQ(LitItem(outcome.screen), 2);
}

// The menu's picture has a labelled row for every kind of the table, then
// Quit's, and nothing below: a kind added to the table without its row on the
// picture fails here, not on an applicant's screen.
TEST(Menu, ThePictureHasARowForEveryKindThenQuit) {
    ScreenBuffer picture{};
    UnpackScreen(kMenuImage, picture);
    const auto kinds = model::Kinds();
    const auto label = [&](std::size_t item) {
        return RowText(picture, 6 + static_cast<int>(item), 24, 24 + 23);
    };
    for (std::size_t item = 1; item <= kinds.size(); ++item) {
        const std::string text = label(item);
        EXPECT_TRUE(text.starts_with("..") && text.find("Applicant") != std::string::npos)
            << "row of " << kinds[item - 1].display_name << ": \"" << text << "\"";
        // The table's label has to be as long as the picture's, 24 characters, so that one fits
        // the other's columns exactly.
        EXPECT_EQ(kinds[item - 1].menu_label.size(), text.size());
    }
    EXPECT_EQ(label(kinds.size() + 1), "..Quit Application......");
    EXPECT_EQ(label(kinds.size() + 2).find(".."), std::string::npos) << label(kinds.size() + 2);
}

TEST(Menu, HighlightNothingLeavesLightGreyOnBlack) {
    const auto outcome = RunScripted(
        [] {
            // The blue background makes the check tell something: if the highlight left the
            // colours as they were, the x would be written on blue.
            SetTextBackground(kBlue);
            ClearScreen();
            HighlightMenuItem(0);
            WriteText("x");
            EndProgram(0);
        },
        Script{});
    // LitItem expects the unlit text in all five rows, yet DrawMenuScreen is not called here, so
    // HighlightMenuItem(0) has to write the labels itself.
    EXPECT_EQ(LitItem(outcome.screen), 0);
    EXPECT_EQ(outcome.screen[0].attribute, kLightGrey);
}

TEST(Program, TitleScreen) {
    const auto outcome = RunScripted(RunWholeProgram, Script{}.After(1000).Break());
    EXPECT_EQ(outcome.exit_code, 255);
    // The title as it stood while the prompt waited, spinner at "/" after a turn.
    EXPECT_TRUE(MatchesGolden("title", ScreenText(outcome.frames.end()[-2].screen, outcome.frames.end()[-2].cursor)));
    EXPECT_FALSE(outcome.cursor.visible);
}

TEST(Program, TheKeyLeftByTheTitleReachesTheMenu) {
    // An extended key is two codes and the title takes the first, so 80 or 72 is left for the
    // menu, which reads it as P or H and moves to 2 or 5. Code 59 is left over too but moves
    // nothing. Enter and the typed P are one code, used up by the title.
    struct Case {
        const char* name;
        Script keys;
        int lit;
    } cases[] = {
        {"Down", Script{}.After(100).Extended(80), 2},
        {"Up", Script{}.After(100).Extended(72), 5},
        {"OtherExtended", Script{}.After(100).Extended(59), 1},
        {"Enter", Script{}.After(100).Enter(), 1},
        {"Letter", Script{}.After(100).Type("P"), 1},
    };
    for (auto& c : cases) {
        const auto outcome = RunScripted(RunWholeProgram, c.keys.After(1000).Break());
        EXPECT_EQ(outcome.exit_code, 255) << c.name;
        EXPECT_EQ(LitItem(outcome.screen), c.lit) << c.name;
    }
}

TEST(Program, QuitAtOnceShowsTheCreditsForAboutASecondAndEndsWithZero) {
    // Keys pressed during the credits are not read and change nothing.
    const auto outcome = RunScripted(
        RunWholeProgram, Script{}.After(100).Enter().After(300).Extended(72).After(10).Enter().After(50).Type("zz"));
    EXPECT_EQ(outcome.exit_code, 0);
    // The Enter that chooses Quit comes at 100 + 300 + 10 = 410 ms, after one up has wrapped from
    // item 1 to 5. The credits then last 1200 ms, and the zz at 460 ms does not shorten them.
    EXPECT_EQ(outcome.end_time - 410, 1200);
    EXPECT_FALSE(outcome.cursor.visible) << "no form ran, so the cursor was never shown";
    EXPECT_TRUE(MatchesGolden("credits", ScreenText(outcome.screen, outcome.cursor)));
}

TEST(Program, CtrlBreakDuringTheCreditsEndsWith255) {
    const auto outcome = RunScripted(
        RunWholeProgram, Script{}.After(100).Enter().After(300).Extended(72).After(10).Enter().After(500).Break());
    EXPECT_EQ(outcome.exit_code, 255);
    // Break comes at 410 + 500 = 910 ms, well before the credits would end at 1610, and the
    // program stops at that moment.
    EXPECT_EQ(outcome.end_time, 910);
}

TEST(Program, MenuAfterTheTitle) {
    // The k is used up by the title and leaves item 1 lit. The golden is compared with the frame
    // before the last, the menu as it stood until Break.
    const auto outcome = RunScripted(RunWholeProgram, Script{}.After(100).Type("k").After(300).Break());
    EXPECT_TRUE(MatchesGolden("menu", ScreenText(outcome.frames.end()[-2].screen, outcome.frames.end()[-2].cursor)));
}

}  // namespace
}  // namespace appgen
