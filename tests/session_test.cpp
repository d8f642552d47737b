// The session's rules, through the real session driver over a scripted
// transport on a fake clock: when an Escape counts, input held back while the
// key queue is full, the size notice and the redraw, a terminal that is gone.
#include <string>
#include <vector>

#include "console/console.h"
#include "console/session.h"
#include "input/prompts.h"
#include "gtest/gtest.h"
#include "test_console.h"

namespace appgen {
namespace {

using testing::FakeTransport;
using testing::Script;

struct ScriptedSession {
    explicit ScriptedSession(const Script& script) : transport(script), session(transport, transport.clock, SessionSettings{}) {}
    ProgramEnd Go(const std::function<void()>& program) { return RunOnConsole(session, program); }
    FakeTransport transport;
    Session session;
};

TEST(SessionEscape, RestOfASequenceThatCameWhileTheProgramWasBusyCompletesIt) {
    // The terminal sends the Up key's bytes in two reads; the program looks
    // once, then is busy for 200 ms (it does not listen), then reads.
    const Script script = Script{}.Bytes("\x1b").After(100).Bytes("[A");
    ScriptedSession run(script);
    std::vector<int> codes;
    const auto end = run.Go([&] {
        KeyWaiting();
        run.transport.clock.now = 200;
        codes.push_back(ReadKeyCode());
        codes.push_back(ReadKeyCode());
        EndProgram(0);
    });
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_EQ(codes, (std::vector<int>{0, 72}));
}

TEST(SessionEscape, LoneEscapeCountsAfterFiftyListenedMilliseconds) {
    const Script script = Script{}.Bytes("\x1b").After(500).Type("q");
    ScriptedSession run(script);
    int code = -1;
    std::int64_t at = -1;
    run.Go([&] {
        code = ReadKeyCode();
        at = run.transport.clock.now;
        EndProgram(0);
    });
    EXPECT_EQ(code, 27);
    EXPECT_EQ(at, KeyDecoder::kEscapeTimeoutMs);
}

TEST(SessionInput, FullKeyQueueHoldsInputBackAndLosesNone) {
    // Two bursts of keys, more than the key queue holds, while the program is
    // paused: the second comes when the queue is already partly full.
    const std::string first(3000, 'a');
    const std::string second = std::string(3000, 'b') + "c";
    const std::string typed = first + second;
    const Script script = Script{}.Bytes(first).After(50).Bytes(second);
    ScriptedSession run(script);
    std::string read;
    const auto end = run.Go([&] {
        Pause(100);
        while (read.size() < typed.size()) read.push_back(static_cast<char>(ReadKeyCode()));
        EndProgram(0);
    });
    EXPECT_EQ(end.exit_code, 0) << "keys were lost: " << read.size() << " of " << typed.size();
    EXPECT_TRUE(read == typed);
}

TEST(SessionSize, TooSmallShowsTheNoticeAndBackToSizeRedrawsEverything) {
    const Script script = Script{}.After(10).Resize(60, 20).After(10).Resize(80, 25);
    ScriptedSession run(script);
    std::string at_small;
    run.Go([&] {
        MoveCursor(3, 2);
        WriteText("hello");
        Pause(15);  // the window shrinks at 10
        at_small = run.transport.written;
        WriteText(" there");  // drawn only once the window is big enough again
        Pause(15);
        EndProgram(0);
    });
    EXPECT_NE(at_small.find("appgen needs at least 80x24; this terminal is 60x20."), std::string::npos);
    EXPECT_EQ(at_small.find("there"), std::string::npos);
    // The notice erased the terminal; everything is drawn again.
    std::string row;
    for (int c = 3; c <= 13; ++c) row += static_cast<char>(run.transport.model.At(2, c).glyph);
    EXPECT_EQ(row, "hello there");
}

TEST(SessionSize, NoticeFitsEveryWidthFromEightColumns) {
    // The notice is the text after the last cursor hide; it must be whole
    // enough to say what is needed, in one line of the terminal's width.
    for (const int columns : {8, 9, 10, 11, 17, 18, 19, 25, 30, 40, 51, 52, 79}) {
        for (const int rows : {5, 24, 100}) {
            SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
            const Script script = Script{}.After(10);
            ScriptedSession run(script);
            run.transport.size = {columns, rows};
            run.Go([&] {
                WriteText("hello");
                Pause(5);
                EndProgram(0);
            });
            const std::string& out = run.transport.written;
            const auto hide = out.rfind("\x1b[?25l");
            ASSERT_NE(hide, std::string::npos);
            const std::string rest = out.substr(hide + 6);
            const std::string notice = rest.substr(0, rest.find('\x1b'));
            EXPECT_LE(static_cast<int>(notice.size()), columns) << notice;
            EXPECT_NE(notice.find("80x24"), std::string::npos) << notice;
            EXPECT_EQ(out.find("hello"), std::string::npos) << "the screen is drawn on a terminal too small for it";
        }
    }
}

TEST(SessionOutput, TerminalThatTakesNoMoreEndsTheProgramAsTheEndOfInput) {
    const Script script = Script{}.Type("a").After(1000).Type("q");
    ScriptedSession run(script);
    run.transport.fail_writes = true;
    std::string read;
    const auto end = run.Go([&] {
        for (;;) {
            const auto code = ReadKeyCode();
            read.push_back(static_cast<char>(code));
            WriteText(code);
            if (code == 'q') EndProgram(0);
        }
    });
    EXPECT_EQ(end.exit_code, 255);
    EXPECT_EQ(read, "a");
}

}  // namespace
}  // namespace appgen

