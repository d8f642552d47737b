// Every way out of the program gives the terminal back: Ctrl-C typed, SIGINT
// and SIGTERM sent, and the terminal hanging up. (Quit is checked with the
// credits in the terminal and form tests, the end of piped input in the
// scripted test.)
#include <csignal>
#include <sstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "program_ui.h"
#include "pty_session.h"
#include "tmux_pane.h"

namespace e2e {
namespace {

enum class Stage { kTitle, kMenu, kField };
enum class Way { kCtrlC, kSignal, kHangUp };

struct ExitCase {
    const char* name;
    Stage stage;
    Way way;
    int signal;               // for kSignal
    int break_column, break_row;  // where "^C" is written
    int exit_row;             // the row below the program's screen
};
void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.name; }

// Brings the program to the stage: the title, the menu, or the coder form
// with "ab" typed into its first field.
::testing::AssertionResult ReachStage(Pane& pane, Stage stage) {
    if (stage == Stage::kTitle) return pane.WaitForText(1, 1, "[■Press a Key To Continue■] ");
    if (auto menu = TitleToMenu(pane); !menu) return menu;
    if (stage == Stage::kMenu) return ::testing::AssertionSuccess();
    pane.Keys(MenuKeys(2));
    if (auto form = pane.WaitForText(3, 3, "handle :"); !form) return form;
    pane.Keys("ab");
    return pane.WaitForText(11, 3, "ab");
}

class WaysOut : public ::testing::TestWithParam<ExitCase> {};

TEST_P(WaysOut, RestoreTheTerminal) {
    E2E_REQUIRE_TMUX();
    const ExitCase& c = GetParam();
    Pane pane;
    ASSERT_TRUE(ReachStage(pane, c.stage));
    const auto pid = pane.ProgramPid();
    ASSERT_TRUE(pid.has_value());

    switch (c.way) {
        case Way::kCtrlC: pane.Keys(kCtrlC); break;
        case Way::kSignal: ASSERT_EQ(::kill(*pid, c.signal), 0); break;
        case Way::kHangUp: {
            // The pane goes away: the program gets SIGHUP and must end, and
            // nothing of the pane's session may be left running.
            const pid_t session = pane.PanePid();
            pane.KillPane();
            std::vector<pid_t> left;
            PollUntil([&] {
                left = LiveProcessesOfSession(session);
                return left.empty() && ProcessGone(*pid);
            }, TimeoutMs(), 15);
            EXPECT_TRUE(ProcessGone(*pid)) << "the program outlived its terminal";
            std::ostringstream names;
            for (pid_t p : left) {
                const auto info = ReadProcess(p);
                names << " " << p << " (" << (info ? info->command : "?") << ")";
            }
            EXPECT_TRUE(left.empty()) << "left running:" << names.str();
            return;
        }
    }
    const ShownScreen last = pane.ExpectExit(255, c.exit_row);
    EXPECT_EQ(last.Text(c.break_column, c.break_row, 2), "^C") << last.Dump();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaysOut,
    ::testing::Values(ExitCase{"CtrlCInTheMenu", Stage::kMenu, Way::kCtrlC, 0, 1, 8, 14},
                      ExitCase{"CtrlCInAField", Stage::kField, Way::kCtrlC, 0, 13, 3, 24},
                      ExitCase{"SigtermOnTheTitle", Stage::kTitle, Way::kSignal, SIGTERM, 29, 1, 17},
                      ExitCase{"SigtermInAField", Stage::kField, Way::kSignal, SIGTERM, 13, 3, 24},
                      ExitCase{"SigintInTheMenu", Stage::kMenu, Way::kSignal, SIGINT, 1, 8, 14},
                      ExitCase{"HangUpInAField", Stage::kField, Way::kHangUp, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A stop sent from outside (SIGTSTP; Ctrl-Z itself is a key in raw mode) gives
// the terminal back and stops the program, or, where the stop cannot take
// effect (a process group without a shell's job control, as in this pane), it
// goes on waiting; either way it must not spin. SIGCONT draws the screen again
// and the program takes keys as before.
TEST(Suspend, StopFromOutsideThenContinue) {
    E2E_REQUIRE_TMUX();
    Pane pane;
    ASSERT_TRUE(ReachStage(pane, Stage::kField));
    const auto pid = pane.ProgramPid();
    ASSERT_TRUE(pid.has_value());
    const ShownScreen before = pane.Capture();

    ASSERT_EQ(::kill(*pid, SIGTSTP), 0);
    // Stopped or waiting: three samples in a row not running.
    int calm = 0;
    char state = '?';
    PollUntil([&] {
        const auto info = ReadProcess(*pid);
        state = info ? info->state : '?';
        calm = state == 'T' || state == 'S' ? calm + 1 : 0;
        return calm >= 3;
    }, TimeoutMs(), 20);
    ASSERT_EQ(calm, 3) << "after SIGTSTP the program keeps running (state " << state
                       << ") instead of stopping or waiting; the screen:\n"
                       << pane.Capture().Dump();

    ASSERT_EQ(::kill(*pid, SIGCONT), 0);
    ShownScreen again;
    ASSERT_TRUE(pane.WaitFor("the screen drawn again", [&](const ShownScreen& s) {
        for (int r = 1; r <= 25; ++r) {
            if (s.Row(r) != before.Row(r)) return false;
        }
        return true;
    }, &again));
    pane.Keys("cd");
    ASSERT_TRUE(pane.WaitForText(11, 3, "abcd"));
    pane.Keys(kCtrlC);
    const ShownScreen last = pane.ExpectExit(255, 24);
    EXPECT_EQ(last.Text(11, 3, 6), "abcd^C") << last.Dump();
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// A board may start the program with SIGHUP ignored; the hang-up it sends
// when the caller leaves must still end the session.
using appgen::testing::PtyOptions;
using appgen::testing::PtySession;

TEST(HangUp, EndsTheSessionEvenWhenStartedWithSighupIgnored) {
    PtySession session;
    PtyOptions options;
    options.argv = {"/bin/sh", "-c", "trap '' HUP; exec \"$0\"", AppgenPath()};
    ASSERT_EQ(session.Start(options), "");
    ASSERT_TRUE(session.WaitUntil([&] { return session.Output().find("Press a Key") != std::string::npos; },
                                  5'000'000'000));
    ::kill(session.Pid(), SIGHUP);
    const auto status = session.WaitForExit(5'000'000'000);
    ASSERT_TRUE(status.has_value()) << "still running 5 s after the hang-up";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 255) << *status;
}

// The applicant's terminal is closed to other users' messages (`write`)
// while the program runs, and has its mode back once it has gone, whichever
// way it ends.
struct MessageCase {
    const char* name;
    int signal;  // 0: Ctrl-C typed
};
void PrintTo(const MessageCase& c, std::ostream* out) { *out << c.name; }

class TerminalMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(TerminalMessages, ClosedForTheSessionAndGivenBack) {
    PtySession session;
    PtyOptions options;
    // Open to the group's messages as a login program leaves a terminal (mesg y).
    options.argv = {"/bin/sh", "-c", "chmod 0620 \"$(tty)\" && exec \"$0\"", AppgenPath()};
    ASSERT_EQ(session.Start(options), "");
    ASSERT_TRUE(session.WaitUntil([&] { return session.Output().find("Press a Key") != std::string::npos; },
                                  5'000'000'000));
    char terminal[64] = {};
    const std::string fd0 = "/proc/" + std::to_string(session.Pid()) + "/fd/0";
    ASSERT_GT(::readlink(fd0.c_str(), terminal, sizeof terminal - 1), 0);
    struct stat during {};
    ASSERT_EQ(::stat(terminal, &during), 0);
    EXPECT_EQ(during.st_mode & 0777, 0600u) << terminal << " during the session";
    if (GetParam().signal != 0) {
        ::kill(session.Pid(), GetParam().signal);
    } else {
        session.Send("\x03");
    }
    ASSERT_TRUE(session.WaitForExit(5'000'000'000).has_value()) << "still running 5 s on";
    struct stat after {};
    ASSERT_EQ(::stat(terminal, &after), 0);
    EXPECT_EQ(after.st_mode & 0777, 0620u) << terminal << " after the session";
}

INSTANTIATE_TEST_SUITE_P(Ways, TerminalMessages,
                         ::testing::Values(MessageCase{"CtrlC", 0}, MessageCase{"Sigterm", SIGTERM}),
                         [](const ::testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
