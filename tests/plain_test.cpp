// The line mode: lines gathered from the bytes a terminal sends, the words
// of the conversation, and whole conversations over a scripted terminal on a
// fake clock, their files compared with the full-screen form's.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "delivery/delivery.h"
#include "model/kinds.h"
#include "plain/conversation.h"
#include "plain/line_input.h"
#include "plain/line_session.h"
#include "plain/plain_program.h"
#include "test_console.h"

namespace appgen::plain {
namespace {

namespace fs = std::filesystem;
using testing::FakeTransport;
using testing::ReadFileBytes;
using testing::ScratchDirectory;
using testing::Script;

// ---- Lines from bytes -------------------------------------------------------

struct Gathered {
    std::vector<std::string> lines;
    // All the echo of the input, since it is collected after the last line is taken.
    std::string echo;
    bool ctrl_c = false;
};

std::string Repeat(std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

// Feeds all the bytes at time 0 in a single call, so the splitting into lines is tested here and
// not input that arrives in pieces.
Gathered Gather(std::string_view bytes, bool echo = true) {
    LineInput input(InputCharset::kUtf8, OutputEncoding::kUtf8, echo);
    input.Feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0);
    input.Expire(1000);
    // Without this a line with no line end, such as "last", would not come out.
    input.End();
    Gathered out;
    while (input.HasLine()) {
        const Line line = input.TakeLine();
        std::string text;
        // Keeps the code and drops its glyph flag, so codes that differ only in that flag compare
        // equal here.
        for (const LineCode& c : line.codes) text += static_cast<char>(c.code);
        out.lines.push_back(text);
    }
    // Has to follow the loop: the echo of a later line is held back until the line before it is
    // taken.
    out.echo = input.TakeEcho();
    out.ctrl_c = input.Break();
    return out;
}

using namespace std::string_literals;

TEST(LineInput, EveryLineEndCountsOnceAndBackspaceTakesBackOneCode) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"ab\r\ncd\r\n", {"ab", "cd"}},               // CR LF
        {"ab\r\0cd\r\0"s, {"ab", "cd"}},              // CR NUL
        {"ab\rcd\r", {"ab", "cd"}},                   // a lone CR
        {"ab\ncd\n", {"ab", "cd"}},                   // a lone LF
        {"\r\n\r\n", {"", ""}},                       // two empty lines
        {"abx\x7f" "c\r", {"abc"}},                   // DEL
        {"abx\b\bc\r", {"ac"}},                       // BS twice
        {"\b\bab\r", {"ab"}},                         // nothing to take back
        {"a\x1b[Db\r", {"a\0Kb"s}},                   // the left arrow, as the form stores it
        {"a\tb\x1b\r", {"a\tb\x1b"}},                 // Tab and a lone Escape are text
        {"\xC3\xA9t\xC3\xA9\r", {"\x82t\x82"}},       // UTF-8 é is code page 437 130
        {"last", {}},                                 // no line end before the input's end: no line
        {"ok\rlast", {"ok"}},
        // The glyphs of control codes are no text (• is 7): never kept, never
        // crowding out what follows them.
        {Repeat("\xE2\x80\xA2", 256) + "x\r", {"x"}},
        {Repeat("\xE2\x80\xA2", 250) + "abcdefghij\r", {"abcdefghij"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Gather(c.bytes).lines, c.lines) << ::testing::PrintToString(c.bytes);
}

TEST(LineInput, EchoesTextOnlyAndTheNextLineOnlyOnceItIsAskedFor) {
    LineInput input(InputCharset::kUtf8, OutputEncoding::kUtf8, true);
    // The x is echoed at once, and DEL then rubs it out with backspace, blank, backspace. "next"
    // is already fed here but must not show yet.
    const std::string bytes = "Mox\x7fth\x01\x1b[A\r\nnext\r\n";
    input.Feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0);
    // A control code and an arrow's 0 have no echo; the arrow's scan code is a letter.
    EXPECT_EQ(input.TakeEcho(), "Mox\b \bthH\r\n");
    ASSERT_TRUE(input.HasLine());
    // The line itself is of no interest; taking it is what lets the echo of "next" out.
    input.TakeLine();
    EXPECT_EQ(input.TakeEcho(), "next\r\n");
    // Code page 437 out: é as its byte, the glyph of a control code never as that code.
    LineInput cp437(InputCharset::kUtf8, OutputEncoding::kCp437, true);
    // Sent as its own code, the note would be a carriage return, so the expected echo has nothing
    // for it.
    const std::string typed = "\xC3\xA9\xE2\x99\xAA\r";  // é, ♪ (code 13 as a glyph)
    cp437.Feed(reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size(), 0);
    EXPECT_EQ(cp437.TakeEcho(), "\x82\r\n");
    // A terminal that echoes itself gets nothing back.
    EXPECT_EQ(Gather("abc\r\n", false).echo, "");
}

