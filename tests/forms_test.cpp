// Whole form runs through the program: the fields, the file name, the file's
// bytes, and what the screen shows on the way.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "black_box.h"
#include "forms/forms.h"
#include "shell/program.h"
#include "test_console.h"

namespace appgen {
namespace {

namespace fs = std::filesystem;
using testing::Frame;
using testing::MatchesGolden;
using testing::ReadFileBytes;
using testing::RowText;
using testing::RunScripted;
using testing::RunWholeProgram;
using testing::ScratchDirectory;
using testing::Script;
using testing::ScreenText;

struct Kind {
    const char* name;
    int item;
    const model::Kind* form;
    const char* extension;
    const char* title;
    int lines;
};

const Kind kKinds[] = {
    {"artist", 1, &kArtistForm, ".ART", "           ARTIST APP", 26},
    {"coder", 2, &kCoderForm, ".COD", "     CODER APP", 29},
    {"carrier", 3, &kCarrierForm, ".CAR", " CARRIER APP", 26},
    {"bbssite", 4, &kBbsSiteForm, ".DIS", "BBS SITE APP", 30},
};
void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

// Distinct answers of varied length, each within its field's limit.
std::vector<std::string> Answers(const model::Kind& form, const std::string& tag) {
    std::vector<std::string> answers;
    for (const model::Field& f : form.fields) {
        std::string a = tag + std::to_string(answers.size() + 1);
        a.resize(std::min<std::size_t>(a.size(), f.limit - 1u));
        answers.push_back(a);
    }
    return answers;
}

// From the menu: choose the kind, answer every field, end "Kick a Key" with
// the name's first letter, type the rest of the name.
Script& FillForm(Script& s, const Kind& kind, const std::vector<std::string>& answers,
                 const std::string& name) {
    for (int i = 1; i < kind.item; ++i) s.Extended(80);
    s.Enter();
    for (const auto& a : answers) s.Type(a).Enter();
    return s.Type(name).Enter();
}

Script Session() { return Script{}.After(100).Type("k"); }  // past the title
Script& Quit(Script& s) { return s.Extended(72).Enter(); }

std::string FileBytes(const Kind& kind, const std::vector<std::string>& answers) {
    return testing::ApplicationBytes(kind.title, answers);
}

// The screen as "Kick a Key" first shows, with every answer typed.
const Frame& KickFrame(const testing::Outcome& outcome) {
    for (const Frame& f : outcome.frames) {
        if (RowText(f.screen, 24, 33, 42) == "Kick a Key") return f;
    }
    ADD_FAILURE() << "Kick a Key never shown";
    return outcome.frames.back();
}

class EachKind : public ::testing::TestWithParam<Kind> {
protected:
    ScratchDirectory dir_;
};

TEST_P(EachKind, AFullRunWritesTheFileByteForByte) {
    const Kind& kind = GetParam();
    const auto answers = Answers(*kind.form, "x");
    Script s = Session();
    FillForm(s, kind, answers, "NEWBIE");
    const auto outcome = RunScripted(RunWholeProgram, Quit(s));
    ASSERT_EQ(outcome.exit_code, 0);

    const std::string bytes = ReadFileBytes(std::string("NEWBIE") + kind.extension);
    EXPECT_EQ(bytes, FileBytes(kind, answers));
    std::size_t size = std::string_view(kind.title).size() + 2 + 82;
    for (const auto& a : answers) size += 6 + a.size();
    EXPECT_EQ(bytes.size(), size);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), kind.lines);
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator{}), 1);
}

