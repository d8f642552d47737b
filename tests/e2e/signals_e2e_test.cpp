// Signals and the terminal, on a pseudo-terminal the test reads as it likes:
// every signal whose default ends the process gives the terminal back first;
// a break ends the program within a second even when the terminal reads
// nothing; a stop from outside lands between frames; the exit sequence is
// all written before the modes are given back; closed standard descriptors
// are the end of input; the notice on a terminal too small fits its width.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"
#include "signals_pty.h"
#include "terminal_model.h"

namespace e2e {
namespace {

// ---------------------------------------------------------------- reading the stream

// Where the sequence or character starting at `at` ends, or npos when the
// stream is broken there: an ESC that does not start a complete CSI (the only
// escapes the program sends), a UTF-8 character cut or malformed. `complete`
// is false when the stream merely ends inside a unit.
std::size_t UnitEnd(std::string_view out, std::size_t at, bool& complete) {
    complete = true;
    const auto b = static_cast<unsigned char>(out[at]);
    if (b == 0x1b) {
        if (at + 1 >= out.size()) return complete = false, std::string_view::npos;
        if (out[at + 1] != '[') return std::string_view::npos;
        std::size_t i = at + 2;
        while (i < out.size() && static_cast<unsigned char>(out[i]) >= 0x20 &&
               static_cast<unsigned char>(out[i]) <= 0x3F) {
            ++i;  // parameters and intermediates
        }
        if (i >= out.size()) return complete = false, std::string_view::npos;
        const auto final = static_cast<unsigned char>(out[i]);
        return final >= 0x40 && final <= 0x7E ? i + 1 : std::string_view::npos;
    }
    if (b < 0x80) return at + 1;
    const int extra = b >= 0xF0 && b < 0xF5 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : -1;
    if (extra < 0 || b >= 0xF5) return std::string_view::npos;
    for (int k = 1; k <= extra; ++k) {
        if (at + static_cast<std::size_t>(k) >= out.size()) return complete = false, std::string_view::npos;
        const auto c = static_cast<unsigned char>(out[at + static_cast<std::size_t>(k)]);
        if ((c & 0xC0) != 0x80) return std::string_view::npos;
    }
    return at + 1 + static_cast<std::size_t>(extra);
}

std::string Escaped(std::string_view bytes) {
    std::string text;
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b == 0x1b) {
            text += "\\e";
        } else if (b < 0x20 || b >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            text += hex;
        } else {
            text += ch;
        }
    }
    return text;
}

// The stream from `from` on is whole: every unit complete and well formed,
// and it does not end inside one.
::testing::AssertionResult WholeUnits(std::string_view out, std::size_t from = 0) {
    for (std::size_t at = from; at < out.size();) {
        bool complete = true;
        const std::size_t end = UnitEnd(out, at, complete);
        if (end == std::string_view::npos) {
            const std::size_t show = at >= 30 ? at - 30 : 0;
            return ::testing::AssertionFailure()
                   << (complete ? "broken" : "unfinished") << " sequence or character at byte " << at
                   << ": ..." << Escaped(out.substr(show, at - show)) << " | "
                   << Escaped(out.substr(at, 30));
        }
        at = end;
    }
    return ::testing::AssertionSuccess();
}

// The CSI sequences of the stream (what follows ESC [), in order.
std::vector<std::string> CsiSequences(std::string_view out) {
    std::vector<std::string> found;
    for (std::size_t at = 0; at < out.size();) {
        bool complete = true;
        std::size_t end = UnitEnd(out, at, complete);
        if (end == std::string_view::npos) end = at + 1;
        if (out[at] == 0x1b && end > at + 2) found.emplace_back(out.substr(at + 2, end - at - 2));
        at = end;
    }
    return found;
}

