// The group's side: application files read back, shown in their forms, and
// listed from a directory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "artfile.h"
#include "console/console.h"
#include "console/offscreen.h"
#include "delivery/mail_message.h"
#include "core/console_state.h"
#include "shell/program.h"
#include "staff/export.h"
#include "staff/list.h"
#include "staff/show.h"
#include "test_console.h"

namespace appgen::staff {
namespace {

namespace fs = std::filesystem;
using testing::Captured;
using testing::ReadFileBytes;
using testing::RowText;
using testing::ScratchDirectory;
using testing::Script;

// Reads application files back and checks them three ways: as a drawn form, as text through a
// pipe, and as rows of a directory listing. The golden files serve both as input and as expected
// screens, and small helpers replace or cut lines of them to make damaged files. Form drawings are
// compared with the screen of a real form run, driven by scripted keys from the title to Quit.
// Many tests write under relative names, so a scratch directory has to exist before their first
// file is written. Tests that depend on the time zone set it themselves.
fs::path Golden(const std::string& name) { return fs::path(APPGEN_SOURCE_DIR) / "tests" / "golden" / name; }

Application Load(const fs::path& path) {
    const ParsedApplication parsed = LoadApplication(path.c_str());
    if (const auto* problem = std::get_if<ApplicationProblem>(&parsed)) {
        // ADD_FAILURE records the problem but does not stop the test: the caller goes on with a
        // default Application. A test that uses the kind therefore checks the pointer first.
        ADD_FAILURE() << problem->Message();
        return {};
    }
    return std::get<Application>(parsed);
}

// The one way these tests run the program on the scripted console.
testing::Outcome RunWithKeys(const std::function<void()>& program, const Script& keys) {
    return testing::RunScripted(program, keys);
}

// The form run of a kind from the menu with `answers` typed, named FORM; the
// screen as "Kick a Key" first shows.
ScreenBuffer KickScreenOfRun(int item, const std::vector<ShortText>& answers) {
    // The k dismisses the title without moving the menu's highlight, which starts on item 1, so
    // item - 1 downs reach the wanted kind. After the answers and the file name, an up from item 1
    // wraps to Quit and Enter ends the program with 0. The run writes its file, such as FORM.COD,
    // to the current directory.
    Script s = Script{}.After(100).Type("k");
    for (int i = 1; i < item; ++i) s.Extended(80);
    s.Enter();
    for (const auto& a : answers) s.Type(a.View()).Enter();
    s.Type("FORM").Enter().Extended(72).Enter();
    const auto outcome = RunWithKeys(testing::RunWholeProgram, s);
    EXPECT_EQ(outcome.exit_code, 0);
    // The first frame with the prompt is taken, before the menu and the credits replace the form.
    // Columns 33 to 42 are the ten characters of the prompt.
    for (const auto& f : outcome.frames) {
        if (RowText(f.screen, 24, 33, 42) == "Kick a Key") return f.screen;
    }
    ADD_FAILURE() << "Kick a Key never shown";
    return {};
}

// A golden-screen text without row 24, where the form run has its prompt, and
// without the cursor.
std::string AsideTheBottomRow(const std::string& text) {
    std::istringstream in(text);
    std::string line, out;
    for (int n = 0; std::getline(in, line); ++n) {
        if (n == 24 || n == 26 + 24 || line.rfind("@cursor", 0) == 0) continue;
        out += line + '\n';
    }
    return out;
}

ScreenBuffer DrawnScreen(const Application& application) {
    return DrawOffscreen([&] { DrawApplication(application); });
}

struct KindCase {
    const char* name;
    const char* file;
    const char* golden;
    // The kind's place on the menu, counted from 1; the table of kinds is indexed with item - 1.
    int item;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.file; }

class EveryKindAtItsLimit : public ::testing::TestWithParam<KindCase> {};

TEST_P(EveryKindAtItsLimit, ShowsTheCellsOfTheFormRunsScreenAfterTheLastAnswer) {
    const auto& c = GetParam();
    const Application application = Load(Golden(c.file));
    ASSERT_NE(application.kind, nullptr);
    // The addresses are compared: the parsed application has to point into the shared table of
    // kinds, not at an equal copy.
    EXPECT_EQ(application.kind, &model::Kinds()[static_cast<std::size_t>(c.item - 1)]);
    const std::string golden = ReadFileBytes(Golden(c.golden));
    // Row 24 is left out on both sides because the golden was taken with the run's prompt on it,
    // which drawing a file does not write.
    EXPECT_EQ(AsideTheBottomRow(art::Dump(DrawnScreen(application))), AsideTheBottomRow(golden));
}

INSTANTIATE_TEST_SUITE_P(Goldens, EveryKindAtItsLimit,
                         ::testing::Values(KindCase{"artist", "FULL.ART", "kick-artist.screen", 1},
                                           KindCase{"coder", "FULL.COD", "kick-coder.screen", 2},
                                           KindCase{"carrier", "FULL.CAR", "kick-carrier.screen", 3},
                                           KindCase{"bbssite", "FULL.DIS", "kick-bbssite.screen", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every code a field takes (0 and 3 together: Ctrl-@ is the key that types
// them; 127 only as the glyph ⌂, which an answer ignores), a wrap at column 80
// and a later field over part of an earlier one: the form run writes exactly
// this file, and showing it gives the run's cells. The file's bell and line
// feed are typed as '.' here: the run acts on them, showing draws their glyphs
// in the same cells instead.
TEST(Show, CodesWrapAndOverlapShowAsTheyWereTyped) {
    // The form run below writes FORM.COD to the current directory, so it needs a directory of its
    // own.
    ScratchDirectory dir;
    const std::string mixed = ReadFileBytes(Golden("MIXED.COD"));
    std::string typed = mixed;
    const std::size_t bell = typed.find('\a');
    // Searching for a tab and a line feed together finds the line feed inside an answer; a plain
    // search would stop at the CR LF of the title line. The + 1 steps over the tab.
    const std::size_t line_feed = typed.find("\t\n") + 1;
    ASSERT_NE(bell, std::string::npos);
    typed[bell] = typed[line_feed] = '.';
    ASSERT_TRUE(std::holds_alternative<Application>(ParseApplication(typed, "typed")));
    const Application application = std::get<Application>(ParseApplication(typed, "typed"));
    ASSERT_EQ(application.answers.size(), 27u);
    const ScreenBuffer run = KickScreenOfRun(2, application.answers);
    // This closes the circle: answers parsed from the text and typed into the form give back the
    // same bytes, title, rule and line ends included.
    EXPECT_EQ(ReadFileBytes("FORM.COD"), typed);
    const ScreenBuffer screen = DrawnScreen(application);
    EXPECT_EQ(AsideTheBottomRow(art::Dump(screen)), AsideTheBottomRow(art::Dump(run)));
    // Twenty-three cells of one row: the later field's "over" stands on cells 9 to 12 of the
    // earlier field's run of # signs.
    EXPECT_EQ(RowText(screen, 15, 32, 54), "########over###########");
    // The field started on the row above and went past column 80, so its last six characters stand
    // at the start of row 4.
    EXPECT_EQ(RowText(screen, 4, 1, 6), "123456");  // the end of field 17

    // The untouched file differs from the typed one in two bytes, so the two screens may differ in
    // two cells only. There the typed run has its '.', the file shows glyphs 7 and 10, and the
    // colours agree.
    const ScreenBuffer shown = DrawnScreen(Load(Golden("MIXED.COD")));
    std::vector<std::uint8_t> differ;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != screen[i]) {
            differ.push_back(shown[i].character);
            EXPECT_EQ(screen[i].character, '.');
            EXPECT_EQ(shown[i].attribute, screen[i].attribute);
        }
    }
    EXPECT_EQ(differ, (std::vector<std::uint8_t>{7, 10}));
}

TEST(Show, InAProgramRunTheFormStaysUntilAKeyWithTheCursorHidden) {
    // Static, because the lambda given to the scripted run captures nothing. The value is assigned
    // on a separate line so that it is loaded each time the test runs.
    static Application application;
    application = Load(Golden("FULL.DIS"));
    const auto outcome = RunWithKeys([] { ShowApplication(application); }, Script{}.After(500).Type("q"));
    EXPECT_EQ(outcome.exit_code, 0);
    ASSERT_FALSE(outcome.frames.empty());
    // The last frame dates from time 0 although the key comes at 500 ms: the form is drawn at
    // once, and neither the wait nor the key shows anything new.
    EXPECT_EQ(outcome.frames.back().at, 0);
    EXPECT_FALSE(outcome.frames.back().cursor.visible);
    EXPECT_EQ(outcome.frames.back().screen, DrawnScreen(application));
}

// Through a pipe or into a file: the form once as lines of text with colour
// changes only, glyphs in UTF-8, no control code from an answer.
TEST(Show, WithoutATerminalTheFormIsTextWithColoursOnly) {
    int exit_code = -1;
    std::string err;
    for (const char* file : {"FULL.ART", "MIXED.COD"}) {
        const std::string path = Golden(file).string();
        const std::string text = Captured(
            [&](std::FILE* out, std::FILE* e) { return RunShow(path.c_str(), ShowOptions{}, out, e); }, exit_code, err);
        EXPECT_EQ(exit_code, 0) << file;
        EXPECT_EQ(err, "");
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        // Only colour sequences, those that end in m, are taken out. Another escape sequence, such
        // as a cursor move, would leave its ESC (0x1B) behind and fail the check for codes below
        // 0x20.
        const std::string plain = std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), "");
        for (char c : plain) EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n') << file << " code " << int(c);
        // Rows 1 to 23 give one line each; the rows from the prompt's row 24 down are not written.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 23) << file;
    }
    const std::string text = Captured(
        [&](std::FILE* out, std::FILE* e) { return RunShow(Golden("FULL.ART").c_str(), ShowOptions{}, out, e); },
        exit_code, err);
    const std::string plain = std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), "");
    std::istringstream lines(plain);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "");  // the artist form leaves row 1 blank
    std::getline(lines, line);
    EXPECT_EQ(line, "┌───────── identification ───────────┐┌──────────    which art format ────────┐");
    std::getline(lines, line);
    EXPECT_EQ(line, "│ handle :A0123456789abcdefgh age:B0 ││ ansi-music  :N0123456789abcdefghijklmnop");
    EXPECT_NE(text.find("\x1b[96mA0123456789abcdefgh"), std::string::npos) << "answers in light cyan";
}