TEST_P(EachKind, TheFormIsDrawnOverTheMenuWithTheCursorOnTheFirstField) {
    const Kind& kind = GetParam();
    Script s = Session();
    for (int i = 1; i < kind.item; ++i) s.Extended(80);
    const auto outcome = RunScripted(RunWholeProgram, s.Enter().After(1000).Break());
    const Frame& first_field = outcome.frames.end()[-2];
    EXPECT_TRUE(first_field.cursor.visible);
    EXPECT_EQ(first_field.cursor.column, kind.form->fields[0].column);
    EXPECT_EQ(first_field.cursor.row, kind.form->fields[0].row);
    EXPECT_TRUE(MatchesGolden(std::string("form-") + kind.name, ScreenText(first_field.screen, first_field.cursor)));
}

// One run from the menu through the kind's form: each answer typed with
// `extra` after it (a key the field must refuse when the answer fills it),
// then the name. The program quits after the file is written.
testing::Outcome TypeForm(const Kind& kind, const std::vector<std::string>& answers,
                          std::string_view extra, const std::string& name) {
    Script s = Session();
    for (int i = 1; i < kind.item; ++i) s.Extended(80);
    s.Enter();
    for (const auto& a : answers) s.Type(a).Type(extra).Enter();
    s.Type(name).Enter();
    return RunScripted(RunWholeProgram, Quit(s));
}

// The golden files hold every field filled to its limit with its own answer,
// as the form's picture and field list say they must stand; one more key in
// each field is refused.
TEST_P(EachKind, EveryFieldAtItsLimitShowsAndWritesAsTheFormSays) {
    const Kind& kind = GetParam();
    const std::string golden_file =
        ReadFileBytes(fs::path(APPGEN_SOURCE_DIR) / "tests" / "golden" / (std::string("FULL") + kind.extension));
    const auto answers = testing::AnswerLines(golden_file);
    ASSERT_EQ(answers.size() + 2, static_cast<std::size_t>(kind.lines));
    const auto outcome = TypeForm(kind, answers, "!", "FULL");
    ASSERT_EQ(outcome.exit_code, 0);
    const Frame& kick = KickFrame(outcome);
    EXPECT_TRUE(MatchesGolden(std::string("kick-") + kind.name, ScreenText(kick.screen, kick.cursor)));
    EXPECT_EQ(ReadFileBytes(std::string("FULL") + kind.extension), golden_file);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EachKind, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Forms, LongEntriesOverwriteTheArtAndWrapAtColumn80) {
    ScratchDirectory dir;
    struct Case {
        const Kind& kind;
        int field;  // 1-based, the full entry
        int row, from, to;  // where it must stand on screen: row, columns
        int wrap_row, wrap_to;
    } cases[] = {
        {kKinds[0], 14, 3, 54, 80, 4, 6},
        {kKinds[0], 15, 5, 56, 80, 6, 8},
        {kKinds[0], 4, 6, 14, 46, 0, 0},
        {kKinds[1], 17, 3, 54, 80, 4, 6},
        {kKinds[3], 23, 13, 74, 80, 14, 26},
        {kKinds[3], 9, 15, 33, 55, 0, 0},
    };
    for (const auto& c : cases) {
        auto answers = Answers(*c.kind.form, "y");
        const model::Field& f = c.kind.form->fields[c.field - 1];
        std::string full;
        for (int i = 0; i < f.limit - 1; ++i) full += static_cast<char>('a' + i % 26);
        answers[c.field - 1] = full;
        Script s = Session();
        FillForm(s, c.kind, answers, "LONG");
        const auto outcome = RunScripted(RunWholeProgram, Quit(s));
        const Frame& kick = KickFrame(outcome);
        const int on_row = c.to - c.from + 1;
        EXPECT_EQ(RowText(kick.screen, c.row, c.from, c.to), full.substr(0, on_row)) << c.kind.name << " field " << c.field;
        if (c.wrap_row) {
            EXPECT_EQ(RowText(kick.screen, c.wrap_row, 1, c.wrap_to), full.substr(on_row)) << c.kind.name << " field " << c.field;
        }
        EXPECT_EQ(ReadFileBytes(std::string("LONG") + c.kind.extension), FileBytes(c.kind, answers));
    }
}