// What the terminal is left with at the end of `out`: the cursor shown,
// the colours reset, no synchronized update open.
::testing::AssertionResult LeftRestored(std::string_view out) {
    std::string cursor, colours, bracket;
    for (const std::string& csi : CsiSequences(out)) {
        if (csi == "?25h" || csi == "?25l") cursor = csi;
        if (csi == "?2026h" || csi == "?2026l") bracket = csi;
        if (!csi.empty() && csi.back() == 'm') colours = csi;
    }
    auto failure = [&](const char* what) {
        return ::testing::AssertionFailure() << what << "; the stream ends with: "
                                             << Escaped(out.substr(out.size() > 120 ? out.size() - 120 : 0));
    };
    if (cursor != "?25h") return failure("the cursor is left hidden");
    if (colours != "0m" && colours != "m") return failure("the colours are not reset at the end");
    if (bracket == "?2026h") return failure("a synchronized update is left open");
    return ::testing::AssertionSuccess();
}

// The whole stream replayed on the terminal model, which knows every sequence
// the program may send.
::testing::AssertionResult ModelTakes(const std::string& out) {
    appgen::testing::TerminalModel model(80, 25);
    std::string error;
    if (model.Feed(out, error)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the terminal model refuses the output: " << error;
}

// ---------------------------------------------------------------- common steps

// Started and shown its title: the terminal in raw mode and the first frame
// written whole (the title is large enough to come as one synchronized update).
::testing::AssertionResult StartAtTitle(SignalsPty& pty, const SignalsPtyOptions& options = {}) {
    if (const std::string error = pty.Start(options); !error.empty()) return ::testing::AssertionFailure() << error;
    if (pty.WaitUntil([&] { return pty.Raw() && pty.Output().find("\x1b[?2026l") != std::string::npos; },
                      TimeoutMs())) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no title within " << TimeoutMs() << " ms; the program "
                                         << DescribeStatus(pty.Status()) << ", output "
                                         << Escaped(pty.Output().substr(0, 200));
}

::testing::AssertionResult ModesGivenBack(const SignalsPty& pty) {
    const struct termios now = pty.Modes(), before = pty.StartModes();
    if (now.c_lflag == before.c_lflag && now.c_iflag == before.c_iflag && now.c_oflag == before.c_oflag &&
        now.c_cflag == before.c_cflag) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << std::hex << "the terminal's modes are not given back: lflag "
                                         << now.c_lflag << " (was " << before.c_lflag << "), iflag "
                                         << now.c_iflag << " (was " << before.c_iflag << "), oflag "
                                         << now.c_oflag << " (was " << before.c_oflag << ")";
}

// ---------------------------------------------------------------- signals that end the process

struct EndingSignal {
    const char* name;
    int signal;
};
void PrintTo(const EndingSignal& c, std::ostream* out) { *out << c.name; }

class EndingSignals : public ::testing::TestWithParam<EndingSignal> {};

// The terminal is given back, then the process dies by the signal, as the
// default action would have ended it: a parent sees the signal in the status.
TEST_P(EndingSignals, GiveTheTerminalBackThenDieByTheSignal) {
    const EndingSignal& c = GetParam();
    SignalsPty pty;
    ASSERT_TRUE(StartAtTitle(pty));
    ASSERT_EQ(::kill(pty.Pid(), c.signal), 0);
    const auto status = pty.WaitForExit(TimeoutMs());
    ASSERT_TRUE(status.has_value()) << c.name << " did not end the program within " << TimeoutMs() << " ms";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal)
        << "the program " << DescribeStatus(status) << ", not by " << c.name;
    EXPECT_TRUE(ModesGivenBack(pty));
    EXPECT_TRUE(LeftRestored(pty.Output()));
    EXPECT_TRUE(WholeUnits(pty.Output()));
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignals,
                         ::testing::Values(EndingSignal{"SIGQUIT", SIGQUIT}, EndingSignal{"SIGUSR1", SIGUSR1},
                                           EndingSignal{"SIGUSR2", SIGUSR2}, EndingSignal{"SIGALRM", SIGALRM},
                                           EndingSignal{"SIGXCPU", SIGXCPU},
                                           EndingSignal{"SIGVTALRM", SIGVTALRM},
                                           EndingSignal{"SIGPROF", SIGPROF}),
                         [](const auto& info) { return std::string(info.param.name); });