// Each way a file can fail to be an application: the line and the reason.
struct Malformed {
    const char* name;
    std::string bytes;
    std::string message;
};

std::string Artist() { return ReadFileBytes(Golden("FULL.ART")); }
std::string ReplaceLine(std::string bytes, int line, const std::string& with) {
    std::size_t at = 0;
    for (int n = 1; n < line; ++n) at = bytes.find("\r\n", at) + 2;
    return bytes.replace(at, bytes.find("\r\n", at) - at, with);
}
// Keeps the CR LF of the last line. For an application, 20 lines are the title, the rule and 18
// answers; 0 lines give an empty string.
std::string FirstLines(const std::string& bytes, int lines) {
    std::size_t at = 0;
    for (int n = 0; n < lines; ++n) at = bytes.find("\r\n", at) + 2;
    return bytes.substr(0, at);
}
// Turns each CR LF into LF alone, as a transfer in text mode would.
std::string Unix(std::string bytes) { return std::regex_replace(bytes, std::regex("\r\n"), "\n"); }

void PrintTo(const Malformed& c, std::ostream* os) { *os << c.name; }

class MalformedFile : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedFile, GetsOneLineNamingTheFileTheLineAndTheReason) {
    const auto& c = GetParam();
    // The bytes are cut one past the read limit. That extra byte is what tells a file that is too
    // long from one that just fills the limit.
    const ParsedApplication parsed = ParseReadFile(c.bytes.substr(0, kApplicationReadLimit + 1), "ZED.ART");
    ASSERT_TRUE(std::holds_alternative<ApplicationProblem>(parsed));
    EXPECT_EQ(std::get<ApplicationProblem>(parsed).Message(), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedFile,
    ::testing::Values(
        Malformed{"Empty", "", "ZED.ART: line 1: the file is empty; not an application"},
        Malformed{"AnImage", std::string("\x89PNG\r\n\x1a\n\0\0", 10),
                  "ZED.ART: line 1: not an application: the first line is no kind's title"},
        Malformed{"PlainText", "Dear staff,\r\nplease let me in.\r\n",
                  "ZED.ART: line 1: not an application: the first line is no kind's title"},
        Malformed{"LineEndsMadeUnix", Unix(Artist()), "ZED.ART: line 1: the line ends in LF alone, not CR LF"},
        Malformed{"OnlyTheTitle", "           ARTIST APP\r\n", "ZED.ART: line 2: the file ends after the title line"},
        Malformed{"ShortRule", ReplaceLine(Artist(), 2, std::string(79, '-')),
                  "ZED.ART: line 2: the line is not the rule of 80 hyphens"},
        Malformed{"TooFewAnswers", FirstLines(Artist(), 20),
                  "ZED.ART: line 21: the file ends after 18 answers; the artist form has 24"},
        Malformed{"TooManyAnswers", Artist() + "\xC0\xC4\xC4\xFE" "extra\r\n",
                  "ZED.ART: line 27: more after the last answer: the artist form has 24 answers"},
        Malformed{"EndOfFileByte", Artist() + "\x1a",
                  "ZED.ART: line 27: more after the last answer: the artist form has 24 answers"},
        Malformed{"NoPrefix", ReplaceLine(Artist(), 5, "C0123456789abcdefgh"),
                  "ZED.ART: line 5: the line does not start with └──■ (C0 C4 C4 FE)"},
        Malformed{"PrefixInUtf8", ReplaceLine(Artist(), 5, "└──■C0123456789abcdefgh"),
                  "ZED.ART: line 5: the line does not start with └──■ (C0 C4 C4 FE)"},
        Malformed{"LongerThanTheField", ReplaceLine(Artist(), 4, "\xC0\xC4\xC4\xFE" "B01"),
                  "ZED.ART: line 4: the answer has 3 characters; field 2 of the artist form takes at most 2"},
        // The kind comes from the title: an artist's answers under the coder title.
        Malformed{"AnotherKindsTitle", ReplaceLine(Artist(), 1, "     CODER APP"),
                  "ZED.ART: line 12: the answer has 36 characters; field 10 of the coder form takes at most 23"},
        Malformed{"EmptyAnswer", ReplaceLine(Artist(), 10, "\xC0\xC4\xC4\xFE"), "ZED.ART: line 10: the answer is empty"},
        Malformed{"Backspace", ReplaceLine(Artist(), 6, "\xC0\xC4\xC4\xFE" "ab\bc"),
                  "ZED.ART: line 6: the answer holds code 8 (Backspace), which no field takes"},
        Malformed{"LoneCarriageReturn", ReplaceLine(Artist(), 6, "\xC0\xC4\xC4\xFE" "ab\rc"),
                  "ZED.ART: line 6: the answer holds code 13 (CR), which no field takes"},
        Malformed{"NoLineEndAtTheEnd", Artist().substr(0, Artist().size() - 2),
                  "ZED.ART: line 26: the line has no CR LF at its end"},
        // Longer than what is read of a file: said as too long, whatever its end.
        Malformed{"AnswerPastTheReadWindow", ReplaceLine(Artist(), 5, "\xC0\xC4\xC4\xFE" + std::string(9000, 'x')),
                  "ZED.ART: line 5: the answer has more than " +
                      std::to_string(kApplicationReadLimit - FirstLines(Artist(), 4).size() - 4) +
                      " characters; field 3 of the artist form takes at most 19"},
        Malformed{"TitlePastTheReadWindow", std::string(9000, ' ') + "\r\n",
                  "ZED.ART: line 1: not an application: the first line is no kind's title"}),
    [](const auto& info) { return std::string(info.param.name); });

// On a terminal as in text: a Ctrl-G in an answer is its glyph •, never the
// terminal's bell; a Ctrl-J is ◙, never a move to the next line.
TEST(Show, ControlCodesInAnAnswerAreGlyphsNotActedOn) {
    static Application application;
    application = std::get<Application>(ParseApplication(
        ReplaceLine(ReadFileBytes(Golden("FULL.ART")), 3, "\xC0\xC4\xC4\xFE" "a\ab\nc"), "ZED.ART"));
    const auto outcome = RunWithKeys([] { ShowApplication(application); }, Script{}.After(500).Type("q"));
    EXPECT_EQ(outcome.bells, 0);
    ASSERT_FALSE(outcome.frames.empty());
    const model::Field& field = kArtistForm.fields[0];
    // Five cells side by side on one row: the line feed took a cell of its own and c follows it
    // there, not on the next row.
    EXPECT_EQ(RowText(outcome.frames.back().screen, field.row, field.column, field.column + 4), "a\ab\nc");

    ScratchDirectory dir;
    // The same answer goes through the text output, where the two codes have to come out as UTF-8
    // glyphs instead of cells.
    std::ofstream("ZED.ART", std::ios::binary) << ReplaceLine(ReadFileBytes(Golden("FULL.ART")), 3,
                                                              "\xC0\xC4\xC4\xFE" "a\ab\nc");
    int exit_code = -1;
    std::string err;
    const std::string text = Captured(
        [](std::FILE* out, std::FILE* e) { return RunShow("ZED.ART", ShowOptions{}, out, e); }, exit_code, err);
    EXPECT_EQ(exit_code, 0);
    EXPECT_NE(text.find("a•b◙c"), std::string::npos) << text;
}

// --show --plain: the kind and the file's name, then "Field: answer" lines,
// exactly the lines of the mail's text part, and no escape sequence: an
// answer's control codes come as their glyphs.
TEST(Show, PlainGivesFieldAnswerLinesAsTheMailDoes) {
    ScratchDirectory dir;
    // ESC [2J would clear a terminal that acted on it. In the output the ESC has to be the glyph
    // ←, with "[2J" left as ordinary text behind it.
    std::ofstream("ZED.ART", std::ios::binary) << ReplaceLine(Artist(), 3, "\xC0\xC4\xC4\xFE" "a\x1b[2J\ab\nc");
    int exit_code = -1;
    std::string err;
    const std::string text = Captured(
        [](std::FILE* out, std::FILE* e) { return RunShowLines("ZED.ART", "first", out, e); }, exit_code, err);
    EXPECT_EQ(exit_code, 0);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(text.starts_with("first\nArtist application ZED.ART\n\nHandle: a←[2J•b◙c\nAge: B0\n")) << text;
    // Three lines come before the answers: the given first line, the kind with the file's name,
    // and a blank one. The 24 answers of the artist form take a line each, so the line feed inside
    // the handle adds none.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + 24);
    for (const unsigned char c : text) EXPECT_TRUE(c >= 0x20 || c == '\n') << "code " << int(c);

    const Application application = Load("ZED.ART");
    MailedApplication mailed;
    mailed.kind = "Artist";
    mailed.file_name = "ZED.ART";
    mailed.answers = model::NamedAnswers(application);
    const std::string message = BuildApplicationMessage(MailEnvelope{"a@b", "c@d", 0, "x@y", "local"}, mailed);
    const std::string lines = ApplicationLines(application, "ZED.ART");
    // What follows the first blank line is compared with the lines the mail code makes from the
    // same named answers. A change to one of the two formats alone fails here.
    EXPECT_EQ(lines.substr(lines.find("\n\n") + 2), mail::AnswerLines(mailed.answers));

    Captured([](std::FILE* out, std::FILE* e) { return RunShowLines("NONE.ART", "", out, e); }, exit_code, err);
    EXPECT_EQ(exit_code, 2);
    EXPECT_EQ(err, "appgen: NONE.ART: no such file or directory\n");
}

// NO_COLOR: the text of the form without a colour, bright cells bold.
TEST(Show, WithoutColoursTheTextHasNoColourSequence) {
    ShowOptions options;
    options.caps.colours = ColourMode::kMonochrome;
    int exit_code = -1;
    std::string err;
    const std::string text = Captured(
        [&](std::FILE* out, std::FILE* e) { return RunShow(Golden("FULL.ART").c_str(), options, out, e); }, exit_code, err);
    EXPECT_EQ(exit_code, 0);
    EXPECT_TRUE(std::regex_search(text, std::regex("A0123456789abcdefgh"))) << text;
    // Matches a sequence with a colour parameter: 30 to 39, 40 to 49, 90 to 99 or 100 to 109,
    // wherever it stands in the list. Bold (1) and reset (0) do not match and stay allowed.
    EXPECT_FALSE(std::regex_search(text, std::regex("\x1b\\[[0-9;]*(3|4|9|10)[0-9](;[0-9;]*)?m"))) << text;
}

TEST(Show, AFileThatIsNoApplicationIsExit2WithOneLineAndNothingDrawn) {
    ScratchDirectory dir;
    std::ofstream("ZED.ART", std::ios::binary) << ReplaceLine(Artist(), 4, "\xC0\xC4\xC4\xFE" "B01");
    int exit_code = -1;
    std::string err;
    std::string out = Captured([](std::FILE* o, std::FILE* e) { return RunShow("ZED.ART", ShowOptions{}, o, e); },
                               exit_code, err);
    EXPECT_EQ(exit_code, 2);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "appgen: ZED.ART: line 4: the answer has 3 characters; field 2 of the artist form takes at most 2\n");