TEST(Forms, ALaterFieldOnTheSameRowReplacesOnlyTheCellsItReaches) {
    ScratchDirectory dir;
    auto answers = Answers(kCoderForm, "z");
    answers[10] = std::string(23, '#');  // field 11: columns 32 to 54 of row 15
    answers[23] = "over";                // field 24: from column 40 of row 15
    Script s = Session();
    FillForm(s, kKinds[1], answers, "SAME");
    const auto outcome = RunScripted(RunWholeProgram, Quit(s));
    EXPECT_EQ(RowText(KickFrame(outcome).screen, 15, 32, 54), "########over###########");
    EXPECT_EQ(ReadFileBytes("SAME.COD"), FileBytes(kKinds[1], answers));
}

// The name entry, from the "Kick a Key" key on.
struct NameCase {
    const char* name;
    std::string keys;  // after the last answer
    const char* file;
    std::string row2;  // columns 1 to 11 of row 2 when the name is taken
};
// Test names and failure messages say which case it is, not its bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class NameEntry : public ::testing::TestWithParam<NameCase> {
protected:
    ScratchDirectory dir_;
};

TEST_P(NameEntry, TakesTwoToEightCharacters) {
    const auto& c = GetParam();
    auto answers = Answers(kArtistForm, "n");
    Script s = Session();
    s.Enter();
    for (const auto& a : answers) s.Type(a).Enter();
    // The name's last key (Enter) comes a moment later, so the screen is shown
    // with the whole name typed.
    s.After(100).Type(c.keys.substr(0, c.keys.size() - 1)).After(50).Enter();
    const auto outcome = RunScripted(RunWholeProgram, s.After(1000).Break());
    EXPECT_EQ(ReadFileBytes(c.file), FileBytes(kKinds[0], answers)) << c.file;
    auto named = std::find_if(outcome.frames.rbegin(), outcome.frames.rend(),
                              [](const Frame& f) { return RowText(f.screen, 1, 1, 5) == "What "; });
    ASSERT_NE(named, outcome.frames.rend());
    EXPECT_EQ(RowText(named->screen, 1, 1, 53), "What Should We Name The FIle? (Do *NOT* put The .EXT)");
    EXPECT_EQ(RowText(named->screen, 2, 1, 11), c.row2);
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameEntry,
    ::testing::Values(
        NameCase{"KickKeyIsTheFirstCharacter", "AB\r", "AB.ART", "[AB......];"},
        NameCase{"OneCharacterIsThrownAway", "A\rBC\r", "BC.ART", "[ABC.....];"},
        NameCase{"EightFillTheDotsANinthIsRefused", "ABCDEFGHI\r", "ABCDEFGH.ART", "[ABCDEFGH];"},
        NameCase{"AfterARejectEightReachTheBracket", "Q\rABCDEFGH\r", "ABCDEFGH.ART", "[QABCDEFGH;"},
        NameCase{"EnterAtTheKickLeavesTheEntryEmpty", "\rMY\r", "MY.ART", "[MY......];"},
        NameCase{"BackspaceAtTheKickLeavesTheEntryEmpty", "\bMY\r", "MY.ART", "[MY......];"},
        NameCase{"CaseAndOwnDotAreKept", "aB.c\r", "aB.c.ART", "[aB.c....];"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Forms, AnotherRunOfThePairWritesOnlyItsOwnAnswers) {
    ScratchDirectory dir;
    const auto bbs = Answers(kBbsSiteForm, "b");
    const auto carrier = Answers(kCarrierForm, "c");
    const auto coder = Answers(kCoderForm, "d");
    const auto artist = Answers(kArtistForm, "e");
    Script s = Session();
    FillForm(s, kKinds[3], bbs, "ONE");
    FillForm(s, kKinds[2], carrier, "ONE");
    FillForm(s, kKinds[1], coder, "ONE");
    FillForm(s, kKinds[0], artist, "ONE");
    const auto outcome = RunScripted(RunWholeProgram, Quit(s));
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(ReadFileBytes("ONE.CAR"), FileBytes(kKinds[2], carrier));
    EXPECT_EQ(ReadFileBytes("ONE.DIS"), FileBytes(kKinds[3], bbs));
    EXPECT_EQ(ReadFileBytes("ONE.ART"), FileBytes(kKinds[0], artist));
    EXPECT_EQ(ReadFileBytes("ONE.COD"), FileBytes(kKinds[1], coder));
}

TEST(Forms, TheSameNameTwiceReplacesTheFile) {
    ScratchDirectory dir;
    const auto first = Answers(kCoderForm, "first");
    const auto second = Answers(kCoderForm, "s");
    Script s = Session();
    FillForm(s, kKinds[1], first, "TWICE");
    FillForm(s, kKinds[1], second, "TWICE");
    RunScripted(RunWholeProgram, Quit(s));
    EXPECT_EQ(ReadFileBytes("TWICE.COD"), FileBytes(kKinds[1], second));
}

TEST(Forms, BackFromAFormTheMenuLightsItemOneWithTheCursorShown) {
    ScratchDirectory dir;
    Script s = Session();
    s.Extended(80).Extended(80);  // carrier
    FillForm(s, kKinds[0], Answers(kArtistForm, "m"), "BACK");
    const auto outcome = RunScripted(RunWholeProgram, s.After(1000).Break());
    const Frame& menu = outcome.frames.end()[-2];
    EXPECT_EQ(RowText(menu.screen, 7, 24, 47), "..Artist.Applicant......");
    EXPECT_TRUE(menu.cursor.visible);
    EXPECT_EQ(menu.cursor.column, 1);
    EXPECT_EQ(menu.cursor.row, 8);
}

// A name the host cannot create gets a message and another try; the answers stay.
TEST(Forms, ANameThatCannotBeCreatedIsAskedForAgain) {
    ScratchDirectory dir;
    fs::create_directory("XY.ART");
    const auto answers = Answers(kArtistForm, "k");
    Script s = Session();
    s.Enter();
    for (const auto& a : answers) s.Type(a).Enter();
    s.After(500).Type("XY\r").After(100).Type("A/B\r").After(100).Extended(3).Type("Z\r").After(100).Type("OK\r");
    const auto outcome = RunScripted(RunWholeProgram, Quit(s));
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(ReadFileBytes("OK.ART"), FileBytes(kKinds[0], answers));
    EXPECT_TRUE(fs::is_directory("XY.ART"));
    EXPECT_FALSE(fs::exists("A"));
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator{}), 2);

    std::vector<std::string> messages;
    for (const Frame& f : outcome.frames) {
        const std::string row4 = RowText(f.screen, 4);
        if (row4.rfind("Cannot", 0) == 0 && (messages.empty() || messages.back() != row4)) messages.push_back(row4);
    }
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].substr(0, 39), "Cannot create XY.ART: it is a directory");
    EXPECT_EQ(messages[1].substr(0, 42), "Cannot create A/B.ART: a name cannot hold ");
    EXPECT_EQ(messages[2].substr(0, 60), std::string("Cannot create \0\x03Z.ART: a name cannot hold control characters", 60));
}

TEST(Forms, ANameWithCharactersBeyondAsciiIsStoredAsUtf8) {
    ScratchDirectory dir;
    const auto answers = Answers(kArtistForm, "u");
    Script s = Session();
    s.Enter();
    for (const auto& a : answers) s.Type(a).Enter();
    s.Type("\x8e\x94\x99x\r");  // Ä ö Ö x in code page 437
    RunScripted(RunWholeProgram, Quit(s));
    EXPECT_EQ(ReadFileBytes("\xc3\x84\xc3\xb6\xc3\x96x.ART"), FileBytes(kKinds[0], answers));
}

}  // namespace
}  // namespace appgen