// A door whose terminal's size nobody tells (a telnet stream on standard
// input and output, no window size sent) asks the terminal and waits up to
// 2 s for the answer; a signal in that wait ends the program as one later
// does: the terminal given back, then death by the signal.
TEST(SizeQuestion, ASignalDuringADoorsSizeQuestionEndsItByThatSignal) {
    ScratchDir dir;
    const std::string drop = (dir / "DOOR32.SYS").string();
    WriteFile(drop, "0\n0\n115200\nLoopback BBS\n7\nJane Doe\nMoth\n50\n60\n1\n4\n");
    for (const int delay_ms : {0, 500}) {
        SCOPED_TRACE("the signal " + std::to_string(delay_ms) + " ms after the question");
        SignalsPty pty;
        SignalsPtyOptions options;
        options.args = {"--door", drop, "--telnet", "on"};
        ASSERT_EQ(pty.Start(options), "");
        ASSERT_TRUE(pty.WaitUntil([&] { return pty.Raw() && pty.Output().find("\x1b[6n") != std::string::npos; },
                                  TimeoutMs()))
            << "no size question; the program " << DescribeStatus(pty.Status());
        if (delay_ms > 0) pty.WaitUntil([] { return false; }, delay_ms);
        ASSERT_TRUE(pty.Status() == std::nullopt && !pty.Ended()) << "the program ended before the signal";
        ASSERT_EQ(::kill(pty.Pid(), SIGUSR1), 0);
        const auto status = pty.WaitForExit(TimeoutMs());
        ASSERT_TRUE(status.has_value()) << "SIGUSR1 did not end the program";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGUSR1)
            << "the program " << DescribeStatus(status) << ", not by SIGUSR1";
        EXPECT_TRUE(ModesGivenBack(pty));
        EXPECT_TRUE(LeftRestored(pty.Output()));
    }
}

// ---------------------------------------------------------------- a terminal that reads nothing

enum class Stall {
    kMidFrame,  // the program's own frames filled the terminal: it is stuck in a write
    kIdle,      // the terminal filled while the program waited: its exit sequence is what blocks
};

struct StalledBreak {
    const char* name;
    int signal;  // 0: Ctrl-C typed
    Stall stall;
};
void PrintTo(const StalledBreak& c, std::ostream* out) { *out << c.name; }

class StalledTerminal : public ::testing::TestWithParam<StalledBreak> {};

// A break ends the program within a second, though the terminal takes no
// byte more: what cannot be sent is dropped, the modes are given back, 255.
TEST_P(StalledTerminal, BreakEndsTheProgramWithinASecond) {
    const StalledBreak& c = GetParam();
    SignalsPty pty;
    ASSERT_TRUE(StartAtTitle(pty));
    if (c.stall == Stall::kMidFrame) {
        // Resizes make the program repaint everything, until the terminal is full.
        // The kernel makes room again for a moment as it moves bytes on:
        // full is when three looks in a row find no room.
        int columns = 80, full = 0;
        ASSERT_TRUE(pty.WaitUntil(
            [&] {
                if (!pty.TakesOutput()) return ++full >= 3;
                full = 0;
                columns = columns == 80 ? 81 : 80;
                pty.Resize(columns, 25);
                return false;
            },
            TimeoutMs(), false))
            << "the terminal never filled up";
        // Topped up to the last byte, then one more repaint asked for, so
        // that a write surely waits.
        pty.FillOutput();
        pty.Resize(columns == 80 ? 81 : 80, 25);
    } else {
        pty.FillOutput();
    }
    const std::int64_t asked = MonotonicMs();
    if (c.signal != 0) {
        ASSERT_EQ(::kill(pty.Pid(), c.signal), 0);
    } else {
        pty.Send("\x03");
    }
    const auto status = pty.WaitForExit(3000, false);
    const std::int64_t took = MonotonicMs() - asked;
    ASSERT_TRUE(status.has_value()) << "still running " << took << " ms after " << c.name
                                    << " with the terminal not reading (state " << pty.State() << ")";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 255) << "the program " << DescribeStatus(status);
    EXPECT_LE(took, 1000) << "the break took " << took << " ms to end the program";
    RecordProperty("break_to_exit_ms", std::to_string(took));
    EXPECT_TRUE(ModesGivenBack(pty));
}