    out = Captured([](std::FILE* o, std::FILE* e) { return RunShow("NONE.ART", ShowOptions{}, o, e); }, exit_code, err);
    EXPECT_EQ(exit_code, 2);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "appgen: NONE.ART: no such file or directory\n");

    // C1 controls raw and in UTF-8 (CSI, OSC): escaped as --list escapes them.
    out = Captured([](std::FILE* o, std::FILE* e) { return RunShow("Z\x9b" "2J\xc2\x9d" "0;t\a.ART", ShowOptions{}, o, e); },
                   exit_code, err);
    // One '?' stands for the raw byte 9B, one for the two bytes C2 9D together and one for the
    // bell. The printable characters between them stay.
    EXPECT_EQ(exit_code, 2);
    EXPECT_EQ(err, "appgen: Z?2J?0;t?.ART: no such file or directory\n");
}

// A spool of four applications, an unfinished one and a note.
class Listing : public ::testing::Test {
protected:
    // The files are written a minute apart, oldest first, so newest first is the reverse of this
    // order. The time zone is set to UTC because the table shows local time.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        Put("ZED.ART", Artist(), 1766390400);  // 2025-12-22 08:00
        Put("CODE1.COD", ReadFileBytes(Golden("FULL.COD")), 1766390460);
        Put("HAUL.CAR", ReadFileBytes(Golden("FULL.CAR")), 1766390520);
        // The handle holds code 1 and an ESC sequence; the table has to show them as ☺ and ←, one
        // column each.
        Put("BOARD.DIS", ReplaceLine(ReadFileBytes(Golden("FULL.DIS")), 3, "\xC0\xC4\xC4\xFE" "Sys\x01op\x1b[2J"), 1766390580);
        Put("HALF.ART", FirstLines(Artist(), 10), 1766390640);
        Put("notes.txt", "hello\n", 1766390700);
    }
    void Put(const char* name, const std::string& bytes, std::time_t modified) {
        // The temporary stream is closed at the end of this statement, before the time is set.
        // Were it still open, its late write would replace the modification time with the current
        // one.
        std::ofstream(name, std::ios::binary) << bytes;
        const timespec times[2] = {{modified, 0}, {modified, 0}};
        ::utimensat(AT_FDCWD, name, times, 0);
    }
    // As a member it is made before SetUp runs, so the relative names given to Put land in it.
    ScratchDirectory dir_;
};

