// The forms from the title to the file: complete runs of the four kinds, a
// resize in the middle of a form, keys piped into stdin, and the file faults.
#include <sys/stat.h>

#include <memory>
#include <regex>
#include <sstream>

#include "program_ui.h"
#include "tmux_pane.h"

namespace e2e {
namespace {

constexpr std::string_view kNamePrompt = "What Should We Name The FIle? (Do *NOT* put The .EXT)";

// The form's picture, then every answer typed, up to "Kick a Key".
void FillForm(Pane& pane, const FormKind& form, const std::vector<std::string>& answers) {
    const ExpectedScreen art = ArtScreen(form.art);
    ShownScreen before;
    ASSERT_TRUE(pane.WaitFor(std::string("the ") + form.name + " form", [&](const ShownScreen& s) {
        return static_cast<bool>(ScreenMatches(s, art, pane.palette()));
    }, &before)) << ScreenMatches(before, art, pane.palette()).message();
    const CursorState cursor = pane.Cursor();
    EXPECT_TRUE(cursor.visible) << "no cursor in the form";
    EXPECT_EQ(cursor.column, form.first_column);
    EXPECT_EQ(cursor.row, form.first_row);

    pane.Keys(TypedAnswers(answers));
    ShownScreen after;
    ASSERT_TRUE(pane.WaitForText(33, 24, "Kick a Key", &after));
    for (const std::string& answer : answers) {
        EXPECT_GT(after.Count(answer), before.Count(answer)) << "answer " << answer << " not shown\n" << after.Dump();
    }
    // The first answer, echoed in light cyan where the cursor stood.
    EXPECT_EQ(after.Text(form.first_column, form.first_row, 2), answers[0]);
    EXPECT_EQ(after.At(form.first_column, form.first_row).fg, Foreground(pane.palette(), 11));
}

// A key at "Kick a Key" (the name's first letter), the rest of the name and Enter.
void NameFile(Pane& pane, std::string_view name) {
    pane.Keys(name.substr(0, 1));
    ASSERT_TRUE(pane.WaitForText(1, 1, kNamePrompt));
    ASSERT_TRUE(pane.WaitForText(1, 2, std::string("[") + std::string(name.substr(0, 1))));
    pane.Keys(std::string(name.substr(1)) + std::string(kEnter));
}

void ExpectFile(const Pane& pane, const std::string& file_name, const std::string& want) {
    const auto bytes = ReadFile(pane.dir() / file_name);
    ASSERT_TRUE(bytes.has_value()) << file_name << " was not written";
    EXPECT_EQ(*bytes, want) << file_name << " differs";
}

void ExpectCredits(const ShownScreen& screen) {
    EXPECT_EQ(screen.Text(18, 2, 35), "Code By Nova Fist-=-Ansi by Morwena") << screen.Dump();
    EXPECT_EQ(screen.Text(1, 4, 30), "Please U/l it to Nova Fist  on") << screen.Dump();
    EXPECT_EQ(screen.Text(1, 5, 32), "(415) 555-0183-The IRON MOTH BBS") << screen.Dump();
}

// ---------------------------------------------------------------- complete runs

struct RunCase {
    const FormKind* form;
    const char* name;       // the file name typed
    std::string quit_keys;  // from item 1 to Quit, then Enter
};
void PrintTo(const RunCase& c, std::ostream* out) { *out << c.form->name << " named " << c.name; }

class CompleteRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(CompleteRun, FromTitleToFileThenQuit) {
    E2E_REQUIRE_TMUX();
    const RunCase& c = GetParam();
    Pane pane;
    ASSERT_TRUE(TitleToMenu(pane));
    pane.Keys(MenuKeys(c.form->item));
    const auto answers = ShortAnswers(c.form->name[0], c.form->fields);
    FillForm(pane, *c.form, answers);
    if (HasFatalFailure()) return;
    NameFile(pane, c.name);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(pane.WaitFor("the menu again", [&](const ShownScreen& s) { return MenuLit(s, 1, pane.palette()); }));
    ExpectFile(pane, std::string(c.name) + c.form->extension, ExpectedFile(*c.form, answers));