INSTANTIATE_TEST_SUITE_P(
    Breaks, StalledTerminal,
    ::testing::Values(StalledBreak{"SIGTERM_mid_frame", SIGTERM, Stall::kMidFrame},
                      StalledBreak{"SIGHUP_mid_frame", SIGHUP, Stall::kMidFrame},
                      StalledBreak{"SIGINT_mid_frame", SIGINT, Stall::kMidFrame},
                      StalledBreak{"CtrlC_mid_frame", 0, Stall::kMidFrame},
                      StalledBreak{"SIGTERM_idle", SIGTERM, Stall::kIdle},
                      StalledBreak{"SIGHUP_idle", SIGHUP, Stall::kIdle},
                      StalledBreak{"SIGINT_idle", SIGINT, Stall::kIdle},
                      StalledBreak{"CtrlC_idle", 0, Stall::kIdle}),
    [](const auto& info) { return std::string(info.param.name); });

// A terminal that stops reading and never answers holds the program in a
// write; the idle timeout still ends it, as a hang-up does, the modes given back.
TEST(StalledOutput, TheIdleTimeoutEndsAProgramStuckInAWrite) {
    SignalsPty pty;
    SignalsPtyOptions options;
    options.args = {"--idle-timeout", "2"};
    ASSERT_TRUE(StartAtTitle(pty, options));
    const std::int64_t stalled = MonotonicMs();
    pty.FillOutput();
    // The title's prompt goes on drawing: a write soon waits for room.
    const auto status = pty.WaitForExit(6000, false);
    const std::int64_t took = MonotonicMs() - stalled;
    ASSERT_TRUE(status.has_value()) << "still running " << took << " ms after the terminal stopped reading, "
                                    << "with an idle timeout of 2 s (state " << pty.State() << ")";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 255) << "the program " << DescribeStatus(status);
    EXPECT_TRUE(ModesGivenBack(pty));
}

// The idle timeout while a slow sendmail has an application's mail: the
// session of screens ends at once, as at a terminating signal, the hand-off
// broken off and the mail left in the spool's queue.
TEST(IdleTimeout, EndsTheSessionDuringAMailHandOffAtOnce) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "spool");
    {
        std::ofstream hang(dir / "hang");
        hang << "#!/bin/sh\ntouch \"$0.started\"\nexec sleep 30\n";
    }
    std::filesystem::permissions(dir / "hang", std::filesystem::perms::owner_all);
    SignalsPty pty;
    SignalsPtyOptions options;
    options.cwd = dir.path().string();
    options.args = {"--idle-timeout", "2", "--spool", "spool", "--mail", "staff@example.org",
                    "--sendmail", (dir / "hang").string(), "--mail-timeout", "30"};
    ASSERT_TRUE(StartAtTitle(pty, options));
    const std::size_t at_title = pty.Output().size();
    pty.Send(" ");
    ASSERT_TRUE(pty.WaitUntil([&] { return pty.Output().find("\x1b[?2026l", at_title) != std::string::npos; },
                              TimeoutMs()));
    const FormKind& form = kForms[2];
    const auto answers = ShortAnswers('I', form.fields);
    pty.Send(MenuKeys(form.item) + TypedAnswers(answers) + "IDLE" + std::string(kEnter));
    ASSERT_TRUE(pty.WaitUntil([&] { return std::filesystem::exists(dir / "hang.started"); }, TimeoutMs())) << "no hand-off";
    const std::int64_t handing = MonotonicMs();
    const auto status = pty.WaitForExit(6000);
    const std::int64_t took = MonotonicMs() - handing;
    ASSERT_TRUE(status.has_value()) << "still running " << took << " ms into the hand-off, with an idle timeout of 2 s";
    EXPECT_LT(took, 3000);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 255) << "the program " << DescribeStatus(status);
    EXPECT_TRUE(ModesGivenBack(pty));
    EXPECT_EQ(ReadFile(dir / "spool" / "IDLE.CAR"), ExpectedFile(form, answers));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "spool" / "outgoing"), std::filesystem::directory_iterator()), 1);
}