// A terminal's driver hands over one line a read: a CR or LF inside it was
// typed after Ctrl-V. Ctrl-J is text, as in the form; Ctrl-M is dropped.
TEST(LineInput, TheDriversLinesEndOnlyAtTheLineFeedThatEndsARead) {
    const struct {
        std::vector<std::string> reads;
        std::vector<std::string> lines;
    } cases[] = {
        {{"ab\ncd\n"}, {"ab\ncd"}},
        {{"ab\rcd\n"}, {"abcd"}},
        {{"ab\n", "cd\n"}, {"ab", "cd"}},
        {{"ab", "cd\n"}, {"abcd"}},  // a line handed over in parts (Ctrl-D)
    };
    for (const auto& c : cases) {
        LineInput input(InputCharset::kUtf8, OutputEncoding::kUtf8, false, "\n", true);
        std::vector<std::string> lines;
        for (const std::string& read : c.reads) {
            input.Feed(reinterpret_cast<const std::uint8_t*>(read.data()), read.size(), 0);
            while (input.HasLine()) {
                std::string text;
                for (const LineCode& code : input.TakeLine().codes) text += static_cast<char>(code.code);
                lines.push_back(text);
            }
        }
        EXPECT_EQ(lines, c.lines) << ::testing::PrintToString(c.reads);
    }
}

TEST(LineInput, CtrlCIsABreakAndAnOverlongLineIsCountedNotKept) {
    EXPECT_TRUE(Gather("ab\x03" "cd\r").ctrl_c);
    LineInput input(InputCharset::kUtf8, OutputEncoding::kUtf8, false);
    const std::string bytes = std::string(1000, 'a') + "\b\r";
    input.Feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0);
    const Line line = input.TakeLine();
    EXPECT_EQ(line.codes.size(), LineInput::kMostKept);
    EXPECT_EQ(line.Length(), 999u);
    // The name's glyphs (¶ is 20) are kept apart: an answer takes the text
    // after them, a file name counts them all.
    LineInput glyphs(InputCharset::kUtf8, OutputEncoding::kUtf8, false);
    const std::string typed = Repeat("\xC2\xB6", 300) + "x\r";
    glyphs.Feed(reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size(), 0);
    const Line mixed = glyphs.TakeLine();
    const auto answer = TakeAnswer(mixed, 19, Entry::kAnswer);
    ASSERT_TRUE(std::holds_alternative<ShortText>(answer));
    EXPECT_EQ(std::get<ShortText>(answer).View(), "x");
    EXPECT_EQ(std::get<std::string>(TakeAnswer(mixed, 8, Entry::kFileName)),
              "That is 301 characters; this one takes 2 to 8. Please try again.");
}

// ---- The words --------------------------------------------------------------

Line LineOf(std::string_view text, bool glyphs = false) {
    // Builds a line without LineInput, so a test can set codes and glyph flags directly. The one
    // flag goes to every code of the text.
    Line line;
    for (const char c : text) line.codes.push_back(LineCode{static_cast<std::uint8_t>(c), glyphs});
    return line;
}

