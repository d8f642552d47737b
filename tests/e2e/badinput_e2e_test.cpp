// Bad bytes from the keyboard, through the real program: seeded random byte
// streams, broken escape sequences and broken UTF-8 between real keys, and
// bursts of thousands of keys typed ahead. The program runs on a
// pseudo-terminal of the test's own; everything it writes is replayed into
// the terminal model and checked. The files the forms write are read back
// byte for byte.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "output_check.h"
#include "program_ui.h"
#include "pty_run.h"
#include "random_keys.h"
#include "screen_reader.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using appgen::testing::EscapedBytes;
using appgen::testing::ModelAllText;
using appgen::testing::ModelDump;
using appgen::testing::ModelText;

std::string Repeat(std::string_view bytes, std::size_t times) {
    std::string all;
    for (std::size_t i = 0; i < times; ++i) all += bytes;
    return all;
}

struct RandomCase {
    const char* name;
    const FormKind* form;      // the form the stream starts in
    std::uint32_t seed;
    std::size_t size;
    bool ctrl_c;               // a Ctrl-C ends the stream
};
void PrintTo(const RandomCase& c, std::ostream* out) { *out << c.name; }

class RandomBytes : public ::testing::TestWithParam<RandomCase> {};

// The title's key, the menu keys of one kind, then the random stream. Without
// Ctrl-C the program must read all of it and still run, then end with 255
// when the terminal hangs up; with one at the end it must end there with
// "^C" and 255. (Nothing follows the Ctrl-C: keys that reach the terminal
// after the program gave it back are the terminal's, not the program's.)
TEST_P(RandomBytes, KeepTheOutputWellFormedAndTheProgramAlive) {
    const RandomCase& c = GetParam();
    WorkDir work;
    PtyRun run(work.cwd);
    ASSERT_EQ(run.start_error(), "");
    ASSERT_TRUE(WaitForTitle(run));

    std::string stream = RandomKeyBytes(c.seed, c.size);
    if (c.ctrl_c) stream += '\x03';
    run.Send(" " + MenuKeys(c.form->item));
    run.Send(stream);

    if (c.ctrl_c) {
        ExpectExit(run, 255);
        // "^C" stands where the cursor was; the line end after the screen may
        // have scrolled it off the top, but then the last frame still holds it.
        const std::size_t tail = run.output().size() > 4000 ? run.output().size() - 4000 : 0;
        EXPECT_TRUE(ModelAllText(run.model()).find("^C") != std::string::npos ||
                    run.output().find("^C", tail) != std::string::npos)
            << ModelDump(run.model());
        EXPECT_TRUE(run.model().CursorVisible()) << "the cursor was left hidden";
    } else {
        ASSERT_TRUE(run.WaitUntilConsumed(3 * TimeoutMs()));
        EXPECT_FALSE(run.Ended()) << run.Describe();
        run.HangUp();
        ExpectExit(run, 255);
    }
    ExpectWellFormed(run);

    // The stream went through whole forms: each file the program wrote has
    // its kind's two first lines (the first form is the chosen kind, every
    // later one an artist form).
    int of_kind = 0;
    for (const auto& entry : fs::directory_iterator(work.cwd)) {
        const std::string name = entry.path().filename().string();
        const auto bytes = ReadFile(entry.path());
        ASSERT_TRUE(bytes.has_value()) << EscapedBytes(name);
        bool known = false;
        for (const FormKind* kind : {c.form, &kForms[0]}) {
            const std::string head = ExpectedFile(*kind, {});
            known = known || bytes->rfind(head, 0) == 0;
        }
        EXPECT_TRUE(known) << "file " << EscapedBytes(name) << " starts " << EscapedBytes(bytes->substr(0, 100));
        const std::string ext = c.form->extension;
        if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0) ++of_kind;
    }
    if (!c.ctrl_c) {
        EXPECT_GE(of_kind, 1) << "no " << c.form->extension << " file was written";
    }
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, RandomBytes,
    ::testing::Values(RandomCase{"FromTheArtistForm", &kForms[0], 11, 100000, false},
                      RandomCase{"FromTheCoderForm", &kForms[1], 12, 100000, false},
                      RandomCase{"FromTheCarrierForm", &kForms[2], 13, 100000, false},
                      RandomCase{"FromTheBbsSiteForm", &kForms[3], 14, 100000, false},
                      RandomCase{"EndingWithCtrlC", &kForms[1], 15, 40000, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- broken sequences

// Bytes that give no key at all: stray and overlong UTF-8 (é and ─ among the
// overlong forms), surrogates, bytes past U+10FFFF, 0xFE/0xFF, characters
// the code page lacks, a runaway CSI of 40 digits, a Linux function key with
// a bad letter, SS3 cut short by the next sequence, terminal reports (device
// attributes, cursor position, focus) and paste brackets.
const std::vector<std::string> kNoKeys = {
    "\x80", "\xBF\xBF", "\xFE", "\xFF", "\xC0\xAF", "\xC1\xBF", "\xE0\x80\xAF", "\xF0\x80\x80\xAF",
    "\xE0\x83\xA9", "\xF0\x82\x94\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF5\x80",
    "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\xEF\xBF\xBD",
    "\x1b[" + std::string(40, '7') + "~", "\x1b[[x", "\x1bO\x1b[[z", "\xE2\x94\x1b[?1;2c",
    "\x1b[24;80R", "\x1b[I", "\x1b[O", "\x1b[200~", "\x1b[201~",
};

std::string AllNoKeys() {
    std::string all;
    for (const std::string& piece : kNoKeys) all += piece;
    return all;
}

// Broken sequences and broken UTF-8 at the title, in the menu and in the
// fields of a carrier form and its file name, between the real keys: what is
// broken gives no key, or exactly the keys its valid parts make, and the keys
// around it all count. The file holds exactly the characters that count.
TEST(BadInput, BrokenSequencesAndBrokenUtf8BetweenRealKeys) {
    const FormKind& form = kForms[2];
    WorkDir work;
    PtyRun run(work.cwd);
    ASSERT_EQ(run.start_error(), "");
    ASSERT_TRUE(WaitForTitle(run));

    // At the title, none of this is a key: the prompt keeps turning. A final
    // ESC O with nothing after it is dropped once its time is up.
    run.Send(AllNoKeys() + "\x1bO");
    ASSERT_TRUE(run.WaitUntilConsumed());
    int turns = 0;
    std::string frame = ModelText(run.model(), 29, 1, 1);
    ASSERT_TRUE(run.WaitFor("the spinner to turn five more times", [&] {
        const std::string now = ModelText(run.model(), 29, 1, 1);
        if (now != frame) ++turns;
        frame = now;
        return turns >= 5 && TitleWaiting(run.model());
    })) << "bytes that are no key took the title away";

    // A burst of lone Escapes is three keys: the first goes on, the menu ignores the others.
    run.Send("\x1b\x1b\x1b");
    ASSERT_TRUE(WaitForMenu(run, 1));

    // In the menu: each broken piece lets the real arrow right behind it count.
    const std::string menu_keys =
        "\x1b[" + std::string(40, '1') + "\x1b[B"  // runaway CSI, then Down      (2)
        + "\x1b[[\x1b[B"                         // Linux function prefix, Down  (3)
        + "\x1bO\x1b[B"                          // SS3 without final, Down      (4)
        + "\xE2\x94\x1bOB"                       // cut UTF-8, Down (SS3)        (5)
        + "\x1b[1;\x1b[A"                        // cut CSI, Up                  (4)
        + "\x1b[2;5B"                            // two numbers, first not 1: no key (4)
        + "\x1b\x1b\x1b\x1b[B"                   // three Escapes, then Down     (5)
        + "\x80\xFF\x1b[1;2A"                    // stray bytes, Shift-Up        (4)
        + "\x1b[A" + AllNoKeys();                // Up                           (3)
    run.Send(menu_keys);
    ASSERT_TRUE(WaitForMenu(run, 3));
    run.Send(AllNoKeys() + "\r");
    ASSERT_TRUE(WaitForForm(run, form));

    std::vector<std::string> answers = ShortAnswers('K', form.fields);
    std::vector<std::string> typed(answers.size());
    // 1: characters around broken pieces; é and █ are code page characters 130 and 219.
    answers[0] = "A\x82" "BC5D\xDB";
    typed[0] = "A\xC3\xA9\x80\xE2\x82" "B\xC0\xAF\xFE\xFF\x1b[" + std::string(40, '9') + "xC\x1bO5\x1b[[xD\x1b[200~"
               "\xE4\xB8\xAD\xE2\x96\x88";
    // 2 (two characters at most): Escape, Escape, then Z, which no longer fits.
    answers[1] = "\x1b\x1b";
    typed[1] = "\x1b\x1bZ";
    // 4: SS3 cut short by Enter: the Enter counts.
    answers[3] = "S";
    typed[3] = "S\x1bO";
    // 5: a lead byte restarting a sequence, ─ and │ (196, 179), a cut
    // four-byte sequence, an overlong one, U+00A0 (255) and U+FFFD (none).
    answers[4] = "V\x82\xC4\xB3\xFFU";
    typed[4] = "V\xC3\xC3\xA9\xE2\x94\x80\xF0\x9F\x98\xE2\x94\x82\xE0\x82\x80\xC2\xA0\xEF\xBF\xBDU";
    // 6: DEL and BS each take one back.
    answers[5] = "ad";
    typed[5] = "abc\x7f\x08" "d";
    for (std::size_t i = 6; i < answers.size(); ++i) typed[i] = kNoKeys[i % kNoKeys.size()] + answers[i];

    run.Send(typed[0] + "\r" + typed[1] + "\r");
    // 3: a lone Escape, once its time is up, is the Escape key (its glyph ←).
    answers[2] = "Q\x1bR";
    run.Send("Q\x1b");
    ASSERT_TRUE(run.WaitFor("Q and the Escape key's glyph in field 3", [&] {
        return ModelText(run.model(), 16, 5, 2) == "Q←";
    }));
    EXPECT_EQ(ModelText(run.model(), 11, 3, 7), "AéBC5D█") << ModelDump(run.model());
    EXPECT_EQ(ModelText(run.model(), 35, 3, 2), "←←") << ModelDump(run.model());
    std::string rest = "R\r";
    for (std::size_t i = 3; i < answers.size(); ++i) rest += typed[i] + "\r";
    // The key at "Kick a Key" is the name's first letter; the name has broken pieces too.
    rest += AllNoKeys() + "N\x80\xFF" "AM\x1b[[xE\r";
    run.Send(rest);
    ASSERT_TRUE(WaitForMenu(run, 1));
    const auto file = ReadFile(work.cwd / "NAME.CAR");
    ASSERT_TRUE(file.has_value()) << "NAME.CAR was not written\n" << run.Describe();
    EXPECT_EQ(EscapedBytes(*file), EscapedBytes(ExpectedFile(form, answers)));

    // Up from item 1 is Quit: the credits, then exit 0.
    run.Send(std::string(kUp) + "\r");
    ExpectExit(run, 0);
    EXPECT_EQ(ModelText(run.model(), 18, 2, 35), "Code By Nova Fist-=-Ansi by Morwena") << ModelDump(run.model());
    ExpectWellFormed(run);
}

// ---------------------------------------------------------------- bursts

// Artist field 10 takes 36 characters. 5000 characters typed at once fill
// it; the rest are read and ignored. Then Backspaces, more characters, the
// rest of the form with empty Enters in between, and a file name 3000
// characters long: more than 8 KB sent at once, past the terminal's buffer
// and the program's key queue. Typed while the field waits, or all of it
// (from the title's key on) while the title still turns its spinner, so that
// the key queue fills to the brim during the title's pauses. Everything that
// fits must be in the file.
class TypedAhead : public ::testing::TestWithParam<bool> {};

TEST_P(TypedAhead, ThousandsOfKeysIntoFullFieldsAreConsumedNotLost) {
    const bool at_title = GetParam();
    const FormKind& form = kForms[0];
    WorkDir work;
    PtyRun run(work.cwd);
    ASSERT_EQ(run.start_error(), "");
    ASSERT_TRUE(WaitForTitle(run));

    std::vector<std::string> answers = ShortAnswers('B', form.fields);
    const std::string flood = Printable(21, 5000);
    answers[9] = flood.substr(0, 24) + "0123456789AB";
    std::string burst = flood + Repeat("\x7f\b", 6) + "0123456789AB" + Printable(22, 300) + "\r";
    burst += "\r\r\r" + TypedAnswers(answers, 10);
    burst += "BURSTNAM" + Printable(23, 3000) + "\r";
    const std::string to_field_10 = " " + MenuKeys(form.item) + TypedAnswers(answers, 0, 9);
    if (at_title) {
        run.Send(to_field_10 + burst);
    } else {
        run.Send(to_field_10);
        ASSERT_TRUE(run.WaitFor("the cursor on field 10", [&] {
            return run.InputConsumed() && run.model().CursorColumn() == 2 && run.model().CursorRow() == 19 &&
                   ModelText(run.model(), 22, 15, 2) == answers[8];
        }));
        run.Send(burst);
    }
    ASSERT_TRUE(WaitForMenu(run, 1));
    const auto file = ReadFile(work.cwd / "BURSTNAM.ART");
    ASSERT_TRUE(file.has_value()) << "BURSTNAM.ART was not written\n" << run.Describe();
    EXPECT_EQ(EscapedBytes(*file), EscapedBytes(ExpectedFile(form, answers)));

    run.Send(std::string(kUp) + "\r");
    ExpectExit(run, 0);
    ExpectWellFormed(run);
}

INSTANTIATE_TEST_SUITE_P(BadInput, TypedAhead, ::testing::Values(false, true), [](const auto& info) {
    return std::string(info.param ? "AllAtTheTitle" : "WhileTheFieldWaits");
});

struct ArrowCase {
    const char* name;
    int downs, ups;
    bool mixed_forms;  // CSI, SS3 and Shift-arrows mixed, else CSI only
    bool at_title;     // typed (after the title's key) while the title still waits
    int item;          // from item 1: ((downs - ups) mod 5) + 1
};
void PrintTo(const ArrowCase& c, std::ostream* out) { *out << c.name; }

class MenuArrowBurst : public ::testing::TestWithParam<ArrowCase> {};

// Ten thousand arrows in one write: five times the program's key queue (each
// arrow is two key codes), far more than the terminal's buffer. Not one may
// be lost: the item lit is the one the count gives, and Enter opens its form
// (or, for item 5, quits).
TEST_P(MenuArrowBurst, EveryArrowCounts) {
    const ArrowCase& c = GetParam();
    WorkDir work;
    PtyRun run(work.cwd);
    ASSERT_EQ(run.start_error(), "");
    ASSERT_TRUE(WaitForTitle(run));
    if (!c.at_title) {
        run.Send(" ");
        ASSERT_TRUE(WaitForMenu(run, 1));
    }

    std::vector<bool> down(static_cast<std::size_t>(c.downs), true);
    down.resize(static_cast<std::size_t>(c.downs + c.ups), false);
    std::mt19937 rng(31);
    std::shuffle(down.begin(), down.end(), rng);
    std::string burst = c.at_title ? " " : "";
    for (bool d : down) {
        const std::uint32_t way = c.mixed_forms ? rng() % 3 : 0;
        burst += way == 0 ? (d ? kDown : kUp) : way == 1 ? (d ? kDownSs3 : kUpSs3) : (d ? "\x1b[1;2B" : "\x1b[1;2A");
    }
    run.Send(burst);
    ASSERT_TRUE(run.WaitFor("item " + std::to_string(c.item) + " lit after the burst", [&] {
        return run.InputConsumed() && LitItem(run.model()) == c.item;
    }, 3 * TimeoutMs())) << "lit: item " << LitItem(run.model());
    run.Send(kEnter);
    if (c.item == 5) {
        ExpectExit(run, 0);
        EXPECT_EQ(ModelText(run.model(), 18, 2, 35), "Code By Nova Fist-=-Ansi by Morwena") << ModelDump(run.model());
    } else {
        ASSERT_TRUE(WaitForForm(run, kForms[c.item - 1]));
        run.HangUp();
        ExpectExit(run, 255);
    }
    ExpectWellFormed(run);
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, MenuArrowBurst,
    ::testing::Values(ArrowCase{"TenThousandAndOneDowns", 10001, 0, false, false, 2},
                      ArrowCase{"DownsAndUpsShuffledInThreeForms", 7003, 3000, true, false, 4},
                      ArrowCase{"NineThousandNineHundredNinetyEightUps", 0, 9998, true, false, 3},
                      ArrowCase{"TypedAtTheTitleThenQuit", 7002, 2998, true, true, 5}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
