// The pty library's own rules, which every end-to-end test leans on: key
// writes end only between keys, the terminal is never overfilled, and no
// program outlives its session.
#include "pty_session.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>

namespace appgen::testing {
namespace {

constexpr std::int64_t kSecond = 1000 * kNsPerMs;

struct SplitCase {
    const char* keys;
    std::size_t limit;
    std::size_t prefix;
};

TEST(KeyPrefix, EndsOnlyBetweenKeys) {
    const SplitCase cases[] = {
        {"abc", 2, 2},
        {"a\x1b[A", 2, 1},              // not inside CSI Up
        {"a\x1b[A", 4, 4},
        {"\x1b[1;2Bx", 3, 6},           // a key longer than the limit still goes whole
        {"\x1bOAb", 2, 3},              // SS3 Up
        {"\x1b[[Ax", 3, 4},             // a Linux console function key
        {"\x1b\x1b[B", 1, 1},           // a lone Escape before a sequence is a key of its own
        {"\x1b[12\x1b[B", 4, 4},        // a CSI cut short ends before the Escape that breaks it
        {"\x1bO\x1b[B", 2, 2},          // so does an SS3 without its letter
        {"x\xE2\x94\x80y", 3, 1},       // not inside a UTF-8 character
        {"\xE2\x94\x1b[A", 2, 2},       // a UTF-8 character cut short ends where it breaks
        {"\x1b[" "9999999999999999999999999999999999999999~", 5, 43},
    };
    for (const SplitCase& c : cases) {
        EXPECT_EQ(KeyPrefix(c.keys, c.limit), c.prefix) << "keys of " << std::string(c.keys).size()
                                                        << " bytes, limit " << c.limit;
    }
}

// A program in raw mode that reads nothing: the terminal fills, the rest of
// the keys wait in the session, and what went out ends between two keys.
TEST(PtySession, KeepsKeysBackWholeWhileTheTerminalIsFull) {
    PtySession session;
    PtyOptions options;
    options.argv = {"/bin/sh", "-c", "stty raw -echo && echo ready && exec sleep 30"};
    ASSERT_EQ(session.Start(options), "");
    ASSERT_TRUE(session.WaitUntil([&] { return session.Output().find("ready") != std::string::npos; }, 5 * kSecond))
        << session.Output();
    std::string keys;
    for (int i = 0; i < 5000; ++i) keys += i % 2 ? "\x1b[A" : "\x1b[1;2B";
    session.Send(keys);
    session.PumpFor(50 * kNsPerMs);
    const std::size_t written = keys.size() - session.Unsent();
    EXPECT_GT(session.Unsent(), 0u) << "written " << written;
    EXPECT_GE(written, 2048u) << "the terminal was given too little";
    // Unless the kernel itself took only part of a write, what went out ends
    // between two keys.
    if (session.PartialWrites() == 0) {
        EXPECT_TRUE(written % 9 == 0 || written % 9 == 6) << "a write ended inside a key: " << written;
    }
    EXPECT_FALSE(session.InputConsumed());
}

// The destructor ends and reaps a program that is still running; a program
// that ended is reaped with its status.
TEST(PtySession, NeverLeavesAProcessBehind) {
    pid_t pid = -1;
    {
        PtySession session;
        PtyOptions options;
        options.argv = {"/bin/sleep", "30"};
        ASSERT_EQ(session.Start(options), "");
        pid = session.Pid();
        ASSERT_GT(pid, 0);
        EXPECT_FALSE(session.Ended());
    }
    EXPECT_EQ(::kill(pid, 0), -1) << "the program is still there (not even a zombie may stay)";

    PtySession session;
    PtyOptions options;
    options.argv = {"/bin/sh", "-c", "printf done; exit 3"};
    ASSERT_EQ(session.Start(options), "");
    const auto status = session.WaitForExit(5 * kSecond);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 3);
    EXPECT_EQ(session.Output(), "done");
}

}  // namespace
}  // namespace appgen::testing