TEST(Conversation, TheMenuTakesANumberOrAStartOfAName) {
    EXPECT_EQ(MenuLine(), "1 artist, 2 coder, 3 carrier, 4 BBS site, 5 quit");
    // Case and blanks around the text do not matter. A start must fit one name only: "CA" is
    // carrier, but "c" fits coder and carrier. "coders" runs past the name and so is no start of
    // it.
    const struct {
        const char* typed;
        int item;  // 0: asked again
    } cases[] = {{"1", 1}, {" 2 ", 2}, {"a", 1}, {"co", 2}, {"CA", 3}, {"b", 4}, {"bbs site", 4},
                 {"q", 5}, {"Quit", 5}, {"c", 0}, {"6", 0}, {"0", 0}, {"", 0}, {"x", 0}, {"coders", 0}};
    for (const auto& c : cases) {
        const auto choice = ParseMenuChoice(LineOf(c.typed));
        if (c.item == 0) {
            EXPECT_TRUE(std::holds_alternative<std::string>(choice)) << c.typed;
        } else {
            // A refusal is read as 0 here instead of throwing, so a wrong result is reported with
            // what was typed and the other cases still run.
            EXPECT_EQ(std::get_if<int>(&choice) ? std::get<int>(choice) : 0, c.item) << c.typed;
        }
    }
    EXPECT_EQ(std::get<std::string>(ParseMenuChoice(LineOf("c"))),
              "That could be 2 coder or 3 carrier: type more of the name, or its number.");
}

TEST(Conversation, AnAnswerIsTakenAsTheFormTakesItOrRefusedWithItsLength) {
    // Turns both outcomes into one string. The "=" marks an answer that was taken, which keeps it
    // apart from a refusal's text and makes a single blank visible.
    const auto taken = [](const Line& line, std::size_t most, Entry entry) {
        const auto t = TakeAnswer(line, most, entry);
        return std::holds_alternative<ShortText>(t) ? "=" + std::string(std::get<ShortText>(t).View())
                                                    : std::get<std::string>(t);
    };
    EXPECT_EQ(taken(LineOf("Moth"), 19, Entry::kAnswer), "=Moth");
    EXPECT_EQ(taken(LineOf(" "), 2, Entry::kAnswer), "= ");
    EXPECT_EQ(taken(LineOf("\x01\x1b"), 2, Entry::kAnswer), "=\x01\x1b");  // control codes typed are text
    EXPECT_EQ(taken(LineOf(""), 19, Entry::kAnswer), "This question needs an answer.");
    EXPECT_EQ(taken(LineOf("123"), 2, Entry::kAnswer), "That is 3 characters; this one takes up to 2. Please try again.");
    // Typed glyphs of control codes are no text; a name keeps the three it can hold.
    EXPECT_EQ(taken(LineOf("\x14\x05", true), 19, Entry::kAnswer), "This question needs an answer.");
    // Code 5 is dropped and the other two are kept, which leaves just the two characters a name
    // needs at least.
    EXPECT_EQ(taken(LineOf("\x14\x05\x7f", true), 8, Entry::kFileName), "=\x14\x7f");
    EXPECT_EQ(taken(LineOf("P"), 8, Entry::kFileName), "That is 1 character; this one takes 2 to 8. Please try again.");
    EXPECT_EQ(taken(LineOf("PIXELPIXEL"), 8, Entry::kFileName),
              "That is 10 characters; this one takes 2 to 8. Please try again.");
    Line counted = LineOf("ab");
    // Stands for codes that were counted but not kept: 2 kept and 300 more give the 302 of the
    // message.
    counted.more = 300;
    EXPECT_EQ(taken(counted, 36, Entry::kAnswer), "That is 302 characters; this one takes up to 36. Please try again.");
}

