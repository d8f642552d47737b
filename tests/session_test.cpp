// The session's rules, through the real session driver over a scripted
// transport on a fake clock: when an Escape counts, input held back while the
// key queue is full, the size notice and the redraw, a terminal that is gone.
#include <string>
#include <vector>

#include "console/console.h"
#include "console/session.h"
#include "gtest/gtest.h"
#include "test_console.h"

namespace appgen {
namespace {

using testing::FakeTransport;
using testing::Script;

struct ScriptedSession {
    explicit ScriptedSession(const Script& script) : transport(script), session(transport, SessionSettings{}) {}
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
        run.transport.now = 200;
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
        at = run.transport.now;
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