TEST_F(Listing, NewestFirstWithHandleAndAgeAndTheOthersNamedLast) {
    const Result<std::string> table = ListApplications(".", 80);
    ASSERT_TRUE(table) << table.failure().Message();
    EXPECT_EQ(*table,
              "TIME              KIND      FILE       HANDLE               AGE\n"
              "2025-12-22 08:03  BBS site  BOARD.DIS  Sys☺op←[2J           B0\n"
              "2025-12-22 08:02  carrier   HAUL.CAR   A0123456789abcdefgh  B0\n"
              "2025-12-22 08:01  coder     CODE1.COD  A0123456789abcdefgh  B0\n"
              "2025-12-22 08:00  artist    ZED.ART    A0123456789abcdefgh  B0\n"
              "2 other files skipped: HALF.ART, notes.txt\n");
}

TEST_F(Listing, NoLineIsWiderThanTheTerminal) {
    for (int width : {60, 40, 20}) {
        const Result<std::string> table = ListApplications(".", width);
        ASSERT_TRUE(table);
        std::istringstream lines(*table);
        int rows = 0;
        for (std::string line; std::getline(lines, line); ++rows) {
            std::size_t columns = 0;
            // Counts the bytes that do not continue a UTF-8 sequence, which gives the number of
            // characters. Each character in this table is one column wide.
            for (unsigned char c : line) columns += (c & 0xC0) != 0x80;
            EXPECT_LE(columns, static_cast<std::size_t>(width)) << line;
        }
        // The heading, four applications and the line of skipped files. Narrow widths shorten or
        // drop columns but not rows.
        EXPECT_EQ(rows, 6);
    }
    // The handle gives way first; the file's name never, whatever the width.
    const Result<std::string> narrow = ListApplications(".", 60);
    // The full table is 16 + 8 + 9 + 19 + 3 columns plus four gaps of 2, which makes 63. At 60 the
    // handle gives up the 3 that are too many and has 16 left, its last one the ~ that marks the
    // cut.
    EXPECT_NE(narrow->find("\n2025-12-22 08:02  carrier   HAUL.CAR   A0123456789abcd~  B0\n"), std::string::npos)
        << *narrow;
    // Names have to stay whole even where they are wider than the terminal: at 1 column the lines
    // are longer than the width, which is why the width check above stops at 20.
    for (int width : {40, 20, 9, 1}) {
        const std::string table = *ListApplications(".", width);
        for (const char* name : {"\n", "BOARD.DIS", "HAUL.CAR", "CODE1.COD", "ZED.ART"}) {
            EXPECT_NE(table.find(std::string(name)), std::string::npos) << width << ": " << table;
        }
    }
    // At 20 columns the time, handle and age are gone and the kind is cut to 6, so a row takes 6 +
    // 2 + 9 = 17. The line of skipped files is cut as well, to 20 with its ~.
    EXPECT_EQ(*ListApplications(".", 20),
              "KIND    FILE\n"
              "BBS s~  BOARD.DIS\n"
              "carri~  HAUL.CAR\n"
              "coder   CODE1.COD\n"
              "artist  ZED.ART\n"
              "2 other files skipp~\n");
}