TEST(Conversation, NoLineIsLongerThan79) {
    for (const model::Kind& kind : model::Kinds()) {
        EXPECT_LE(FormIntroduction(kind).size(), kLineWidth);
        EXPECT_LE(NamePrompt(kind).size(), kLineWidth);
        for (const model::Field& field : kind.fields) EXPECT_LE(QuestionPrompt(field).size(), kLineWidth) << field.name;
    }
    // At a width of 79, "word" stands alone because the 100 x's do not fit after it. They are too
    // long for any line and are cut into 79 and 21. The 21 and the 22 characters of "and more
    // words to wrap" with a blank make 44, and the 70 y's need a fourth line.
    const std::string text = "word " + std::string(100, 'x') + " and more words to wrap " + std::string(70, 'y');
    const auto lines = Wrap(text);
    ASSERT_EQ(lines.size(), 4u);
    for (const auto& line : lines) EXPECT_LE(line.size(), kLineWidth);
    EXPECT_EQ(lines[0], "word");
    // A control code is shown as "?", so that text printed back cannot steer the terminal, while
    // the é follows the terminal's encoding.
    EXPECT_EQ(Shown("a\x01\x82", OutputEncoding::kUtf8), "a?\xC3\xA9");
    EXPECT_EQ(Shown("a\x1b\x82", OutputEncoding::kCp437), "a?\x82");
}

// ---- Whole conversations ------------------------------------------------------

struct Conversation {
    int exit_code = -1;
    std::string report;
    std::string transcript;  // what the terminal was sent, CR LF as LF
    std::int64_t end_time = 0;
};

Conversation Converse(const Script& script, const LineSettings& settings = {}) {
    FakeTransport transport(script);
    // The session reads the transport's own clock, so waits in the script move the time that its
    // limits are measured by.
    LineSession session(transport, transport.clock, settings);
    const ProgramEnd end = RunLines(session, RunPlainProgram);
    Conversation out{end.exit_code, end.report, {}, transport.clock.now};
    for (std::size_t i = 0; i < transport.written.size(); ++i) {
        // Only a CR directly before an LF is dropped; a lone CR stays and shows up in a
        // comparison.
        if (transport.written.compare(i, 2, "\r\n") != 0) out.transcript += transport.written[i];
    }
    return out;
}

std::size_t Count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    // Goes on one character after the last match, so overlapping matches count too: "aa" is in
    // "aaa" twice.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string Golden(const model::Kind& kind) {
    // Found from the source directory, unlike the files the sessions write, which the tests name
    // relative to the working directory.
    return ReadFileBytes(fs::path(APPGEN_SOURCE_DIR) / "tests" / "golden" / ("FULL" + std::string(kind.extension)));
}

class LinesEachKind : public ::testing::TestWithParam<std::size_t> {
protected:
    // The parameter is an index from 0, while the menu counts from 1, hence the + 1 for item in
    // the test.
    const model::Kind& kind() const { return model::Kinds()[GetParam()]; }
    ScratchDirectory dir_;
};

