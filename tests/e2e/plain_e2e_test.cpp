// The line mode end to end: from a pipe with --plain, and chosen by itself
// on a pseudo-terminal with TERM=dumb, where the terminal's own line editing
// and echo are used and its modes are given back as they were found.
#include <termios.h>

#include <algorithm>
#include <cstring>

#include "harness.h"
#include "model/kinds.h"
#include "signals_pty.h"

namespace e2e {
namespace {

// Index 1 here is the choice "2" that the tests type at the menu.
const appgen::model::Kind& Coder() { return appgen::model::Kinds()[1]; }

// The answers are c0, 17, c2 and so on. They differ by position, so two fields written in the
// wrong order make the file comparison fail.
std::vector<std::string> CoderAnswers() {
    std::vector<std::string> answers;
    for (std::size_t i = 0; i < Coder().fields.size(); ++i) {
        std::string answer = "c";
        answer += std::to_string(i);
        answers.push_back(i == 1 ? "17" : answer);
    }
    return answers;
}

std::string CoderFile(const std::vector<std::string>& answers) { return ExpectedFile(kForms[1], answers); }

// Every byte is printable ASCII, CR or LF: no escape sequence, no control
// code; with `erasing`, also the Backspace of the terminal driver's own echo
// of a line erased.
::testing::AssertionResult PlainText(const std::string& out, bool erasing = false) {
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Unsigned, so a byte such as 0xC4 is reported as 196 and not as a negative number.
        const auto c = static_cast<unsigned char>(out[i]);
        if (!(c == '\r' || c == '\n' || (c >= 0x20 && c < 0x7F) || (erasing && c == '\b'))) {
            return ::testing::AssertionFailure() << "byte " << int(c) << " at " << i << " in:\n" << out;
        }
    }
    return ::testing::AssertionSuccess();
}

// README's command: one line per question from a pipe.
TEST(LineMode, APipeAnswersEveryQuestionWithOneLine) {
    ScratchDir dir;
    const auto answers = CoderAnswers();
    // The backslash and the n stay two characters here; the shell's printf turns them into a
    // newline. The script is printf's format inside single quotes, so an answer must hold no
    // quote, percent sign or backslash.
    std::string script = "2\\n";
    for (const auto& a : answers) script += a + "\\n";
    script += "PIXEL\\n5\\n";
    // The cd runs in the shell that starts the pipeline, so the file lands in the scratch
    // directory. A pipeline's status is that of its last command, here the program and not printf.
    const CommandResult run = RunCommand(
        {"sh", "-c", "cd " + ShellQuote(dir.path().string()) + " && printf '" + script + "' | " +
                         ShellQuote(AppgenPath()) + " --plain"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadFile(dir / "PIXEL.COD"), CoderFile(answers));
    EXPECT_TRUE(PlainText(run.output));
    EXPECT_NE(run.output.find("Your application is in PIXEL.COD.\n"), std::string::npos) << run.output;
}

// The pipe example of README, run as it is pasted (appgen found on the PATH).
TEST(LineMode, READMEsPipeExampleRunsAsPasted) {
    const std::string readme = ReadFile(SourceDir() / "README.md").value_or("");
    const std::size_t intro = readme.find("so a script can apply");
    ASSERT_NE(intro, std::string::npos);
    const std::size_t start = readme.find("```\n", intro) + 4;
    const std::string command = readme.substr(start, readme.find("\n```", start) - start);
    ASSERT_NE(command.find("| appgen --plain"), std::string::npos) << command;
    ScratchDir dir;
    const std::string bin = std::filesystem::path(AppgenPath()).parent_path().string();
    const CommandResult run = RunCommand({"sh", "-c", "cd " + ShellQuote(dir.path().string()) + " && PATH=" +
                                                          ShellQuote(bin) + ":$PATH && " + command});
    EXPECT_EQ(run.status, 0) << command << "\n" << run.output;
    const std::string file = ReadFile(dir / "PIXEL.COD").value_or("");
    EXPECT_NE(file.find("\xC0\xC4\xC4\xFEMoth\r\n\xC0\xC4\xC4\xFE" "17\r\n"), std::string::npos) << file;
}

// Through a pipe: a line without its end is no answer (the menu's "5" quits
// with 255, the last line says at which question); answers that begin with
// 256 or more glyphs of control codes are the text after them, as the form
// takes them.
TEST(LineMode, TheEdgesOfALineThroughAPipe) {
    ScratchDir dir;
    const auto pipe = [&](const std::string& script) {
        return RunCommand({"sh", "-c", "cd " + ShellQuote(dir.path().string()) + " && printf '" + script + "' | " +
                                           ShellQuote(AppgenPath()) + " --plain"});
    };
    const CommandResult quit = pipe("5");
    EXPECT_EQ(quit.status, 255) << quit.output;
    EXPECT_TRUE(quit.output.ends_with(
        "The input ended before an answer to \"Your choice (its number or name)\".\n")) << quit.output;

    std::string bullets;
    for (int i = 0; i < 256; ++i) bullets += "\\342\\200\\242";  // • as printf's octal escapes
    std::string script = "2\\n" + bullets + "x\\n17\\n";
    std::string bullets250;
    for (int i = 0; i < 250; ++i) bullets250 += "\\342\\200\\242";
    script += bullets250 + "abcdefghij\\n";
    for (std::size_t i = 3; i < Coder().fields.size(); ++i) script += "y\\n";
    script += "GLYPHS\\n5\\n";
    const CommandResult run = pipe(script);
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string file = ReadFile(dir / "GLYPHS.COD").value_or("");
    EXPECT_NE(file.find("\xFEx\r\n\xC0\xC4\xC4\xFE" "17\r\n\xC0\xC4\xC4\xFE" "abcdefghij\r\n"), std::string::npos)
        << file;
}

// A terminating signal while the application's mail is being handed over
// ends the session at once: the hand-off is broken off and its entry stays
// in the spool's queue for --mail-pending.
TEST(LineMode, ASignalDuringTheHandOffEndsTheSessionAtOnce) {
    ScratchDir dir;
    std::string script = "2\\n";
    for (const auto& a : CoderAnswers()) script += a + "\\n";
    script += "PIXEL\\n5\\n";
    const CommandResult run = RunCommand(
        {"sh", "-c",
         "cd " + ShellQuote(dir.path().string()) +
             " && mkdir spool && printf '#!/bin/sh\\ntouch started\\nexec sleep 30\\n' > hang && chmod +x hang; "
             "printf '" + script + "' | " + ShellQuote(AppgenPath()) +
             " --plain --spool spool --mail staff@example.org --sendmail \"$PWD/hang\" --mail-timeout 30 >/dev/null & "
             "pid=$!; i=0; while [ ! -e started ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done; "
             "start=$(date +%s%N); kill -TERM $pid; wait $pid; end=$(date +%s%N); "
             "echo \"queued=$(ls spool/outgoing | wc -l) ms=$(( (end - start) / 1000000 ))\""});
    const std::size_t at = run.output.find("queued=");
    ASSERT_NE(at, std::string::npos) << run.output;
    EXPECT_EQ(run.output.substr(at, run.output.find(" ms=") - at), "queued=1") << run.output;
    EXPECT_LT(std::stoi(run.output.substr(run.output.find(" ms=") + 4)), 3000) << run.output;
    EXPECT_EQ(ReadFile(dir / "spool" / "PIXEL.COD"), CoderFile(CoderAnswers()));
}

// The idle timeout ends the session at once as well, while a slow sendmail
// still has the application's mail: the hand-off is broken off, its entry
// queued, and --mail-pending hands it over later, once.
TEST(LineMode, TheIdleTimeoutDuringTheHandOffEndsTheSessionAtOnce) {
    ScratchDir dir;
    std::string script = "2\\n";
    for (const auto& a : CoderAnswers()) script += a + "\\n";
    script += "PIXEL\\n5\\n";
    const CommandResult run = RunCommand(
        {"sh", "-c",
         "cd " + ShellQuote(dir.path().string()) +
             " && mkdir spool && printf '#!/bin/sh\\nexec sleep 30\\n' > hang && chmod +x hang"
             " && printf '#!/bin/sh\\ncat > \"$0.$$\"\\n' > take && chmod +x take; "
             "start=$(date +%s%N); printf '" + script + "' | " + ShellQuote(AppgenPath()) +
             " --plain --spool spool --mail staff@example.org --sendmail \"$PWD/hang\" --mail-timeout 30"
             " --idle-timeout 1 >/dev/null; end=$(date +%s%N); "
             "echo \"queued=$(ls spool/outgoing | wc -l) ms=$(( (end - start) / 1000000 ))\"; "
             "for i in 1 2; do " + ShellQuote(AppgenPath()) +
             " --mail-pending spool --mail staff@example.org --sendmail \"$PWD/take\"; echo \"status=$?\"; done; "
             "echo \"sent=$(ls take.* | wc -l) left=$(ls spool/outgoing | wc -l)\"; grep -c PIXEL.COD take.*"});
    const std::size_t at = run.output.find("queued=");
    ASSERT_NE(at, std::string::npos) << run.output;
    EXPECT_EQ(run.output.substr(at, run.output.find(" ms=") - at), "queued=1") << run.output;
    // The idle limit is 1 s; the session ends within about a second of it.
    EXPECT_LT(std::stoi(run.output.substr(run.output.find(" ms=") + 4)), 2500) << run.output;
    EXPECT_NE(run.output.find("status=0\nstatus=0\nsent=1 left=0\n"), std::string::npos) << run.output;
    EXPECT_EQ(ReadFile(dir / "spool" / "PIXEL.COD"), CoderFile(CoderAnswers()));
}

// Compares the four flag words and the control characters one by one; the line speeds and any
// padding in the struct take no part.
bool SameModes(const struct termios& a, const struct termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Runs the program on a pseudo-terminal in a scratch directory of its own. Tests take turns with
// it: wait for a prompt, then send the reply.
class DumbTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        SignalsPtyOptions options;
        options.term = "dumb";
        options.cwd = dir_.path().string();
        const std::string error = pty_.Start(options);
        // A fatal failure in SetUp keeps the test body from running, so no test talks to a program
        // that did not start.
        ASSERT_TRUE(error.empty()) << error;
    }
    ::testing::AssertionResult WaitFor(std::string_view text) {
        // The search starts behind the previous match, so a prompt that comes twice, such as the
        // menu's, has to be printed again to satisfy a second wait. A failed wait leaves the
        // position where it was.
        const std::size_t from = seen_;
        if (pty_.WaitUntil([&] { return pty_.Output().find(text, from) != std::string::npos; }, TimeoutMs())) {
            seen_ = pty_.Output().find(text, from) + text.size();
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "no \"" << text << "\" in:\n" << pty_.Output();
    }
    // Declared before the pseudo-terminal and so destroyed after it: the directory is still there
    // while the session is torn down.
    ScratchDir dir_;
    SignalsPty pty_;
    std::size_t seen_ = 0;
};

// --show on a terminal that cannot place the cursor: the application as
// lines, after a line that says why, and never an escape sequence.
TEST(DumbTerminalShow, TheApplicationComesAsLinesAndSaysWhy) {
    SignalsPtyOptions options;
    options.term = "dumb";
    options.args = {"--show", APPGEN_SOURCE_DIR "/tests/golden/FULL.ART"};
    SignalsPty pty;
    const std::string error = pty.Start(options);
    ASSERT_TRUE(error.empty()) << error;
    const auto status = pty.WaitForExit(TimeoutMs());
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeStatus(status);
    const std::string out = pty.Output();
    EXPECT_TRUE(out.starts_with("appgen: the terminal type \"dumb\" cannot place the cursor.\r\n"
                                "The application comes as lines of text, one answer a line.\r\n"
                                "Artist application FULL.ART\r\n\r\nHandle: A0123456789abcdefgh\r\n"))
        << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
}

TEST_F(DumbTerminal, TheLineModeIsChosenAndTheTerminalEditsAndEchoes) {
    ASSERT_TRUE(WaitFor("appgen: the terminal type \"dumb\" cannot place the cursor.\r\n"
                        "The questions come one line at a time.\r\n"));
    ASSERT_TRUE(WaitFor("Your choice (its number or name): "));
    EXPECT_TRUE(pty_.Cooked()) << "the terminal is not in canonical mode with echo";
    pty_.Send("2\r");
    const auto answers = CoderAnswers();
    for (std::size_t i = 0; i < answers.size(); ++i) {
        // Waiting for each prompt keeps the echo of an answer behind its question; keys sent early
        // could be echoed in the middle of the program's output.
        ASSERT_TRUE(WaitFor(appgen::model::FieldPrompt(Coder().fields[i])));
        // The terminal's own line editing: a word typed and erased with Ctrl-U.
        if (i == 0) pty_.Send("wrong\x15");
        pty_.Send(answers[i] + "\r");
    }
    ASSERT_TRUE(WaitFor("(.COD is added): "));
    pty_.Send("PIXEL\r");
    ASSERT_TRUE(WaitFor("Your application is in PIXEL.COD."));
    // The menu must be back before the choice that ends the program is sent.
    ASSERT_TRUE(WaitFor("Your choice"));
    pty_.Send("5\r");
    // The output and the modes are judged only after the exit, when the program can no longer
    // change either.
    const auto status = pty_.WaitForExit(TimeoutMs());
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeStatus(status);
    EXPECT_EQ(ReadFile(dir_ / "PIXEL.COD"), CoderFile(answers));
    EXPECT_TRUE(PlainText(pty_.Output(), true));
    // One backspace, space, backspace for each of the five letters of "wrong", then the real
    // answer. The file comparison above shows that the erased word never reached the program's
    // answer.
    EXPECT_NE(pty_.Output().find("wrong\b \b\b \b\b \b\b \b\b \bc0\r\n"), std::string::npos) << pty_.Output();
    EXPECT_TRUE(SameModes(pty_.Modes(), pty_.StartModes())) << "the terminal's modes were not given back";
}

// The terminal's own line editing: Ctrl-V Ctrl-J puts a line feed in the
// answer (as Ctrl-J in the form) and Ctrl-V Ctrl-M nothing; neither splits it.
TEST_F(DumbTerminal, CtrlVBeforeALineEndDoesNotSplitTheAnswer) {
    ASSERT_TRUE(WaitFor("Your choice (its number or name): "));
    pty_.Send("2\r");
    ASSERT_TRUE(WaitFor("Handle (up to 19 characters): "));
    pty_.Send("Mo\x16\nth\x16\rx\r");
    ASSERT_TRUE(WaitFor("Age (up to 2 characters): "));
    pty_.Send("17\r");
    for (std::size_t i = 2; i < Coder().fields.size(); ++i) {
        ASSERT_TRUE(WaitFor(appgen::model::FieldPrompt(Coder().fields[i])));
        pty_.Send("y\r");
    }
    ASSERT_TRUE(WaitFor("(.COD is added): "));
    pty_.Send("SPLIT\r");
    ASSERT_TRUE(WaitFor("Your application is in SPLIT.COD."));
    pty_.Send("5\r");
    const auto status = pty_.WaitForExit(TimeoutMs());
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeStatus(status);
    const std::string file = ReadFile(dir_ / "SPLIT.COD").value_or("");
    EXPECT_NE(file.find("\xFEMo\nthx\r\n\xC0\xC4\xC4\xFE" "17\r\n"), std::string::npos) << file;
}

TEST_F(DumbTerminal, CtrlCAtAPromptEndsWith255AndNoFile) {
    ASSERT_TRUE(WaitFor("Your choice (its number or name): "));
    pty_.Send("1\r");
    ASSERT_TRUE(WaitFor("Handle (up to 19 characters): "));
    // The interrupt comes in the middle of a line, with no Enter after the two letters.
    pty_.Send("Mo\x03");
    const auto status = pty_.WaitForExit(TimeoutMs());
    // WIFEXITED tells an exit with code 255 from a death by the signal itself, which would fail
    // here.
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 255) << DescribeStatus(status);
    // The scratch directory is the program's working directory, so even an empty or partly written
    // file there would be noticed.
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
    EXPECT_TRUE(SameModes(pty_.Modes(), pty_.StartModes())) << "the terminal's modes were not given back";
}

}  // namespace
}  // namespace e2e