    pane.Keys(c.quit_keys);
    ShownScreen credits;
    ASSERT_TRUE(pane.WaitForText(1, 4, "Please U/l it to Nova Fist  on", &credits));
    const ShownScreen last = pane.ExpectExit(0, 6);
    ExpectCredits(last);
}

std::string Repeat(std::string_view keys, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += keys;
    return all;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CompleteRun,
    ::testing::Values(RunCase{&kForms[0], "ARTONE", Repeat(kDown, 4) + std::string(kEnter)},
                      RunCase{&kForms[1], "CODETWO", std::string(kUp) + std::string(kEnter)},
                      RunCase{&kForms[2], "CARTHREE", Repeat(kDown, 4) + std::string(kEnter)},
                      RunCase{&kForms[3], "BBSFOUR", std::string(kUp) + std::string(kEnter)}),
    [](const auto& info) { return std::string(info.param.form->name); });

// ---------------------------------------------------------------- resize

// Shrinking the terminal below 80x24 in the middle of a form gives the notice;
// growing it back draws the whole screen again with every answer, also the
// ones typed while the notice stood.
TEST(Resize, BelowTheMinimumAndBackInTheMiddleOfAForm) {
    E2E_REQUIRE_TMUX();
    const FormKind& form = kForms[0];
    Pane pane;
    ASSERT_TRUE(TitleToMenu(pane));
    pane.Keys(MenuKeys(form.item));
    const auto answers = ShortAnswers('R', form.fields);
    const ExpectedScreen art = ArtScreen(form.art);
    ASSERT_TRUE(pane.WaitFor("the form", [&](const ShownScreen& s) {
        return static_cast<bool>(ScreenMatches(s, art, pane.palette()));
    }));
    pane.Keys(TypedAnswers(answers, 0, 5));
    ShownScreen before;
    ASSERT_TRUE(pane.WaitFor("five answers", [&](const ShownScreen& s) {
        for (std::size_t i = 0; i < 5; ++i) {
            if (s.Count(answers[i]) == 0) return false;
        }
        return true;
    }, &before));

    pane.Resize(60, 20);
    const std::string notice =
        std::string("appgen needs at least 80x24; this terminal is 60x20.");
    ShownScreen small;
    ASSERT_TRUE(pane.WaitFor("the size notice", [&](const ShownScreen& s) {
        return s.width() == 60 && s.height() == 20 && s.Row(1) == notice;
    }, &small));
    for (int r = 2; r <= 20; ++r) EXPECT_EQ(small.Row(r), "") << "row " << r << " not cleared\n" << small.Dump();
    EXPECT_FALSE(pane.Cursor().visible);

    // Typed blind while the terminal is too small, and read by the program
    // before the terminal grows again.
    ASSERT_TRUE(pane.KeysRead(TypedAnswers(answers, 5, 8)));
    pane.Resize(80, 25);
    // Everything as before, plus answers 6 to 8 (two cells each).
    std::ostringstream differences;
    auto changed_cells = [&](const ShownScreen& after) {
        int changed = 0;
        differences.str("");
        for (int r = 1; r <= 25; ++r) {
            for (int c = 1; c <= 80; ++c) {
                const ShownCell &a = before.At(c, r), &b = after.At(c, r);
                // A blank shows only its background, and only where tmux reports it.
                const bool blank = a.glyph == " " && b.glyph == " ";
                const bool bg_known = !blank || (a.reported && b.reported);
                if (a.glyph != b.glyph || (bg_known && a.bg != b.bg) || (!blank && a.fg != b.fg)) {
                    if (++changed <= 12) {
                        differences << "\n  col " << c << " row " << r << ": '" << a.glyph << "' " << a.fg.Describe()
                                    << " on " << a.bg.Describe() << " became '" << b.glyph << "' " << b.fg.Describe()
                                    << " on " << b.bg.Describe();
                    }
                }
            }
        }
        return changed;
    };
    ShownScreen again;
    // Waits for the whole redraw, not just its first rows.
    pane.WaitFor("the form drawn again", [&](const ShownScreen& s) {
        return s.width() == 80 && s.height() == 25 && changed_cells(s) == 6;
    }, &again);
    const int changed = changed_cells(again);
    EXPECT_EQ(changed, 6) << differences.str() << "\nbefore:\n" << before.Dump() << "after:\n" << again.Dump();
    EXPECT_TRUE(pane.Cursor().visible) << "the cursor stays hidden after the notice";

    pane.Keys(TypedAnswers(answers, 8));
    ASSERT_TRUE(pane.WaitForText(33, 24, "Kick a Key"));
    NameFile(pane, "RESIZED");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(pane.WaitFor("the menu again", [&](const ShownScreen& s) { return MenuLit(s, 1, pane.palette()); }));
    ExpectFile(pane, "RESIZED.ART", ExpectedFile(form, answers));
}

// ---------------------------------------------------------------- scripted use

// Key bytes piped into stdin while the screen goes to the pane: a whole form
// and its file, then the end of the pipe ends the program with 255.
TEST(ScriptedInput, PipedKeysFillAFormAndTheEndOfThePipeEndsTheProgram) {
    E2E_REQUIRE_TMUX();
    const FormKind& form = kForms[2];
    const auto answers = ShortAnswers('S', form.fields);
    PaneOptions options;
    // The title takes one or two keys (one may be eaten before its prompt shows):
    // the menu ignores an extra "x".
    options.piped_keys = "xx" + MenuKeys(form.item) + TypedAnswers(answers) + "PIPED" + std::string(kEnter);
    Pane pane(options);
    const ShownScreen last = pane.ExpectExit(255, 14);
    EXPECT_EQ(last.Text(1, 8, 2), "^C") << last.Dump();
    EXPECT_TRUE(MenuLit(last, 1, pane.palette())) << last.Dump();
    ExpectFile(pane, "PIPED.CAR", ExpectedFile(form, answers));
}

// ---------------------------------------------------------------- file faults

// A write that fails (no file may grow at all; the program ignores SIGXFSZ,
// so the write fails with EFBIG) gets the second chance: row 4 says what
// failed and that Ctrl-C leaves. Leaving gives the application back in UTF-8
// after the terminal is restored, then the report, with its code as the exit
// status; nothing of the file is left in the directory.
TEST(FileFaults, AFailedWriteAsksAgainAndCtrlCGivesTheApplicationBack) {
    E2E_REQUIRE_TMUX();
    const FormKind& form = kForms[1];
    PaneOptions options;
    options.file_size_limit = "0";
    Pane pane(options);
    ASSERT_TRUE(TitleToMenu(pane));
    pane.Keys(MenuKeys(form.item));
    const auto answers = ShortAnswers('W', form.fields);
    FillForm(pane, form, answers);
    if (HasFatalFailure()) return;
    NameFile(pane, "FULL");
    if (HasFatalFailure()) return;
    ShownScreen problem;
    ASSERT_TRUE(pane.WaitForText(1, 4, "Cannot write FULL.COD: the file is too large", &problem));
    EXPECT_EQ(problem.Text(67, 4, 13), "Ctrl-C Leaves") << problem.Dump();
    EXPECT_EQ(problem.At(1, 4).fg, Foreground(pane.palette(), 12)) << "not in light red";
    EXPECT_EQ(problem.Text(1, 2, 11), "[........];") << problem.Dump();

    pane.Keys(kCtrlC);
    const ShownScreen last = pane.ExpectExit(101, 25);
    // The text scrolls the screen: its last 23 lines and the report stand on rows 1 to 24.
    std::vector<std::string> lines{form.title, std::string(80, '-')};
    for (const auto& answer : answers) lines.push_back("\u2514\u2500\u2500\u25A0" + answer);
    lines.push_back("Runtime error 101 at 0020.");
    for (int row = 24, line = static_cast<int>(lines.size()) - 1; row >= 1; --row, --line) {
        std::string want = lines[static_cast<std::size_t>(line)];
        while (!want.empty() && want.back() == ' ') want.pop_back();
        EXPECT_EQ(last.Row(row), want) << "row " << row << "\n" << last.Dump();
    }
    EXPECT_EQ(last.At(1, 24).fg, Colour{}) << "the report is not in the terminal's own colours";
    for (const auto& entry : std::filesystem::directory_iterator(pane.dir().path())) {
        EXPECT_EQ(entry.path().filename().string().find("FULL"), std::string::npos) << entry.path();
    }
}

// A name that cannot be created is reported on row 4 and another is asked
// for; the answers all go to the file of the second name.
TEST(FileFaults, ACreateFailureAsksForAnotherName) {
    E2E_REQUIRE_TMUX();
    const FormKind& form = kForms[1];
    Pane pane;
    ASSERT_EQ(::mkdir((pane.dir() / "XY.COD").c_str(), 0755), 0);
    ASSERT_TRUE(TitleToMenu(pane));
    pane.Keys(MenuKeys(form.item));
    const auto answers = ShortAnswers('F', form.fields);
    FillForm(pane, form, answers);
    if (HasFatalFailure()) return;
    NameFile(pane, "XY");
    if (HasFatalFailure()) return;
    ShownScreen problem;
    ASSERT_TRUE(pane.WaitForText(1, 4, "Cannot create XY.COD: it is a directory", &problem));
    EXPECT_EQ(problem.At(1, 4).fg, Foreground(pane.palette(), 12)) << "not in light red";
    EXPECT_EQ(problem.Text(1, 2, 11), "[........];") << "the name template was not drawn again\n" << problem.Dump();
    const CursorState cursor = pane.Cursor();
    EXPECT_EQ(cursor.column, 2);
    EXPECT_EQ(cursor.row, 2);

    pane.Keys(std::string("OK") + std::string(kEnter));
    ASSERT_TRUE(pane.WaitFor("the menu again", [&](const ShownScreen& s) { return MenuLit(s, 1, pane.palette()); }));
    ExpectFile(pane, "OK.COD", ExpectedFile(form, answers));
    EXPECT_TRUE(std::filesystem::is_directory(pane.dir() / "XY.COD"));
    pane.Keys(std::string(kUp) + std::string(kEnter));
    ExpectCredits(pane.ExpectExit(0, 6));
}

}  // namespace
}  // namespace e2e