// The golden files hold every field filled to its limit. The same answers and
// name through the screen form and through the line mode give the same file;
// in the line mode each answer is first typed one character too long, which
// is refused. The conversation is kept as a golden transcript, so a field's
// name or limit changed in the table of kinds shows there and in the file.
TEST_P(LinesEachKind, TheLineModeFilesWhatTheScreenFormFiles) {
    const std::string golden = Golden(kind());
    const auto answers = testing::AnswerLines(golden);
    ASSERT_EQ(answers.size(), kind().fields.size());
    const int item = static_cast<int>(GetParam()) + 1;
    const std::string file = "SAME" + std::string(kind().extension);

    Script screen = Script{}.After(100).Type("k");
    for (int i = 1; i < item; ++i) screen.Extended(80);
    screen.Enter();
    for (const auto& a : answers) screen.Type(a).Enter();
    screen.Type("SAME").Enter().Extended(72).Enter();
    ASSERT_EQ(testing::RunScripted(testing::RunWholeProgram, screen).exit_code, 0);
    const std::string from_screen = ReadFileBytes(file);
    EXPECT_EQ(from_screen, golden);
    fs::remove(file);

    Script lines;
    lines.Bytes(std::to_string(item) + "\r\n");
    for (const auto& a : answers) lines.Bytes(a + "!\r\n").Bytes(a + "\r\n");
    lines.Bytes("SAME\r\n5\r\n");
    const Conversation talk = Converse(lines);
    EXPECT_EQ(talk.exit_code, 0) << talk.transcript;
    EXPECT_EQ(ReadFileBytes(file), from_screen);
    EXPECT_EQ(Count(talk.transcript, "Please try again."), answers.size());
    EXPECT_EQ(talk.transcript.find('\x1b'), std::string::npos);
    EXPECT_TRUE(testing::MatchesGolden("lines-" + std::string(kind().name), talk.transcript));

    // Answered at their limits at once, no line is longer than 79 characters,
    // an answer's echo on its question's line included.
    Script limits;
    limits.Bytes(std::to_string(item) + "\r\n");
    for (const auto& a : answers) limits.Bytes(a + "\r\n");
    limits.Bytes("LIMITS\r\n5\r\n");
    const Conversation at_limits = Converse(limits);
    EXPECT_EQ(at_limits.exit_code, 0) << at_limits.transcript;
    for (std::size_t start = 0; start < at_limits.transcript.size();) {
        const std::size_t end = std::min(at_limits.transcript.find('\n', start), at_limits.transcript.size());
        const std::string line = at_limits.transcript.substr(start, end - start);
        std::size_t columns = 0;
        for (const char c : line) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        EXPECT_LE(columns, kLineWidth) << line;
        start = end + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, LinesEachKind, ::testing::Range<std::size_t>(0, model::Kinds().size()),
                         [](const auto& info) {
                             std::string name(model::Kinds()[info.param].name);
                             // Test names in GoogleTest may not hold a hyphen, so "bbs-site"
                             // becomes "bbssite".
                             std::erase(name, '-');
                             return name;
                         });

// The first answers of the coder form.
Script& CoderStart(Script& s) { return s.Bytes("co\r\n").Bytes("Moth\r\n"); }

TEST(LineMode, AnEmptyAnswerIsAskedAgainAndTheEndOfInputHalfWayFilesNothing) {
    ScratchDirectory dir;
    Script s;
    // "NXS" has no line end, so the input stops in the middle of the third question.
    CoderStart(s).Bytes("\r\n").Bytes("17\r\n").Bytes("NXS");
    const Conversation talk = Converse(s);
    EXPECT_EQ(talk.exit_code, 255);
    EXPECT_NE(talk.transcript.find("Age (up to 2 characters): \nThis question needs an answer.\n"
                                   "Age (up to 2 characters): 17\nGroup affils (up to 19 characters): NXS\n"),
              std::string::npos)
        << talk.transcript;
    EXPECT_TRUE(fs::is_empty(dir.Path()));
}

// A line without its end is no answer: the menu's "5" quits with 255, as the
// form does without Enter, and the last line says where the input ended.
TEST(LineMode, ALineWithoutItsEndDoesNotCount) {
    ScratchDirectory dir;
    const Conversation quit = Converse(Script{}.Bytes("5"));
    EXPECT_EQ(quit.exit_code, 255);
    EXPECT_TRUE(quit.transcript.ends_with(
        "Your choice (its number or name): 5\nThe input ended before an answer to \"Your choice (its number or "
        "name)\".\n"))
        << quit.transcript;
    Script named;
    CoderStart(named);
    const auto& coder = model::Kinds()[1];
    for (std::size_t i = 1; i < coder.fields.size(); ++i) named.Bytes(i == 1 ? "17\r\n" : "x\r\n");
    const Conversation talk = Converse(named.Bytes("PIX"));
    EXPECT_EQ(talk.exit_code, 255);
    EXPECT_TRUE(fs::is_empty(dir.Path()));
}

TEST(LineMode, CtrlCAtAPromptEndsWith255AndNoFile) {
    // Ctrl-C can come as a signal or as byte 3 in the input; both must end the session alike and
    // show ^C after what was typed.
    for (const bool as_signal : {false, true}) {
        ScratchDirectory dir;
        Script s;
        CoderStart(s).Bytes("1").After(10);
        if (as_signal) s.Break(); else s.Bytes("\x03");
        const Conversation talk = Converse(s);
        EXPECT_EQ(talk.exit_code, 255);
        EXPECT_TRUE(talk.transcript.ends_with("Age (up to 2 characters): 1^C\n")) << talk.transcript;
        EXPECT_TRUE(fs::is_empty(dir.Path()));
    }
}

TEST(LineMode, TheIdleTimeoutWarnsOnceAMinuteBeforeAndEnds) {
    ScratchDirectory dir;
    LineSettings settings;
    settings.idle_timeout_ms = 120'000;
    Script s;
    // Each line starts the idle time anew. The first warning comes at 60'000, the 17 at 70'000,
    // the second warning at 130'000 and the end at 190'000, which makes two warnings in all.
    CoderStart(s).After(70'000).Bytes("17\r\n");
    const Conversation talk = Converse(s, settings);
    EXPECT_EQ(talk.exit_code, 255);
    EXPECT_EQ(talk.end_time, 70'000 + 120'000);
    const std::string warning = "Nothing typed for a while: this session ends in 60 s unless a line comes.\n";
    EXPECT_EQ(Count(talk.transcript, warning), 2u);
    EXPECT_NE(talk.transcript.find("Age (up to 2 characters): \n" + warning + "Age (up to 2 characters): 17\n"),
              std::string::npos)
        << talk.transcript;
    EXPECT_TRUE(talk.transcript.ends_with(
        "Group affils (up to 19 characters): \nNothing typed for too long: this session is over.\n"))
        << talk.transcript;
}

// A timeout of a minute or less warns half-way, once for each quiet stretch:
// never at once, never after every byte.
TEST(LineMode, AShortIdleTimeoutWarnsHalfWay) {
    ScratchDirectory dir;
    LineSettings settings;
    settings.idle_timeout_ms = 30'000;
    Script s;
    s.Bytes("co\r\n").After(5'000).Bytes("M").After(5'000).Bytes("oth\r\n").After(20'000).Bytes("17\r\n");
    const Conversation talk = Converse(s, settings);
    EXPECT_EQ(talk.exit_code, 255);
    const std::string warning = "Nothing typed for a while: this session ends in 15 s unless a line comes.\n";
    EXPECT_EQ(Count(talk.transcript, warning), 2u) << talk.transcript;
    EXPECT_NE(talk.transcript.find("Age (up to 2 characters): \n" + warning + "Age (up to 2 characters): 17\n"),
              std::string::npos)
        << talk.transcript;
    EXPECT_EQ(talk.end_time, 30'000 + 30'000);
}

// A question whose answer is typed on the line below it: a notice comes
// right after the question, or after what was typed, and the question is
// asked again on its own line.
TEST(LineMode, ANoticeAtAQuestionWithItsAnswerBelow) {
    for (const bool typed : {false, true}) {
        ScratchDirectory dir;
        LineSettings settings;
        settings.idle_timeout_ms = 120'000;
        Script s;
        CoderStart(s).Bytes("17\r\n");
        for (int i = 2; i < 12; ++i) s.Bytes("x\r\n");
        if (typed) s.Bytes("half");
        const Conversation talk = Converse(s, settings);
        const std::string question = "Message to staff, line 1 of 4 (up to 36 characters):\n";
        const std::string warning = "Nothing typed for a while: this session ends in 60 s unless a line comes.\n";
        EXPECT_NE(talk.transcript.find(question + (typed ? "half\n" : "") + warning + question +
                                       (typed ? "half\n" : "") + "Nothing typed for too long"),
                  std::string::npos)
            << talk.transcript;
    }
}

TEST(LineMode, TheTimeLeftIsSaidAt5321MinutesAndThenTheTimeIsUp) {
    ScratchDirectory dir;
    LineSettings settings;
    settings.time_limit_ms = 6 * 60'000;
    Script s;
    // The notice for 5 minutes comes at 60'000, before the 1 is typed, and its prompt is where the
    // 1 then appears at 150'000. At 180'000 and later the session itself has to repeat the 1 after
    // the prompt. There is no notice for 4 minutes.
    CoderStart(s).After(150'000).Bytes("1");  // typed half-way, shown again after each notice
    const Conversation talk = Converse(s, settings);
    EXPECT_EQ(talk.exit_code, 255);
    EXPECT_EQ(talk.end_time, 6 * 60'000);
    std::size_t at = 0;
    for (const char* notice : {"Time left in this session: 5 minutes.\nAge (up to 2 characters): 1\n",
                               "Time left in this session: 3 minutes.\nAge (up to 2 characters): 1\n",
                               "Time left in this session: 2 minutes.\nAge (up to 2 characters): 1\n",
                               "Time left in this session: 1 minute.\nAge (up to 2 characters): 1\n",
                               "Your time is up.\n"}) {
        // Searching on from the last notice found checks their order as well as their presence.
        const std::size_t found = talk.transcript.find(notice, at);
        ASSERT_NE(found, std::string::npos) << notice << "\n" << talk.transcript;
        at = found;
    }
    EXPECT_TRUE(talk.transcript.ends_with("Your time is up.\n"));
}

// A spool where PIXEL.COD is taken: the second chance, or Ctrl-C to leave
// with the answers.
TEST(LineMode, ATakenNameInTheSpoolIsAskedForAgain) {
    for (const bool leave : {false, true}) {
        ScratchDirectory dir;
        fs::create_directory("spool");
        ASSERT_FALSE(CheckSpool("spool"));
        std::ofstream("spool/PIXEL.COD") << "someone else's";
        LineSettings settings;
        settings.delivery.spool_dir = "spool";
        const auto& coder = model::Kinds()[1];
        Script s;
        s.Bytes("2\r\n");
        for (std::size_t i = 0; i < coder.fields.size(); ++i) {
            std::string answer = "a";
            answer += std::to_string(i);
            s.Bytes(answer + "\r\n");
        }
        s.Bytes("PIXEL\r\n").Bytes(leave ? "\x03" : "OTHER\r\n5\r\n");
        const Conversation talk = Converse(s, settings);
        EXPECT_NE(talk.transcript.find("PIXEL\nCannot create PIXEL.COD: the name is taken.\nGive another name, or "
                                       "Ctrl-C to leave.\nName of the file, 2 to 8 characters (.COD is added): "),
                  std::string::npos)
            << talk.transcript;
        EXPECT_EQ(ReadFileBytes("spool/PIXEL.COD"), "someone else's");
        if (leave) {
            // The answers given back go to the applicant, as lines of the session.
            EXPECT_NE(talk.exit_code, 255);
            EXPECT_NE(talk.exit_code, 0);
            EXPECT_EQ(talk.report, "");
            EXPECT_NE(talk.transcript.find("^C\n     CODER APP\n"), std::string::npos) << talk.transcript;
            EXPECT_NE(talk.transcript.find("a26\nRuntime error"), std::string::npos) << talk.transcript;
            EXPECT_FALSE(fs::exists("spool/OTHER.COD"));
        } else {
            EXPECT_EQ(talk.exit_code, 0);
            EXPECT_NE(talk.transcript.find("OTHER\nYour application OTHER.COD was delivered to the group.\n"),
                      std::string::npos);
            const std::string file = ReadFileBytes("spool/OTHER.COD");
            EXPECT_EQ(testing::AnswerLines(file).size(), coder.fields.size());
            EXPECT_TRUE(file.starts_with("     CODER APP\r\n"));
        }
    }
}

}  // namespace
}  // namespace appgen::plain