// ---------------------------------------------------------------- stops from outside

// Stops sent on a form, whose repaint (some 2-3 KB) is more than the terminal
// makes room for at a time: every other time the terminal is full when the
// program is continued, and the stop comes while the repaint goes out in
// parts. Each stop comes between frames (no sequence or character cut, no
// synchronized update open, the cursor shown, the modes given back while
// stopped), and the stream as a whole stays well formed.
TEST(Stops, ComeBetweenFrames) {
    constexpr int kStops = 120;
    SignalsPty pty;
    ASSERT_TRUE(StartAtTitle(pty));
    // Any key, then the fourth item of the menu: the site form.
    const std::size_t at_title = pty.Output().size();
    pty.Send(" ");
    ASSERT_TRUE(pty.WaitUntil([&] { return pty.Output().find("\x1b[?2026l", at_title) != std::string::npos; },
                              TimeoutMs()));
    const std::size_t at_menu = pty.Output().size();
    pty.Send("\x1b[B\x1b[B\x1b[B\r");
    ASSERT_TRUE(pty.WaitUntil(
        [&] {
            const auto end = pty.Output().find("\x1b[?2026l", at_menu);
            return end != std::string::npos && end > at_menu + 1500;
        },
        TimeoutMs()))
        << "no form";
    int bad = 0;
    std::string first_problem;
    auto note = [&](int stop, const ::testing::AssertionResult& ok) {
        if (ok) return;
        if (bad++ == 0) first_problem = "stop " + std::to_string(stop) + ": " + ok.message();
    };
    for (int i = 0; i < kStops; ++i) {
        const std::size_t before = pty.Output().size();
        const bool full = i % 2 == 1;
        if (full) pty.FillOutput();
        if (i > 0) {
            ASSERT_EQ(::kill(pty.Pid(), SIGCONT), 0);
        }
        // The stop at once, or once some of the fill, or of the repaint, has been read.
        const std::size_t read_first = full ? 4096 + 1024 * static_cast<std::size_t>(i % 8) : i % 4 == 2 ? 1 : 0;
        pty.WaitUntil([&] { return pty.Output().size() >= before + read_first; }, TimeoutMs());
        ASSERT_EQ(::kill(pty.Pid(), SIGTSTP), 0);
        ASSERT_TRUE(pty.WaitUntil([&] { return pty.State() == 'T'; }, TimeoutMs()))
            << "stop " << i << " did not stop the program (state " << pty.State() << ")";
        pty.Read();  // everything written before the stop
        note(i, WholeUnits(pty.Output()));
        note(i, LeftRestored(pty.Output()));
        if (!pty.Cooked()) note(i, ::testing::AssertionFailure() << "stopped with the terminal in raw mode");
    }
    EXPECT_EQ(bad, 0) << bad << " problems in " << kStops << " stops; the first: " << first_problem;
    ASSERT_EQ(::kill(pty.Pid(), SIGCONT), 0);
    // Keys typed before the program has the terminal again are the shell's.
    ASSERT_TRUE(pty.WaitUntil([&] { return pty.Raw(); }, TimeoutMs()));
    pty.Send("\x03");
    const auto status = pty.WaitForExit(TimeoutMs());
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 255) << DescribeStatus(status);
    EXPECT_TRUE(WholeUnits(pty.Output()));
    EXPECT_TRUE(ModelTakes(pty.Output()));
    EXPECT_TRUE(LeftRestored(pty.Output()));
}