TEST_F(Listing, TheSpoolsLogGivesTimeAndSource) {
    // The log escapes a backslash in a name as "\\".
    Put("B\\S.ART", Artist(), 1766390400);
    // The log's times are about a year later than the files' own, so the rows below show which of
    // the two was used. For the second name the listing has to undo the escape before it finds the
    // file.
    std::ofstream("applications.log") << "time\tfile\tkind\tsize\tsource\n"
                                         "2026-12-22T09:15:02Z\tZED.ART\tartist\t950\tdoor 127.0.0.1\n"
                                         "2026-12-22T09:16:02Z\tB\\\\S.ART\tartist\t950\tssh 192.0.2.4\n";
    const Result<std::string> table = ListApplications(".", 100);
    ASSERT_TRUE(table);
    EXPECT_NE(table->find("TIME              KIND      FILE       HANDLE               AGE  SOURCE\n"),
              std::string::npos) << *table;
    EXPECT_NE(table->find("\n2026-12-22 09:15  artist    ZED.ART    A0123456789abcdefgh  B0   door 127.0.0.1\n"),
              std::string::npos) << *table;
    EXPECT_NE(table->find("\n2026-12-22 09:16  artist    B\\S.ART    A0123456789abcdefgh  B0   ssh 192.0.2.4\n"),
              std::string::npos) << *table;
    // The log is neither listed nor counted among the skipped files.
    EXPECT_EQ(table->find("applications.log"), std::string::npos);
}

