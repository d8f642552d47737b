// The field line editor, the two key prompts and the flashing text, against
// scripted keys and the fake clock.
#include <algorithm>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "console/console.h"
#include "core/console_state.h"
#include "core/keydecoder.h"
#include "system/replace_file.h"
#include "forms/forms.h"
#include "input/fieldeditor.h"
#include "input/prompts.h"
#include "test_console.h"

namespace appgen {
namespace {

using testing::Frame;
using testing::RowText;
using testing::RunScripted;
using testing::ScratchDirectory;
using testing::Script;

// What the program under test hands back.
int g_limit = 0;
// These and g_limit are inputs, not results: EditOneField takes no arguments, so a test sets all
// three before it runs the program. Column and row count from 1, which is why the checks subtract
// one of each to find a cell.
int g_column = 10, g_row = 5;
ShortText g_text;
// TitlePrompt stores a key code here, KickPrompt a colour.
int g_code = -1;

// The exit code 0 comes from EndProgram, which is reached only if ReadField returned, so a test
// can tell a finished field from input that ran out.
void EditOneField() {
    ClearScreen();
    MoveCursor(g_column, g_row);
    g_text = ReadField(g_limit);
    EndProgram(0);
}

// The limit is one more than the characters a field keeps: limit 9 holds eight, limit 3 holds two.
struct FieldCase {
    const char* name;
    int limit;
    // Keys may contain a zero, the first code of an extended key. Such strings are built with an
    // explicit length, as a plain literal would stop at the zero.
    std::string keys;
    std::string text;  // the result
    // One blank more than the visible text, so that a refused character drawn by mistake would
    // show up.
    std::string row;   // row 5 from column 10 as it ends up
};
// Test names and failure messages say which case it is, not its bytes.
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class ReadFieldTable : public ::testing::TestWithParam<FieldCase> {};

// The ASSERT comes before the text is compared because g_text outlives a run: if the field never
// returned, it would still hold the result of an earlier case.
TEST_P(ReadFieldTable, ReturnsTheTextAndLeavesTheScreen) {
    const auto& c = GetParam();
    g_limit = c.limit;
    g_column = 10;
    g_row = 5;
    const auto outcome = RunScripted(EditOneField, Script{}.Type(c.keys));
    ASSERT_EQ(outcome.exit_code, 0) << "the field never took Enter";
    EXPECT_EQ(g_text.View(), c.text);
    // The last column follows from the row's length: the nine characters of "abcdefgh " cover
    // columns 10 to 18.
    EXPECT_EQ(RowText(outcome.screen, 5, 10, 9 + static_cast<int>(c.row.size())), c.row);
    // The low four bits are the foreground, so this checks the colour left for whatever is written
    // after the field.
    EXPECT_EQ(outcome.attribute & 0x0F, kLightCyan);
}

// In BackspaceFreesAPlace eight letters fill the field, the Backspace removes h, x takes its place
// and y is refused. In ExtendedKeyWithOnePlaceKeepsItsZero a and the zero use up both places, so K
// is dropped and half the key remains. In AllTakenBackThenRetyped the first Enter meets an empty
// field and is ignored.
INSTANTIATE_TEST_SUITE_P(
    Fields, ReadFieldTable,
    ::testing::Values(
        FieldCase{"NinthCharacterRefused", 9, "abcdefghi\r", "abcdefgh", "abcdefgh "},
        FieldCase{"BackspaceFreesAPlace", 9, "abcdefgh\bxy\r", "abcdefgx", "abcdefgx "},
        FieldCase{"EnterAndBackspaceOnEmptyDoNothing", 9, "\r\b\r\ba\r", "a", "a "},
        FieldCase{"AllTakenBackThenRetyped", 9, "ab\b\b\rc\r", "c", "c "},
        FieldCase{"ExtendedKeyIsTwoCodes", 5, std::string("a\0K\r", 4), std::string("a\0K", 3),
                  std::string("a\0K ", 4)},
        FieldCase{"ExtendedKeyWithOnePlaceKeepsItsZero", 3, std::string("a\0K\r", 4),
                  std::string("a\0", 2), std::string("a\0 ", 3)},
        FieldCase{"EscapeAndTabAreText", 9, "\x1b\t\r", "\x1b\t", "\x1b\t "},
        FieldCase{"EnterWorksOnAFullField", 3, "xy\r", "xy", "xy "},
        FieldCase{"BellCountsButDoesNotMove", 9, "a\ab\r", "a\ab", "ab "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadField, BackspaceBlanksInBlueAndTheNextLetterTakesThePlace) {
    g_limit = 20;
    g_column = 10;
    g_row = 5;
    auto outcome = RunScripted(EditOneField, Script{}.Type("AB\b"));
    // The screen as it waited for the key after the Backspace (then input ran out).
    const Frame& waiting = outcome.frames.end()[-2];
    // A cell's index is (row - 1) * 80 + (column - 1), so row 5, column 10 is 4 * 80 + 9.
    EXPECT_EQ(waiting.screen[4 * 80 + 9], (Cell{'A', kLightCyan}));
    EXPECT_EQ(waiting.screen[4 * 80 + 10], (Cell{' ', kBlue}));
    EXPECT_EQ(waiting.cursor.column, 11);

    // The same keys with a letter and Enter added: C must land on the blanked cell in the text
    // colour, and B must be gone from the result.
    outcome = RunScripted(EditOneField, Script{}.Type("AB\bC\r"));
    EXPECT_EQ(g_text.View(), "AC");
    EXPECT_EQ(outcome.screen[4 * 80 + 10], (Cell{'C', kLightCyan}));
}

// From column 78 the letters a, b and c fill row 5 to its end, and d and e go to columns 1 and 2
// of row 6. Three Backspaces take back e, d and c, the last one crossing the row boundary, so X
// lands in column 80. The limit of 10 leaves room for nine characters and plays no part.
TEST(ReadField, BackspaceAfterAWrapStepsBackToColumn80OfTheRowAbove) {
    g_limit = 10;
    g_column = 78;
    g_row = 5;
    const auto outcome = RunScripted(EditOneField, Script{}.Type("abcde\b\b\bX\r"));
    EXPECT_EQ(g_text.View(), "abX");
    const auto& s = outcome.screen;
    EXPECT_EQ(RowText(s, 5, 78, 80), "abX");
    EXPECT_EQ(s[5 * 80 + 0], (Cell{' ', kBlue}));  // where d stood
    EXPECT_EQ(s[5 * 80 + 1], (Cell{' ', kBlue}));  // where e stood
    // Writing X in column 80 wraps the cursor again, to the start of row 6.
    EXPECT_EQ(outcome.cursor.column, 1);
    EXPECT_EQ(outcome.cursor.row, 6);
}

std::string g_bytes;
FieldKind g_kind = FieldKind::kAnswer;

void EditTypedField() {
    ClearScreen();
    MoveCursor(10, 5);
    g_text = ReadField(g_limit, g_kind);
    EndProgram(0);
}

struct TypedCase {
    const char* name;
    FieldKind kind;
    std::string bytes;  // UTF-8, as the terminal sends it
    std::string text;   // the result, code page 437
    // GoogleTest finds this friend through its argument's type, so a failure prints the case's
    // name and not its control codes.
    friend void PrintTo(const TypedCase& c, std::ostream* os) { *os << c.name; }
};

class TypedGlyphs : public ::testing::TestWithParam<TypedCase> {};

// A character typed in UTF-8 whose code page 437 code is a control code never
// edits: ◘ is no Backspace, ♪ no Enter, • rings no bell, ◙ is no line feed.
TEST_P(TypedGlyphs, NeverEditAndAreTextOnlyWhereTheFieldTakesThem) {
    const auto& c = GetParam();
    g_limit = 9;
    g_bytes = c.bytes;
    g_kind = c.kind;
    const auto outcome = RunScripted(EditTypedField, Script{}.Bytes(g_bytes));
    // Put back before the ASSERT, which leaves the function when it fails.
    g_kind = FieldKind::kAnswer;
    ASSERT_EQ(outcome.exit_code, 0) << "the field never took Enter";
    EXPECT_EQ(g_text.View(), c.text);
    // The extra column checks that the cell after the text is still blank: for "abc" the range is
    // columns 10 to 13.
    EXPECT_EQ(RowText(outcome.screen, 5, 10, 9 + static_cast<int>(c.text.size()) + 1), c.text + " ");
    EXPECT_EQ(outcome.cursor.row, 5);
    EXPECT_EQ(outcome.bells, 0);
}

// In TheKeysThemselvesStillEdit the byte 7F removes b and the Backspace removes a, so only c and
// the Escape remain. The same code 7F typed as the glyph ⌂ is text in a file name and ignored in
// an answer.
INSTANTIATE_TEST_SUITE_P(
    Fields, TypedGlyphs,
    ::testing::Values(
        TypedCase{"AnAnswerIgnoresEditingGlyphs", FieldKind::kAnswer, "ab◘♪•◙c\r", "abc"},
        TypedCase{"AnAnswerIgnoresEveryGlyph", FieldKind::kAnswer, "x☺¶§⌂←○▲\r", "x"},
        TypedCase{"TheKeysThemselvesStillEdit", FieldKind::kAnswer, "ab\x7f\bc\x1b\r", "c\x1b"},
        TypedCase{"AFileNameTakesParagraphSectionAndHouse", FieldKind::kFileName, "ab¶§◘⌂♪\r",
                  "ab\x14\x15\x7f"},
        TypedCase{"AFileNameIgnoresTheOtherGlyphs", FieldKind::kFileName, "a☺•◙b\r", "ab"}),
    [](const auto& info) { return std::string(info.param.name); });

ShortText g_name;
std::optional<ShortText> g_problem;

void NameAndCreate() {
    ClearScreen();
    g_name = AskFileName();
    std::string file_name(g_name.View());
    file_name += ".ART";
    // The optional outlives a run, so an old failure has to be cleared before this attempt.
    g_problem.reset();
    if (const auto failure = ReplaceTextFile(ShortText(file_name), "x")) g_problem = failure->problem;
    EndProgram(0);
}

TEST(NameEntry, ParagraphSectionAndHouseReachTheHostNameAsUtf8) {
    ScratchDirectory dir;
    g_bytes = "n¶§⌂\r";
    const auto outcome = RunScripted(NameAndCreate, Script{}.Bytes(g_bytes));
    ASSERT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(g_name.View(), "n\x14\x15\x7f");
    EXPECT_FALSE(g_problem) << g_problem->View();
    // The name holds the codes 14, 15 and 7F, while the file on disk must carry the UTF-8 bytes of
    // the same three characters.
    EXPECT_TRUE(std::filesystem::is_regular_file("n\xc2\xb6\xc2\xa7\xe2\x8c\x82.ART"));
    // The four typed characters replace the first four of eight dots; with the brackets and the
    // semicolon the row is 11 columns long.
    EXPECT_EQ(RowText(outcome.screen, 2, 1, 11), "[n\x14\x15\x7f....];");
}

// The prompts, with the key that ends them read afterwards.
void TitlePrompt() {
    ClearScreen();
    PressAKeyPrompt("Press a Key To Continue");
    // Reading a key after the prompt shows which one it left in the queue.
    g_code = ReadKeyCode();
    EndProgram(0);
}

TEST(PressAKeyPrompt, SpinsFourFramesEvery50MsAndTestsTheKeyAfterEachTurn) {
    const auto outcome = RunScripted(TitlePrompt, Script{}.After(430).Type("k"));
    EXPECT_EQ(g_code, 'k');
    EXPECT_EQ(outcome.end_time, 600);  // the turn begun at 400 ends at 600
    // Looking for a key typed ahead shows nothing: the first frame has the prompt.
    const std::vector<Frame>& frames = outcome.frames;
    const auto& first = frames.front().screen;
    EXPECT_EQ(RowText(first, 1, 1, 28), "[\xfePress a Key To Continue\xfe] ");
    EXPECT_EQ(first[0].attribute, kWhite);
    EXPECT_EQ(first[1].attribute, kLightGrey);
    EXPECT_EQ(first[2].attribute, kDarkGrey);
    EXPECT_EQ(first[25].attribute, kLightGrey);
    EXPECT_EQ(first[26].attribute, kWhite);
    std::vector<std::pair<std::int64_t, int>> spins;
    for (const Frame& f : frames) {
        // The cursor rests on the spinner's own cell in each frame, column 29, which is index 28
        // of the first row.
        ASSERT_EQ(f.cursor.column, 29);
        ASSERT_EQ(f.screen[28].attribute, kRed);
        spins.emplace_back(f.at, f.screen[28].character);
    }
    std::vector<std::pair<std::int64_t, int>> expected;
    // Twelve frames are expected, at 0 to 550 ms. The shape is chosen by (t / 50) % 4, so 150
    // gives '/' and 200 starts again with 196.
    for (int t = 0; t < 600; t += 50) expected.emplace_back(t, std::array<int, 4>{196, '\\', 179, '/'}[(t / 50) % 4]);
    EXPECT_EQ(spins, expected);
}

TEST(PressAKeyPrompt, AKeyTypedAheadIsDroppedAndASecondEndsTheFirstTurn) {
    struct Case {
        Script keys;
        int code;
        std::int64_t end;
    } cases[] = {
        {Script{}.Type("a").After(430).Type("k"), 'k', 600},
        {Script{}.Type("ab"), 'b', 200},
        {Script{}.Extended(72), 72, 200},  // only the leading 0 is dropped
    };
    // With "ab" the a is waiting when the prompt starts and is dropped, then b is found at the end
    // of the first turn, 4 * 50 = 200 ms. An extended key is two codes, so its second one does the
    // same.
    for (const auto& c : cases) {
        const auto outcome = RunScripted(TitlePrompt, c.keys);
        EXPECT_EQ(g_code, c.code);
        EXPECT_EQ(outcome.end_time, c.end);
    }
}

ShortText g_kick_text;
bool g_waiting = false;

void KickPrompt() {
    ClearScreen();
    MoveCursor(33, 24);
    KickAKeyPrompt(g_kick_text, kDarkGrey, kLightGrey, 30);
    g_waiting = KeyWaiting();
    // The colour in force after the prompt, kept in g_code.
    g_code = CurrentAttribute() & 0x0F;
    EndProgram(0);
}

// The highlighted letter of each frame shown while the prompt ran.
std::vector<int> Highlights(const testing::Outcome& outcome, int length) {
    std::vector<int> lit;
    for (const Frame& f : outcome.frames) {
        // A finished frame leaves the cursor just past the text, at 33 plus its length.
        if (f.cursor.column != 33 + length) continue;  // the frames, not the step back
        int index = 0;
        for (int i = 1; i <= length; ++i) {
            const TextAttribute a = f.screen[23 * 80 + 32 + i - 1].attribute;
            // The index stays 0 if no letter is lit and becomes -1 if more than one is; neither
            // can match an expected position.
            if (a == kDarkGrey) index = index ? -1 : i;
            else EXPECT_EQ(a, kLightGrey);
        }
        lit.push_back(index);
    }
    return lit;
}

TEST(KickAKeyPrompt, TheHighlightBouncesShowingEachEndOnce) {
    struct Case {
        const char* text;
        std::vector<int> lit;
    } cases[] = {
        {"K", {1, 1, 1, 1, 1, 1, 1}},
        {"Ki", {1, 2, 1, 2, 1, 2, 1}},
        {"Kic", {1, 2, 3, 2, 1, 2, 3}},
        {"Kick a Key", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        g_kick_text = c.text;
        // Frame n begins at 30 * (n - 1) ms. For seven frames the key comes at 190 and the prompt
        // ends with that pause, at 210.
        const int frames = static_cast<int>(c.lit.size());
        // The key comes during the last frame's pause.
        const auto outcome = RunScripted(KickPrompt, Script{}.After(30 * (frames - 1) + 10).Type("n"));
        const int length = static_cast<int>(std::string_view(c.text).size());
        // A frame the same as the one before sends nothing.
        std::vector<int> sent = c.lit;
        // Only neighbouring repeats go: the seven 1s of "K" shrink to one, while 1, 2, 1 stays as
        // it is.
        sent.erase(std::unique(sent.begin(), sent.end()), sent.end());
        EXPECT_EQ(Highlights(outcome, length), sent) << c.text;
        EXPECT_EQ(outcome.end_time, 30 * frames);
        EXPECT_TRUE(g_waiting) << "the key that ended the prompt is still there";
        EXPECT_EQ(outcome.cursor.column, 33);
        // The last letter written sets the colour that remains. "Kic" stops with letter 3 of 3 lit
        // and leaves dark grey; "Ki" stops on letter 1 and leaves light grey.
        EXPECT_EQ(g_code, c.lit.back() == length ? kDarkGrey : kLightGrey) << c.text;
    }
}

void Flash() {
    ClearScreen();
    MoveCursor(5, 2);
    FlashText(g_kick_text, static_cast<std::uint16_t>(g_limit));
    // Written without setting a colour, so it shows the one FlashText leaves behind and where the
    // cursor stands.
    WriteText("!");
    EndProgram(0);
}

TEST(FlashText, CyclesItsColoursAndEndsInBlack) {
    g_kick_text = "flash";
    g_limit = 200;
    auto outcome = RunScripted(Flash, Script{});
    std::vector<std::pair<std::int64_t, int>> seen;
    // Cell 80 + 4 is row 2, column 5, the first letter of the text.
    for (const Frame& f : outcome.frames) seen.emplace_back(f.at, f.screen[80 + 4].attribute);
    EXPECT_EQ(seen, (std::vector<std::pair<std::int64_t, int>>{
                        {0, kDarkGrey}, {200, kLightGrey}, {400, kWhite}, {600, kLightGrey},
                        {800, kDarkGrey}, {1000, kBlack}}));
    EXPECT_EQ(RowText(outcome.screen, 2, 5, 10), "flash!");
    EXPECT_EQ(outcome.screen[80 + 9].attribute, kBlack);  // the next text is black too

    // With no pause the whole cycle takes no time on the fake clock, and a single frame, already
    // black, is recorded.
    g_limit = 0;
    outcome = RunScripted(Flash, Script{});
    EXPECT_EQ(outcome.end_time, 0);
    EXPECT_EQ(outcome.frames.size(), 1u);
    EXPECT_EQ(outcome.screen[80 + 4].attribute, kBlack);
}

}  // namespace
}  // namespace appgen
