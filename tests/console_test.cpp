// The console services on the in-memory screen: writing, wrapping, scrolling,
// colours, keys, pauses, Ctrl-Break and the end of input.
#include <gtest/gtest.h>

#include "console/console.h"
#include "core/console_state.h"
#include "test_console.h"

namespace appgen {
namespace {

using testing::RowText;
using testing::RunScripted;
using testing::Script;

TEST(Console, WritesWrapAtColumn80AndScrollPastRow25) {
    auto outcome = RunScripted(
        [] {
            SetTextColor(kLightCyan);
            ClearScreen();
            MoveCursor(79, 1);
            WriteText("abc");  // b in column 80, c wraps to row 2
            MoveCursor(80, 25);
            SetTextColor(kYellow);
            WriteText("Z");    // column 80 of the last row: the screen scrolls
            EndProgram(0);
        },
        Script{});
    EXPECT_EQ(outcome.exit_code, 0);
    const auto& s = outcome.screen;
    // Everything moved up one row.
    EXPECT_EQ(RowText(s, 1, 1, 1), "c");
    EXPECT_EQ(RowText(s, 24, 80, 80), "Z");
    EXPECT_EQ(s[23 * 80 + 79].attribute, kYellow);
    EXPECT_EQ(RowText(s, 25), std::string(80, ' '));
    EXPECT_EQ(s[24 * 80].attribute, kYellow);  // new row blank in the current attribute
    EXPECT_EQ(outcome.cursor.column, 1);
    EXPECT_EQ(outcome.cursor.row, 25);
}

TEST(Console, ControlCodesMoveOrRingAndOthersShowTheirGlyph) {
    auto outcome = RunScripted(
        [] {
            ClearScreen();
            MoveCursor(5, 3);
            WriteText(std::uint8_t{7});   // bell, no move
            WriteText(std::uint8_t{27});  // Escape shows its glyph
            WriteText(std::uint8_t{8});   // back onto it
            WriteText(std::uint8_t{10});  // down, same column
            WriteText(std::uint8_t{0});   // code 0 is stored as a character
            WriteText(std::uint8_t{13});  // to column 1
            MoveCursor(1, 1);
            WriteText(std::uint8_t{8});   // not past column 1
            MoveCursor(0, 9);             // off the screen: ignored
            EndProgram(0);
        },
        Script{});
    const auto& s = outcome.screen;
    EXPECT_EQ(s[2 * 80 + 4].character, 27);
    EXPECT_EQ(s[3 * 80 + 4].character, 0);
    EXPECT_EQ(outcome.bells, 1);
    EXPECT_EQ(outcome.cursor.column, 1);
    EXPECT_EQ(outcome.cursor.row, 1);
}

TEST(Console, ColoursKeepWhatTheyDoNotSet) {
    auto outcome = RunScripted(
        [] {
            SetTextBackground(kBlue);
            SetTextColor(kYellow + 16);  // blink as well
            ClearScreen();
            SetTextBackground(9);        // background is taken mod 8
            WriteText("x");
            SetTextColor(kWhite);
            WriteText("y");
            EndProgram(0);
        },
        Script{});
    EXPECT_EQ(outcome.screen[0].attribute, 0x80 | 0x10 | kYellow);
    EXPECT_EQ(outcome.screen[1].attribute, 0x10 | kWhite);
    EXPECT_EQ(outcome.screen[2].attribute, 0x80 | 0x10 | kYellow);  // cleared with the old one
}

// Keys read by a program that records them, to check the queue and the break.
std::vector<int> g_codes;

void ReadForever() {
    g_codes.clear();
    ClearScreen();
    WriteText("ready");
    for (;;) g_codes.push_back(ReadKeyCode());
}

TEST(Console, KeysArriveInOrderAndEndOfInputEndsWithCtrlBreak) {
    auto outcome = RunScripted(ReadForever, Script{}.Type("ab").Extended(72).After(500).Type("c"));
    EXPECT_EQ(g_codes, (std::vector<int>{'a', 'b', 0, 72, 'c'}));
    EXPECT_EQ(outcome.exit_code, 255);
    EXPECT_EQ(outcome.end_time, 500);
    EXPECT_EQ(RowText(outcome.screen, 1, 1, 7), "ready^C");
    EXPECT_EQ(outcome.cursor.row, 2);
    EXPECT_EQ(outcome.cursor.column, 1);
}

TEST(Console, CtrlBreakEmptiesTheKeyQueueAndEndsAt255) {
    auto outcome = RunScripted(ReadForever, Script{}.Type("x").After(10).Break().Type("yz"));
    EXPECT_EQ(g_codes, (std::vector<int>{'x'}));
    EXPECT_EQ(outcome.exit_code, 255);
    EXPECT_EQ(outcome.end_time, 10);
    EXPECT_EQ(RowText(outcome.screen, 1, 1, 7), "ready^C");
}

TEST(Console, PauseWaitsItsTimeWithKeysQueuedAndWakesForCtrlBreak) {
    auto outcome = RunScripted(
        [] {
            Pause(0);
            Pause(300);
            g_codes.assign(1, KeyWaiting() ? 1 : 0);
            g_codes.push_back(ReadKeyCode());
            Pause(1000);  // the break at 500 cuts it short
            WriteText("not reached");
            EndProgram(0);
        },
        Script{}.After(100).Type("k").After(400).Break());
    EXPECT_EQ(g_codes, (std::vector<int>{1, 'k'}));
    EXPECT_EQ(outcome.exit_code, 255);
    EXPECT_EQ(outcome.end_time, 500);
}

TEST(Console, IoFailureReportsCodeAndPlace) {
    auto outcome = RunScripted([] { IoFailure(101, IoPlace::kWrite); }, Script{});
    EXPECT_EQ(outcome.exit_code, 101);
    EXPECT_EQ(outcome.report, "Runtime error 101 at 0020.");
}

}  // namespace
}  // namespace appgen