// Names and log fields come from outside: only well-formed UTF-8 of characters
// that print in one column each reaches the staff's terminal, one '?' for each
// bad byte or other character, so that every column stays where it belongs.
TEST(List, OnlyPrintableSingleWidthTextReachesTheTerminal) {
    // A well-formed sequence that may not be shown gives one '?', whatever its length: C2 9B is
    // one. A malformed one gives a '?' for each byte: the overlong E0 82 9B is three, and in the
    // cut sequence E2 94 is two.
    struct Case {
        const char* what;
        std::string bytes, shown;
    } cases[] = {
        {"a C1 control raw", "\x9b" "2J", "?2J"},
        {"a C1 control in UTF-8", "\xc2\x9b" "2J", "?2J"},
        {"an overlong CSI", "\xe0\x82\x9b" "2J", "???2J"},
        {"an overlong slash", "\xc0\xaf", "??"},
        {"a surrogate", "\xed\xa0\x80", "???"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "????"},
        {"a cut sequence", "x\xe2\x94", "x??"},
        {"a bidirectional override", "\xe2\x80\xae" "txt", "?txt"},
        {"an isolate", "\xe2\x81\xa6" "txt", "?txt"},
        {"a zero-width space", "a\xe2\x80\x8b" "b", "a?b"},
        {"a byte order mark", "\xef\xbb\xbf" "b", "?b"},
        {"a line separator", "a\xe2\x80\xa8" "b", "a?b"},
        {"a soft hyphen", "a\xc2\xad" "b", "a?b"},
        {"a combining accent", "e\xcc\x81", "e?"},
        {"a wide character", "\xe4\xb8\xad" "x", "?x"},
        {"a wide emoji", "\xf0\x9f\x98\x80" "x", "?x"},
        {"a wide symbol", "\xe2\x8c\x9a" "x", "?x"},
        {"what passes", "Zo\xc3\xab \xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1 \xe2\x86\x92\xe2\x98\xba\xe2\x96\x91\xe2\x94\x94",
         "Zo\xc3\xab \xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1 \xe2\x86\x92\xe2\x98\xba\xe2\x96\x91\xe2\x94\x94"},
    };
    std::vector<ListedFile> files;
    std::int64_t modified = 1766390400;
    for (const Case& c : cases) {
        // Each file is a second older than the one before, so a table ordered by time keeps the
        // order of the cases, and the loop below can read one row per case. The bytes go into both
        // the name and the source.
        files.push_back(ListedFile{"N" + c.bytes + ".ART", modified--, "artist", "H", "1", {}, c.bytes, {}});
    }
    const std::string table = ListTable(files, ".", 200);
    std::istringstream lines(table);
    std::string line;
    std::getline(lines, line);
    const auto columns = [](const std::string& text, std::size_t bytes) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < bytes; ++i) n += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        return n;
    };
    // Columns are counted in characters, not bytes, because the rows below mix one-byte and longer
    // characters in front of the handle.
    const std::size_t handle_column = columns(line, line.find("HANDLE"));
    const std::size_t source_column = columns(line, line.find("SOURCE"));
    for (const Case& c : cases) {
        ASSERT_TRUE(std::getline(lines, line)) << table;
        SCOPED_TRACE(c.what);
        EXPECT_NE(line.find("  N" + c.shown + ".ART  "), std::string::npos) << line;
        // The search finds the H with the two spaces on each side of it, and + 2 moves to the
        // letter. It stands under its heading only if the name was padded by its shown width.
        EXPECT_EQ(columns(line, line.find("  H  ") + 2), handle_column) << line;
        // The source is the last column and has no padding after it, so the row has to end with
        // the shown text.
        EXPECT_EQ(line.substr(line.size() - c.shown.size()), c.shown);
        EXPECT_EQ(columns(line, line.size() - c.shown.size()), source_column) << line;
        for (unsigned char b : line) EXPECT_TRUE(b >= 0x20 && b != 0x7f) << line;
    }
}