// Stopped for real (SIGSTOP, which the program never sees), its terminal
// used by another program meanwhile (modes cooked, screen cleared), then
// continued: the program takes its modes back and draws its whole screen
// again, assuming nothing of what the terminal shows.
TEST(Stops, AStopFromOutsideTheProgramIsFollowedByItsModesAndAWholeScreen) {
    SignalsPty pty;
    ASSERT_TRUE(StartAtTitle(pty));
    ASSERT_EQ(::kill(pty.Pid(), SIGSTOP), 0);
    ASSERT_TRUE(pty.WaitUntil([&] { return pty.State() == 'T'; }, TimeoutMs()));
    pty.Read();
    pty.SetModes(pty.StartModes());
    ASSERT_TRUE(pty.Cooked());
    const std::size_t before = pty.Output().size();
    ASSERT_EQ(::kill(pty.Pid(), SIGCONT), 0);
    EXPECT_TRUE(pty.WaitUntil([&] { return pty.Raw(); }, TimeoutMs())) << "the modes were not taken back";
    EXPECT_TRUE(pty.WaitUntil([&] { return pty.Output().find("\x1b[2J", before) != std::string::npos; },
                              TimeoutMs()))
        << "the screen was not drawn again after the continue";
    pty.Send("\x03");
    const auto status = pty.WaitForExit(TimeoutMs());
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 255) << DescribeStatus(status);
    EXPECT_TRUE(ModesGivenBack(pty));
}

// ---------------------------------------------------------------- the exit sequence and the modes

// The exit sequence is all in the terminal before its modes are cooked
// again, and a signal key typed the moment they are (the kernel then throws
// away output the terminal side has not taken in) does not cost it. The
// terminal here is slow: it reads nothing for 200 ms after the break, then
// looks at the modes before every read.
//
// What this cannot show: on a pseudo-terminal the kernel keeps no count of
// output not yet read (TIOCOUTQ says 0, tcdrain returns at once), so the
// program cannot wait for the terminal to read; the signal key discards only
// what the terminal side has not yet moved into its own input buffer (some
// 4 KB), so a terminal more than that far behind still loses the end.
TEST(ExitSequence, IsInTheTerminalBeforeTheModesAreGivenBack) {
    for (const int signal : {0, SIGTERM}) {
        SCOPED_TRACE(signal == 0 ? "Ctrl-C" : "SIGTERM");
        SignalsPty pty;
        ASSERT_TRUE(StartAtTitle(pty));
        const std::size_t frames_end = pty.Output().size();
        if (signal != 0) {
            ASSERT_EQ(::kill(pty.Pid(), signal), 0);
        } else {
            pty.Send("\x03");
        }
        pty.WaitUntil([&] { return pty.Cooked(); }, 200, false);
        bool cooked = false;
        pty.WaitUntil(
            [&] {
                if ((cooked = pty.Cooked())) return true;
                pty.Read();
                return false;
            },
            TimeoutMs(), false);
        ASSERT_TRUE(cooked) << "the modes were never given back";
        pty.Send("\x03");  // ISIG is on again: a signal key
        const auto status = pty.WaitForExit(TimeoutMs());
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 255) << DescribeStatus(status);
        const std::string after = pty.Output().substr(frames_end);
        EXPECT_NE(after.find("^C"), std::string::npos);
        EXPECT_TRUE(LeftRestored(after));
    }
}

// ---------------------------------------------------------------- a terminal too small

struct SmallTerminal {
    int columns, rows;
};
void PrintTo(const SmallTerminal& c, std::ostream* out) { *out << c.columns << "x" << c.rows; }

class TooSmall : public ::testing::TestWithParam<SmallTerminal> {};

// On a terminal smaller than 80x24 the program shows one line saying what it
// needs, shortened to fit the width: never cut before the size it needs.
TEST_P(TooSmall, NoticeSaysWhatIsNeededWithinTheWidth) {
    const SmallTerminal& c = GetParam();
    SignalsPtyOptions options;
    options.columns = c.columns;
    options.rows = c.rows;
    SignalsPty pty;
    ASSERT_EQ(pty.Start(options), "");
    // The notice is what follows the last cursor hide; wait until a width's
    // worth of it (or the whole of a short one) has come.
    auto notice = [&] {
        const std::string& out = pty.Output();
        const auto hide = out.rfind("\x1b[?25l");
        if (hide == std::string::npos) return std::string();
        const std::string rest = out.substr(hide + 6);
        return rest.substr(0, rest.find('\x1b'));
    };
    ASSERT_TRUE(pty.WaitUntil(
        [&] {
            const std::string text = notice();
            return static_cast<int>(text.size()) >= std::min(c.columns, 8) &&
                   (text.find("80x24") != std::string::npos || static_cast<int>(text.size()) >= c.columns);
        },
        TimeoutMs()))
        << "no notice: " << Escaped(pty.Output().substr(0, 200));
    const std::string text = notice();
    EXPECT_LE(static_cast<int>(text.size()), c.columns) << text;
    EXPECT_NE(text.find("80x24"), std::string::npos) << "the notice is cut: \"" << text << "\"";
    pty.Send("\x03");
    const auto status = pty.WaitForExit(TimeoutMs());
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 255) << DescribeStatus(status);
    EXPECT_TRUE(ModesGivenBack(pty));
}

