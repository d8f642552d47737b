// The console services on the in-memory screen: writing, wrapping, scrolling,
// colours, keys, pauses, Ctrl-Break and the end of input.
#include <gtest/gtest.h>
#include <iconv.h>

#include <map>

#include "console/console.h"
#include "core/console_state.h"
#include "core/cp437.h"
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

namespace appgen {
namespace {

// The glyphs of codes 0-31 and 127, which the C library's code page 437 table
// gives as the ASCII control codes: the program's own choice, named here.
struct LowGlyph {
    std::uint8_t code;
    char32_t glyph;
    const char* name;
};
constexpr LowGlyph kLowGlyphs[] = {
    {0, U' ', "SPACE (code 0 shows as a blank)"},
    {1, U'\u263A', "WHITE SMILING FACE"},        {2, U'\u263B', "BLACK SMILING FACE"},
    {3, U'\u2665', "BLACK HEART SUIT"},          {4, U'\u2666', "BLACK DIAMOND SUIT"},
    {5, U'\u2663', "BLACK CLUB SUIT"},           {6, U'\u2660', "BLACK SPADE SUIT"},
    {7, U'\u2022', "BULLET"},                    {8, U'\u25D8', "INVERSE BULLET"},
    {9, U'\u25CB', "WHITE CIRCLE"},              {10, U'\u25D9', "INVERSE WHITE CIRCLE"},
    {11, U'\u2642', "MALE SIGN"},                {12, U'\u2640', "FEMALE SIGN"},
    {13, U'\u266A', "EIGHTH NOTE"},              {14, U'\u266B', "BEAMED EIGHTH NOTES"},
    {15, U'\u263C', "WHITE SUN WITH RAYS"},      {16, U'\u25BA', "BLACK RIGHT-POINTING POINTER"},
    {17, U'\u25C4', "BLACK LEFT-POINTING POINTER"}, {18, U'\u2195', "UP DOWN ARROW"},
    {19, U'\u203C', "DOUBLE EXCLAMATION MARK"},  {20, U'\u00B6', "PILCROW SIGN"},
    {21, U'\u00A7', "SECTION SIGN"},             {22, U'\u25AC', "BLACK RECTANGLE"},
    {23, U'\u21A8', "UP DOWN ARROW WITH BASE"},  {24, U'\u2191', "UPWARDS ARROW"},
    {25, U'\u2193', "DOWNWARDS ARROW"},          {26, U'\u2192', "RIGHTWARDS ARROW"},
    {27, U'\u2190', "LEFTWARDS ARROW"},          {28, U'\u221F', "RIGHT ANGLE"},
    {29, U'\u2194', "LEFT RIGHT ARROW"},         {30, U'\u25B2', "BLACK UP-POINTING TRIANGLE"},
    {31, U'\u25BC', "BLACK DOWN-POINTING TRIANGLE"}, {127, U'\u2302', "HOUSE"},
};

// Every code of the table against the C library's CP437 conversion; the
// codes it gives as controls against the glyphs above. The way back as well.
TEST(CodePage437, TheWholeTableAgreesWithTheCLibrarysAndTheNamedGlyphs) {
    const iconv_t convert = ::iconv_open("UTF-32LE", "CP437");
    ASSERT_NE(convert, reinterpret_cast<iconv_t>(-1)) << "the C library has no CP437 conversion";
    std::map<int, const LowGlyph*> own;
    for (const LowGlyph& g : kLowGlyphs) own[g.code] = &g;
    for (int code = 0; code < 256; ++code) {
        char in = static_cast<char>(code);
        std::uint8_t out[4] = {};
        char* in_at = &in;
        char* out_at = reinterpret_cast<char*>(out);
        std::size_t in_left = 1, out_left = sizeof out;
        ASSERT_NE(::iconv(convert, &in_at, &in_left, &out_at, &out_left), static_cast<std::size_t>(-1)) << code;
        const char32_t library = out[0] | out[1] << 8 | out[2] << 16 | static_cast<char32_t>(out[3]) << 24;
        const auto kept = own.find(code);
        const char32_t expected = kept != own.end() ? kept->second->glyph : library;
        if (kept != own.end()) {
            EXPECT_EQ(library, static_cast<char32_t>(code)) << "the library draws code " << code;
        }
        EXPECT_EQ(static_cast<std::uint32_t>(Cp437ToUnicode(static_cast<std::uint8_t>(code))),
                  static_cast<std::uint32_t>(expected))
            << "code " << code << (kept != own.end() ? std::string(" (") + kept->second->name + ")" : "");
        if (code != 0 && (code < 32 || code >= 127)) {
            EXPECT_EQ(UnicodeToCp437(expected), static_cast<std::uint8_t>(code)) << "code " << code;
        }
    }
    ::iconv_close(convert);
}

// Text to code page 437 under each caller's rule: the screen's (no control
// codes, '?' for what it cannot show), the line mode's (a control code as
// its look-alike) and a pack's (no stand-in: the first character not taken
// stops it, saying why).
TEST(CodePage437, TextConvertsUnderItsRuleWithItsStandIn) {
    const Cp437Rule as_is = [](std::uint8_t code) -> std::optional<std::uint8_t> { return code; };
    const Cp437Rule no_controls = [](std::uint8_t code) -> std::optional<std::uint8_t> {
        if (IsCp437ControlCode(code)) return std::nullopt;
        return code;
    };
    const Cp437Rule drawable = [](std::uint8_t code) -> std::optional<std::uint8_t> { return Cp437Drawable(code); };
    using Stop = Cp437Text::Stop;
    struct Case {
        const char* name;
        std::string utf8;
        const Cp437Rule* rule;
        std::optional<char> stand_in;
        std::string codes;
        Stop stop;
    };
    const Case cases[] = {
        {"ASCII", "Fourth Wall", &as_is, std::nullopt, "Fourth Wall", Stop::kNone},
        {"glyphs of the code page", "caf\u00e9 \u2591\u2593 \u266a", &as_is, std::nullopt, "caf\x82 \xb0\xb2 \x0d", Stop::kNone},
        {"no code: a stand-in", "a\u20acb", &as_is, '?', "a?b", Stop::kNone},
        {"no code: stopped", "a\u20acb", &as_is, std::nullopt, "a", Stop::kNoCode},
        {"each byte not UTF-8 one stand-in", "a\xff\xc3z", &as_is, '?', "a??z", Stop::kNone},
        {"a cut sequence stops", "ab\xe2\x96", &as_is, std::nullopt, "ab", Stop::kNoCode},
        {"a surrogate is no character", "\xed\xa0\x80!", &as_is, '?', "???" "!", Stop::kNone},
        {"refused: a stand-in", "a\tb\x1b" "c", &no_controls, '?', "a?b?c", Stop::kNone},
        {"refused: stopped", "ok\x07no", &no_controls, std::nullopt, "ok", Stop::kRefused},
        {"the glyph of a control code refused", "\u25d9", &no_controls, '?', "?", Stop::kNone},
        {"a control's look-alike", "\u2190x\u2302", &drawable, '?', "<x\x1e", Stop::kNone},
        {"empty", "", &no_controls, std::nullopt, "", Stop::kNone},
    };
    for (const Case& c : cases) {
        const Cp437Text text = TextToCp437(c.utf8, *c.rule, c.stand_in);
        EXPECT_EQ(text.codes, c.codes) << c.name;
        EXPECT_EQ(text.stop, c.stop) << c.name;
    }
}

}  // namespace
}  // namespace appgen