// A FIFO that an idle writer holds open, swapped in and out under a name of
// the directory while it is listed: the listing never waits on it.
TEST(List, AFifoSwappedInNeverBlocksTheListing) {
    ScratchDirectory dir;
    fs::create_directory("d");
    std::ofstream("regular", std::ios::binary) << Artist();
    ASSERT_EQ(::mkfifo("fifo", 0600), 0);
    // Opened for reading and writing, the FIFO opens at once without waiting for another end.
    // While this descriptor is held, a reader that waits gets neither data nor an end of file.
    const int writer = ::open("fifo", O_RDWR | O_CLOEXEC);  // a writer who never writes
    ASSERT_GE(writer, 0);
    const pid_t swapper = ::fork();
    if (swapper == 0) {
        for (;;) {
            for (const char* from : {"regular", "fifo"}) {
                // The link is made under a second name and then renamed over ZED.ART. The rename
                // replaces the name in one step, so once it is there the listing finds either the
                // regular file or the FIFO, with no gap between.
                if (::link(from, "d/next") == 0) ::rename("d/next", "d/ZED.ART");
            }
        }
    }
    bool blocked = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int listings = 0;
    for (; std::chrono::steady_clock::now() < until && !blocked; ++listings) {
        auto listing = std::async(std::launch::async, [] { return ListApplications("d", 80); });
        // A listing that takes 5 seconds counts as stuck. It runs on its own thread so that the
        // test can notice this and go on.
        blocked = listing.wait_for(std::chrono::seconds(5)) != std::future_status::ready;
        // The future's destructor waits for the listing, so a stuck read has to be released before
        // this pass of the loop ends. The child inherited the FIFO's descriptor and counts as a
        // writer too, so it is killed as well as the descriptor here closed.
        if (blocked) {
            ::kill(swapper, SIGKILL);
            ::close(writer);  // the end of the FIFO's writers lets the stuck read end
        }
    }
    ::kill(swapper, SIGKILL);
    ::waitpid(swapper, nullptr, 0);
    // A blocked pass has already closed the descriptor; closing the number again could hit another
    // file opened since.
    if (!blocked) ::close(writer);
    EXPECT_FALSE(blocked) << "a listing waited on the FIFO, after " << listings << " listings";
    // Proves that the race was really tried: a few slow listings in the two seconds might miss the
    // FIFO altogether.
    EXPECT_GT(listings, 100);
}

// A spool's log of any size gives the time and source of the files it names,
// the newest at its very end included.
TEST(List, TheWholeLogIsReadWhateverItsSize) {
    ScratchDirectory dir;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    std::ofstream("NEW.ART", std::ios::binary) << Artist();
    {
        std::ofstream log("applications.log", std::ios::binary);
        log << "time\tfile\tkind\tsize\tsource\n";
        // Fills the log to 3 MiB (3 << 20 bytes) with names that are not in the directory, so the
        // line that counts lies far from the start.
        for (int i = 0; log.tellp() < (3 << 20); ++i) {
            log << "2026-01-01T00:00:00Z\tOLD" << i << ".ART\tartist\t950\tssh 192.0.2.1\n";
        }
        // No line the program writes is this long: not believed.
        log << std::string(9000, '2') << "\tLONG.ART\tartist\t950\tforged\n";
        // The last line has no LF, as when a session is still writing it, and its time and source
        // still have to be used.
        log << "2026-12-22T09:15:02Z\tNEW.ART\tartist\t950\tssh 192.0.2.9";  // its line end not yet written
    }
    // The file has to exist for the overlong line to matter: a log line shows in the table only
    // through a file it names. Its row stays but must not carry the source "forged".
    std::ofstream("LONG.ART", std::ios::binary) << Artist();
    const Result<std::string> table = ListApplications(".", 100);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->find("forged"), std::string::npos) << *table;
    EXPECT_NE(table->find("\n2026-12-22 09:15  artist  NEW.ART   A0123456789abcdefgh  B0   ssh 192.0.2.9\n"),
              std::string::npos) << *table;
}

// A delivery's temporary file beside the applications, or one a killed
// session left, is no file of the listing.
TEST(List, TemporaryFilesAreNotCounted) {
    ScratchDirectory dir;
    std::ofstream("ZED.ART", std::ios::binary) << Artist();
    std::ofstream(".ZED.ART.4242.1.0badcafe", std::ios::binary) << Artist();
    // A leading dot alone does not make a file temporary: this one is counted and named, while the
    // one with the longer pattern is left out without a word.
    std::ofstream(".profile") << "x";
    const Result<std::string> table = ListApplications(".", 100);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->find("0badcafe"), std::string::npos) << *table;
    EXPECT_NE(table->find("1 other file skipped: .profile\n"), std::string::npos) << *table;
}

// A spool copied without its files' times: the rows go newest first by the
// time they show, the log's where it names the file, and every time of the
// column in the staff's own zone (here two hours east of UTC).
TEST_F(Listing, NewestFirstByTheTimeShownAllInOneZone) {
    ::setenv("TZ", "EET-2", 1);
    ::tzset();
    // EET-2 is two hours east of UTC, as the sign in TZ counts westward. The log's 07:00Z shows as
    // 09:00 and moves HAUL.CAR to the end, although its file time, 08:02Z, would put it second.
    // CODE1.COD's log time cannot be read, so it shows its file time, 08:01Z as 10:01, and no
    // source.
    std::ofstream("applications.log") << "time\tfile\tkind\tsize\tsource\n"
                                         "2025-12-22T07:00:00Z\tHAUL.CAR\tcarrier\t950\tssh 192.0.2.1\n"
                                         "2025-12-22T09:00:00Z\tZED.ART\tartist\t950\tssh 192.0.2.2\n"
                                         "garbled\tCODE1.COD\tcoder\t950\tssh 192.0.2.3\n";
    // The zone is set back before the checks because a failed ASSERT returns from the test and
    // would leave the other zone to the tests that follow.
    const Result<std::string> table = ListApplications(".", 100);
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    ASSERT_TRUE(table);
    EXPECT_EQ(*table,
              "TIME              KIND      FILE       HANDLE               AGE  SOURCE\n"
              "2025-12-22 11:00  artist    ZED.ART    A0123456789abcdefgh  B0   ssh 192.0.2.2\n"
              "2025-12-22 10:03  BBS site  BOARD.DIS  Sys☺op←[2J           B0\n"
              "2025-12-22 10:01  coder     CODE1.COD  A0123456789abcdefgh  B0\n"
              "2025-12-22 09:00  carrier   HAUL.CAR   A0123456789abcdefgh  B0   ssh 192.0.2.1\n"
              "2 other files skipped: HALF.ART, notes.txt\n");
}