INSTANTIATE_TEST_SUITE_P(Sizes, TooSmall,
                         ::testing::Values(SmallTerminal{10, 5}, SmallTerminal{8, 5}, SmallTerminal{20, 10},
                                           SmallTerminal{40, 30}, SmallTerminal{79, 24}),
                         [](const auto& info) {
                             return std::to_string(info.param.columns) + "x" + std::to_string(info.param.rows);
                         });

// ---------------------------------------------------------------- closed standard descriptors

struct ClosedDescriptors {
    const char* name;
    bool stdin_closed, stdout_closed;
};
void PrintTo(const ClosedDescriptors& c, std::ostream* out) { *out << c.name; }

class ClosedStandardDescriptors : public ::testing::TestWithParam<ClosedDescriptors> {};

std::string LinkOf(pid_t pid, int fd) {
    std::error_code error;
    const auto target =
        std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error);
    return error ? "(closed)" : target.string();
}

// A closed standard descriptor is the end of input: exit 255 at the title,
// at once, the terminal's modes given back. While the program runs, nothing
// of its own sits on 0, 1 or 2: a closed one holds /dev/null.
TEST_P(ClosedStandardDescriptors, EndTheInputAndTakeNoStandardNumber) {
    const ClosedDescriptors& c = GetParam();
    SignalsPtyOptions options;
    options.close_stdin = c.stdin_closed;
    options.close_stdout = c.stdout_closed;
    // With output to the terminal, a full terminal holds the program at its
    // first write, its descriptors all set up, so that they can be looked at.
    options.fill_output = !c.stdout_closed;
    SignalsPty pty;
    ASSERT_EQ(pty.Start(options), "");
    if (options.fill_output) {
        ASSERT_TRUE(pty.WaitUntil([&] { return pty.Raw(); }, TimeoutMs(), false))
            << "the program never set its modes; it " << DescribeStatus(pty.Status());
        const std::string terminal = LinkOf(pty.Pid(), 2);
        for (int fd = 0; fd <= 2; ++fd) {
            const std::string link = LinkOf(pty.Pid(), fd);
            const bool closed = fd == 0 ? c.stdin_closed : fd == 1 ? c.stdout_closed : false;
            if (closed) {
                EXPECT_TRUE(link == "/dev/null" || link == "(closed)") << "descriptor " << fd << " is " << link;
            } else {
                EXPECT_EQ(link, terminal) << "descriptor " << fd;
            }
        }
    }
    const auto status = pty.WaitForExit(TimeoutMs());
    ASSERT_TRUE(status.has_value()) << "the program waits for ever (state " << pty.State() << ", descriptor 0 "
                                    << LinkOf(pty.Pid(), 0) << ")";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 255) << "the program " << DescribeStatus(status);
    EXPECT_LE(pty.LastWaitMs(), 1000) << "the end of input took " << pty.LastWaitMs() << " ms";
    EXPECT_TRUE(ModesGivenBack(pty));
}

INSTANTIATE_TEST_SUITE_P(Descriptors, ClosedStandardDescriptors,
                         ::testing::Values(ClosedDescriptors{"stdin", true, false},
                                           ClosedDescriptors{"stdout", false, true},
                                           ClosedDescriptors{"stdin_and_stdout", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