namespace appgen {
namespace {

using testing::FakeTransport;
using testing::Script;

std::string BottomRow(const FakeTransport& t) {
    std::string row;
    for (int c = 1; c <= 80; ++c) row += static_cast<char>(t.model.At(25, c).glyph);
    return row.substr(0, row.find_last_not_of(' ') + 1);
}

// The frames compare only the rows written since the last: every way of
// writing the screen must say which rows it touched, or the terminal keeps
// the old cells.
TEST(SessionFrames, EveryWayOfWritingTheScreenReachesTheTerminal) {
    const Script script{};
    FakeTransport transport(script);
    Session session(transport, transport.clock, SessionSettings{});
    auto glyphs = [&](int row) {
        std::string text;
        for (int c = 1; c <= 80; ++c) text += static_cast<char>(transport.model.At(row, c).glyph);
        return text.substr(0, text.find_last_not_of(' ') + 1);
    };
    std::vector<std::string> wrong;
    auto check = [&](const char* step) {
        Pause(1);
        for (int r = 1; r <= 25; ++r) {
            const std::string want = testing::RowText(session.State().screen, r);
            if (glyphs(r) != want.substr(0, want.find_last_not_of(' ') + 1)) {
                wrong.push_back(std::string(step) + ", row " + std::to_string(r));
            }
        }
    };
    RunOnConsole(session, [&] {
        MoveCursor(1, 3);
        WriteText("third");
        MoveCursor(78, 4);
        WriteText("wraps");  // into row 5
        check("text");
        MoveCursor(1, 25);
        WriteText("bottom");
        WriteLine();  // scrolls every row up
        check("scroll");
        Screen()[10 * 80 + 4] = Cell{'Z', 0x07};
        check("cells written directly");
        ClearScreen();
        check("clear");
        EndProgram(0);
    });
    EXPECT_TRUE(wrong.empty()) << wrong.front();
}

TEST(SessionFrames, AnAnimationFrameIsOneWriteAndOneWait) {
    const Script script = Script{}.After(30 * 20 + 10).Type("n");
    FakeTransport transport(script);
    Session session(transport, transport.clock, SessionSettings{});
    int writes_before = 0, waits_before = 0;
    RunOnConsole(session, [&] {
        MoveCursor(33, 24);
        WriteText("x");
        Pause(1);
        writes_before = transport.writes;
        waits_before = transport.waits;
        KickAKeyPrompt("Kick a Key", kDarkGrey, kLightGrey, 30);
        EndProgram(0);
    });
    // 21 frames until the key; then the step back shown at the end, and the
    // exit. The key's arrival wakes the last frame's wait once more.
    EXPECT_EQ(transport.writes - writes_before, 21 + 2);
    EXPECT_EQ(transport.waits - waits_before, 21 + 1);
}

TEST(SessionFrames, ATerminalThatIsBehindGetsOnlyTheNewestScreen) {
    const Script script{};
    FakeTransport transport(script);
    // The terminal takes nothing until 1 s, then has caught up.
    transport.queued = [&]() -> std::optional<std::size_t> { return transport.clock.now < 1000 ? 4096 : 0; };
    Session session(transport, transport.clock, SessionSettings{});
    std::string before;
    RunOnConsole(session, [&] {
        for (char c : std::string("abcdefghij")) {
            WriteText(static_cast<std::uint8_t>(c));
            Pause(30);
        }
        before = transport.written;
        Pause(1000);
        EndProgram(0);
    });
    EXPECT_EQ(before, "");
    EXPECT_EQ(transport.written.find("abcdefghij"), transport.written.rfind("abcdefghij"));
    std::string row;
    for (int c = 1; c <= 10; ++c) row += static_cast<char>(transport.model.At(1, c).glyph);
    EXPECT_EQ(row, "abcdefghij");
}

TEST(SessionFrames, TheQueueIsLookedAtOnlyWhenWhatWentSinceCouldPassTheLimit) {
    const Script script = Script{}.After(30 * 20 + 10).Type("n");
    FakeTransport transport(script);
    int looks = 0;
    transport.queued = [&]() -> std::optional<std::size_t> {
        ++looks;
        return 0;
    };
    Session session(transport, transport.clock, SessionSettings{});
    int writes_before = 0;
    RunOnConsole(session, [&] {
        MoveCursor(33, 24);
        Pause(1);
        writes_before = transport.writes;
        looks = 0;
        KickAKeyPrompt("Kick a Key", kDarkGrey, kLightGrey, 30);
        EndProgram(0);
    });
    const auto frames = static_cast<std::size_t>(transport.writes - writes_before);
    ASSERT_GT(frames, 20u);
    // About 28 bytes a frame: one look in every nine or so.
    EXPECT_LE(static_cast<std::size_t>(looks), frames * 28 / SessionSettings{}.max_queued_output + 1);
}

// A terminal on a link that carries `bytes_per_ms`, behind a transport that
// cannot see its queue: it shows each byte in turn, and answers each
// question of where its cursor is once it has got to it.
struct SlowTerminal {
    SlowTerminal(FakeTransport& t, double bytes_per_ms, bool answers) : transport(t), rate(bytes_per_ms) {
        transport.progress_unseen = true;
        transport.on_write = [this, answers] {
            const std::string& all = transport.written;
            for (std::size_t i = shown_at.size(); i < all.size(); ++i) {
                clock = std::max(clock, static_cast<double>(transport.clock.now)) + 1 / rate;
                shown_at.push_back(clock);
                if (answers && i >= 3 && all.compare(i - 3, 4, "\x1b[6n") == 0) {
                    last_answer = static_cast<std::int64_t>(clock) + 1;
                    // The question ends the write: the model has the cursor where it was asked.
                    transport.AnswerAt(last_answer, "\x1b[" + std::to_string(transport.model.CursorRow()) + ";" +
                                                        std::to_string(transport.model.CursorColumn()) + "R");
                }
            }
        };
    }
    // When the terminal showed all of the first `text` written after `from`.
    double ShownAt(const std::string& text, std::size_t from = 0) const {
        const auto at = transport.written.find(text, from);
        return at == std::string::npos ? -1 : shown_at[at + text.size() - 1];
    }
    FakeTransport& transport;
    double rate;
    double clock = 0;
    std::vector<double> shown_at;
    std::int64_t last_answer = -1;
};

TEST(SessionFrames, ATerminalBehindOutOfSightIsAskedAndShowsAKeysEffectWithinASecondAndAHalf) {
    // 2400 baud: 240 bytes a second, while "Kick a Key" would send four times that.
    const Script script = Script{}.After(4000).Type("k");
    FakeTransport transport(script);
    SlowTerminal terminal(transport, 0.24, true);
    Session session(transport, transport.clock, SessionSettings{});
    std::size_t before_key = 0;
    RunOnConsole(session, [&] {
        MoveCursor(33, 24);
        KickAKeyPrompt("Kick a Key", kDarkGrey, kLightGrey, 30);
        before_key = transport.written.size();
        MoveCursor(1, 1);
        WriteText("The key was seen");
        Pause(3000);
        EndProgram(0);
    });
    // The animation thinned out to what the link carries, and no more than
    // the limit waited when the key came.
    EXPECT_LE(before_key, static_cast<std::size_t>(4000 * 0.24) + 256 + 64);
    const double shown = terminal.ShownAt("The key was seen");
    ASSERT_GT(shown, 0);
    EXPECT_LE(shown - 4000, 1500);
    // The end waited for the last answer: it is not left for the shell.
    EXPECT_GE(transport.clock.now, terminal.last_answer);
}

TEST(SessionFrames, ATerminalThatAnswersLateIsAskedAgainAndNeverLeftWaiting) {
    // Any amount at once, but every answer 500 ms late (a browser tab in the
    // background): more than the limit goes out between a question and its
    // answer, and then only a new question can tell that the terminal caught up.
    const Script script{};
    FakeTransport transport(script);
    transport.progress_unseen = true;
    std::size_t scanned = 0;
    std::int64_t shown_at = -1;
    transport.on_write = [&] {
        std::string row;
        for (int c = 1; c <= 7; ++c) row += static_cast<char>(transport.model.At(1, c).glyph);
        if (row == "the end" && shown_at < 0) shown_at = transport.clock.now;
        const std::string& all = transport.written;
        for (; scanned + 4 <= all.size(); ++scanned) {
            if (all.compare(scanned, 4, "\x1b[6n") != 0) continue;
            transport.AnswerAt(transport.clock.now + 500, "\x1b[" + std::to_string(transport.model.CursorRow()) + ";" +
                                                        std::to_string(transport.model.CursorColumn()) + "R");
        }
    };
    Session session(transport, transport.clock, SessionSettings{});
    std::int64_t drawn_at = -1;
    RunOnConsole(session, [&] {
        for (int i = 0; i < 200; ++i) {
            MoveCursor(1 + i % 40, 2 + i % 20);
            WriteText("0123456789");
            Pause(10);
        }
        MoveCursor(1, 1);
        WriteText("the end");
        drawn_at = transport.clock.now;
        Pause(3000);
        EndProgram(0);
    });
    ASSERT_GE(shown_at, 0);
    EXPECT_LE(shown_at - drawn_at, 1500) << "the terminal was left waiting";
}

TEST(SessionFrames, ATerminalThatNeverAnswersIsAskedOnceAndNeverHeldBack) {
    const Script script = Script{}.After(30 * 20 + 10).Type("n");
    FakeTransport transport(script);
    SlowTerminal terminal(transport, 0.24, false);
    Session session(transport, transport.clock, SessionSettings{});
    int frames = 0;
    RunOnConsole(session, [&] {
        MoveCursor(33, 24);
        KickAKeyPrompt("Kick a Key", kDarkGrey, kLightGrey, 30);
        frames = transport.writes;
        EndProgram(0);
    });
    EXPECT_EQ(transport.written.find("\x1b[6n"), transport.written.rfind("\x1b[6n"));
    EXPECT_NE(transport.written.find("\x1b[6n"), std::string::npos);
    // Every frame went out: nothing tells this terminal is behind.
    EXPECT_EQ(frames, 21);
}

TEST(SessionClock, IdleSessionIsWarnedAMinuteAheadThenEndsAndAKeyPutsItOff) {
    const Script script = Script{}.After(100'000).Type("a");
    FakeTransport transport(script);
    SessionSettings settings;
    settings.idle_timeout_ms = 300'000;
    Session session(transport, transport.clock, settings);
    std::vector<std::pair<std::int64_t, std::string>> notices;
    transport.on_write = [&] {
        const std::string row = BottomRow(transport);
        if (notices.empty() || notices.back().second != row) notices.emplace_back(transport.clock.now, row);
    };
    const auto end = RunOnConsole(session, [] {
        for (;;) ReadKeyCode();  // the applicant types once, then goes away
    });
    EXPECT_EQ(end.exit_code, 255);
    EXPECT_EQ(transport.clock.now, 400'000);  // 300 s after the one key
    ASSERT_GE(notices.size(), 3u);
    EXPECT_EQ(notices[1].first, 340'000);
    EXPECT_EQ(notices[1].second, " No key for a while: this session ends in 60 s unless a key comes.");
    EXPECT_EQ(notices.back().second, "") << "the notice goes with the session";
    EXPECT_EQ(transport.written.find("time is up"), std::string::npos) << "only the time limit says so";
}

TEST(SessionClock, TimeLeftIsShownAtFiveThreeTwoAndOneMinutesThenTheSessionEnds) {
    const Script script{};
    FakeTransport transport(script);
    SessionSettings settings;
    settings.time_limit_ms = 6 * 60'000;
    Session session(transport, transport.clock, settings);
    std::vector<std::pair<std::int64_t, std::string>> rows;
    transport.on_write = [&] {
        const std::string row = BottomRow(transport);
        if (rows.empty() || rows.back().second != row) rows.emplace_back(transport.clock.now, row);
    };
    const auto end = RunOnConsole(session, [] {
        for (int i = 0; i < 10; ++i) Pause(60'000);
        EndProgram(0);
    });
    EXPECT_EQ(end.exit_code, 255);
    EXPECT_EQ(transport.clock.now, 6 * 60'000);
    const std::vector<std::pair<std::int64_t, std::string>> expected = {
        {60'000, " Time left in this session: 5 minutes."}, {70'000, ""},
        {180'000, " Time left in this session: 3 minutes."}, {190'000, ""},
        {240'000, " Time left in this session: 2 minutes."}, {250'000, ""},
        {300'000, " Time left in this session: 1 minute."}, {310'000, ""},
    };
    ASSERT_GE(rows.size(), expected.size() + 1);
    EXPECT_EQ(std::vector(rows.begin() + 1, rows.begin() + 1 + static_cast<long>(expected.size())), expected);
    // The last thing the caller reads, on a line of its own below the screen.
    // The screen is blank, so the line is the first row's.
    EXPECT_TRUE(transport.written.ends_with("Your time is up.\r\n"));
    std::string row1;
    for (int c = 1; c <= 16; ++c) row1 += static_cast<char>(transport.model.At(1, c).glyph);
    EXPECT_EQ(row1, "Your time is up.");
}

// A terminal that takes nothing more (it stopped reading and never answers)
// holds the program in a write: the write still ends when the session's time
// is over, and the session ends as at a hang-up.
TEST(SessionClock, ATerminalThatTakesNothingStillEndsWhenTheTimeIsOver) {
    struct Case {
        const char* what;
        std::optional<std::int64_t> idle_ms, limit_ms;
        std::int64_t ends_at;
    };
    const Case cases[] = {
        {"the idle timeout", 300'000, std::nullopt, 300'000},
        {"the time limit", std::nullopt, 120'000, 120'000},
        {"whichever comes first", 300'000, 120'000, 120'000},
    };
    for (const Case& c : cases) {
        const Script script{};
        FakeTransport transport(script);
        transport.takes_nothing_from = 5000;
        SessionSettings settings;
        settings.idle_timeout_ms = c.idle_ms;
        settings.time_limit_ms = c.limit_ms;
        Session session(transport, transport.clock, settings);
        const auto end = RunOnConsole(session, [] {
            for (int i = 0;; ++i) {
                WriteText(static_cast<std::uint8_t>('a' + i % 26));
                Pause(100);
            }
        });
        EXPECT_EQ(end.exit_code, 255) << c.what;
        EXPECT_GE(transport.clock.now, c.ends_at) << c.what;
        EXPECT_LE(transport.clock.now, c.ends_at + 2000) << c.what;
    }
}

}  // namespace
}  // namespace appgen

namespace appgen {
namespace {

// A storm of window-size messages costs at most one redraw a frame, and none
// at all when the size does not change.
TEST(SessionSize, SizeChangesAreTakenOnceAFrameAndOnlyWhenTheSizeChanged) {
    auto redraws = [](const std::string& written) {
        std::size_t n = 0;
        for (auto at = written.find("\x1b[2J"); at != std::string::npos; at = written.find("\x1b[2J", at + 1)) ++n;
        return n;
    };
    for (const bool changes : {false, true}) {
        SCOPED_TRACE(changes ? "sizes that change" : "the same size told again");
        Script script = Script{}.After(100);
        for (int i = 0; i < 200; ++i) script.Resize(changes && i % 2 == 0 ? 100 : 80, 25).After(1);
        FakeTransport transport(script);
        Session session(transport, transport.clock, SessionSettings{});
        std::size_t before = 0;
        std::string during;
        RunOnConsole(session, [&] {
            WriteText("x");
            Pause(50);
            before = transport.written.size();
            Pause(400);
            during = transport.written.substr(before);
            EndProgram(0);
        });
        if (changes) {
            // 200 changes over 200 ms: one redraw each 20 ms at most.
            EXPECT_GE(redraws(during), 1u);
            EXPECT_LE(redraws(during), 200u / 20 + 1);
            EXPECT_EQ(transport.model.At(1, 1).glyph, 'x');
        } else {
            EXPECT_EQ(during, "");
        }
    }
}

TEST(SessionClock, OnATerminalOfTwentyFourRowsTheNoticeIsOnItsLastRow) {
    const testing::Script script{};
    testing::FakeTransport transport(script);
    transport.size = TerminalSize{80, 24};
    SessionSettings settings;
    settings.time_limit_ms = 5 * 60'000;
    Session session(transport, transport.clock, settings);
    std::string row24;
    RunOnConsole(session, [&] {
        Pause(1000);
        for (int c = 1; c <= 40; ++c) row24 += static_cast<char>(transport.model.At(24, c).glyph);
        EndProgram(0);
    });
    EXPECT_EQ(row24.substr(0, 38), " Time left in this session: 5 minutes.");
}

}  // namespace
}  // namespace appgen