// A file that cannot be read is named with why; a symbolic link is never
// followed (here one to a file outside the directory), and named too; --kind
// leaves the other kinds out. Read as an account that is not root, which
// permissions do not stop.
TEST_F(Listing, FilesNotReadAreNamedAndLinksNotFollowed) {
    fs::create_directory("../outside-" + dir_.Path().filename().string());
    // The target lies beside the scratch directory, not in it. The path is absolute so that the
    // link resolves from wherever it is read.
    const fs::path outside = fs::absolute("../outside-" + dir_.Path().filename().string()) / "SECRET.ART";
    std::ofstream(outside, std::ios::binary) << Artist();
    fs::create_symlink(outside, "LINK.ART");
    Put("LOCKED.COD", ReadFileBytes(Golden("FULL.COD")), 1766390400);
    fs::permissions("LOCKED.COD", fs::perms::none);
    // Lets another account enter and list the scratch directory, which the unprivileged child
    // below needs.
    fs::permissions(".", fs::perms(0755));
    struct Run {
        std::string table, export_errors;
    };
    // Runs the full listing, the artist-only listing and the export one after the other. The two
    // tables are joined in one string, each starting with its own heading, and the width of 200
    // leaves room for the long line of files not read.
    const auto run = [] {
        Run r;
        const Result<std::string> all = ListApplications(".", 200);
        r.table = all ? *all : std::string("(none)");
        r.table += *ListApplications(".", 200, model::KindNamed("artist"));
        const Result<Exported> exported = ExportDirectory(".", ExportOptions{});
        for (const std::string& p : exported->problems) r.export_errors += p + "\n";
        return r;
    };
    Run seen;
    // Root reads LOCKED.COD whatever its permissions say. A test started as root therefore does
    // the work in a child that has given up its rights and sends the result back through a pipe.
    if (::geteuid() != 0) {
        seen = run();
    } else {
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipe_fds[0]);
            // The order matters: groups first, then the group id, the user id last, since a
            // process that has given up root may no longer change its groups. If one step fails
            // the child exits with 3 and the test fails, rather than running on with root's
            // rights.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                ::setresuid(65534, 65534, 65534) != 0) {
                ::_exit(3);
            }
            const Run r = run();
            // A zero byte separates the two texts; the parent splits at the first one.
            const std::string text = r.table + '\0' + r.export_errors;
            const bool written = ::write(pipe_fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
            ::_exit(written ? 0 : 4);
        }
        ::close(pipe_fds[1]);
        std::string text;
        char buffer[4096];
        // The read loop ends when the last write end is closed. That is why the parent closes its
        // own copy first; otherwise it would wait for itself.
        for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
        ::close(pipe_fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        seen = {text.substr(0, text.find('\0')), text.substr(text.find('\0') + 1)};
    }
    // The scratch directory does not contain this one, so it is removed by hand, and before the
    // checks.
    fs::remove_all(outside.parent_path());
    EXPECT_EQ(seen.table.find("SECRET"), std::string::npos) << seen.table;
    // The trailing "TIME" is the heading of the artist-only table, which follows directly. It
    // shows that nothing comes after the line of files not read.
    EXPECT_NE(seen.table.find("\n2 other files skipped: HALF.ART, notes.txt\n"
                              "2 files not read: LINK.ART (a symbolic link, not followed), LOCKED.COD (permission denied)\n"
                              "TIME"),
              std::string::npos)
        << seen.table;
    // --kind artist: ZED.ART alone of the applications.
    const std::string artists = seen.table.substr(seen.table.rfind("TIME"));
    EXPECT_NE(artists.find("  ZED.ART  "), std::string::npos) << artists;
    EXPECT_EQ(artists.find("HAUL.CAR"), std::string::npos) << artists;
    EXPECT_EQ(seen.export_errors,
              "HALF.ART: line 11: the file ends after 8 answers; the artist form has 24\n"
              "LINK.ART: a symbolic link, not followed\n"
              "LOCKED.COD: permission denied\n"
              "notes.txt: line 1: not an application: the first line is no kind's title\n");
}

TEST(List, ADirectoryWithoutApplicationsGetsANote) {
    ScratchDirectory dir;
    int exit_code = -1;
    std::string err;
    std::string out = Captured([](std::FILE* o, std::FILE* e) { return RunList(".", 80, nullptr, o, e); }, exit_code, err);
    // An empty directory is a note on standard output with exit code 0; a directory that cannot be
    // read, further down, is a message on the error stream with exit code 2 and no table.
    EXPECT_EQ(exit_code, 0);
    EXPECT_EQ(out, "No applications in .\n");
    std::ofstream("readme") << "x";
    out = Captured([](std::FILE* o, std::FILE* e) { return RunList(".", 80, nullptr, o, e); }, exit_code, err);
    EXPECT_EQ(out, "No applications in .\n1 other file skipped: readme\n");

    out = Captured([](std::FILE* o, std::FILE* e) { return RunList("missing", 80, nullptr, o, e); }, exit_code, err);
    EXPECT_EQ(exit_code, 2);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "appgen: missing: cannot read the directory: no such file or directory\n");
}

}  // namespace
}  // namespace appgen::staff
