/*
 * Starts the program on a pseudo-terminal, replays its output into a screen reader and lets tests
 * wait for what that screen shows. Output reaches the reader through a callback while the session
 * waits, so the predicates given to WaitFor see a screen that moves on between checks. A failed
 * start is kept in start_error_ and reported by the first WaitFor. The free functions at the end
 * join these waits to the screen checks for the title, menu and forms.
 */
#include "pty_run.h"

#include <sys/wait.h>

#include <sstream>

namespace e2e {

using appgen::testing::kNsPerMs;

PtyRun::PtyRun(const std::filesystem::path& cwd) {
    // Set before Start so that no output goes by unseen. The reader is handed the whole output so
    // far each time, not just the new piece.
    session_.OnOutput([this](std::string_view, std::int64_t) { reader_.Feed(session_.Output()); });
    appgen::testing::PtyOptions options;
    options.argv = {AppgenPath()};
    options.cwd = cwd.string();
    options.unset = {"COLORTERM"};
    options.set = {"TERM=xterm-256color"};
    start_error_ = session_.Start(options);
    if (!start_error_.empty()) return;
    if (!session_.WaitUntil([&] { return !session_.Output().empty(); }, TimeoutMs() * kNsPerMs)) {
        start_error_ = "the program wrote nothing\n" + Describe();
    }
}

PtyRun::~PtyRun() {
    if (session_.Pid() > 0 && !session_.Ended() && !::testing::Test::HasFailure()) {
        // After an earlier failure, the program was left where the test stopped.
        ADD_FAILURE() << "the program (pid " << session_.Pid()
                      << ") was still running at the end of the test; killed";
    }
}

::testing::AssertionResult PtyRun::WaitFor(const std::string& what, const std::function<bool()>& ok,
                                           int timeout_ms) {
    if (!start_error_.empty()) return ::testing::AssertionFailure() << start_error_;
    // A timeout of zero or less means the default one.
    const int limit = timeout_ms > 0 ? timeout_ms : TimeoutMs();
    const auto start = Clock::now();
    if (session_.WaitUntil(ok, limit * kNsPerMs)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "waited " << ElapsedMs(start) << " ms for " << what << "\n"
                                         << Describe();
}

std::optional<int> PtyRun::WaitForEnd(int timeout_ms) {
    const int limit = timeout_ms > 0 ? timeout_ms : TimeoutMs();
    const auto status = session_.WaitForExit(limit * kNsPerMs);
    // Fed once more after the program has ended, now with the flag set. On a timeout this is
    // skipped and the result is empty.
    if (status) reader_.Feed(session_.Output(), true);
    return status;
}

std::string PtyRun::Describe() {
    std::ostringstream text;
    // Called for its effect, since the result is dropped; it comes before the wait status is read.
    session_.Ended();
    if (const auto status = session_.WaitStatus()) {
        if (WIFEXITED(*status)) text << "the program exited with " << WEXITSTATUS(*status) << "\n";
        if (WIFSIGNALED(*status)) text << "the program was killed by signal " << WTERMSIG(*status) << "\n";
    }
    if (session_.Unsent() > 0) text << session_.Unsent() << " key bytes not yet taken by the terminal\n";
    if (!reader_.error().empty()) text << "malformed output: " << reader_.error() << "\n";
    text << session_.Output().size() << " bytes of output; the screen:\n" << reader_.Dump();
    return text.str();
}

// The ASSERT macros return from this function only, so the caller's test goes on after a failure
// unless it checks for one. The status is the raw wait status: on Linux an exit code of 3 arrives
// as 0x300, hence the macros.
void ExpectExit(PtyRun& run, int code, int timeout_ms) {
    const auto status = run.WaitForEnd(timeout_ms);
    ASSERT_TRUE(status.has_value()) << "the program did not end\n" << run.Describe();
    EXPECT_FALSE(WIFSIGNALED(*status)) << "the program died of signal " << WTERMSIG(*status) << "\n"
                                       << run.Describe();
    ASSERT_TRUE(WIFEXITED(*status)) << run.Describe();
    EXPECT_EQ(WEXITSTATUS(*status), code) << run.Describe();
}

::testing::AssertionResult WaitForTitle(PtyRun& run) {
    return run.WaitFor("the title's prompt with its spinner", [&] { return TitleWaiting(run.model()); });
}

::testing::AssertionResult WaitForMenu(PtyRun& run, int item) {
    // Without the check for consumed input, a menu drawn before the keys took effect could pass.
    // After a Down from item 1, a wait for item 1 would succeed at once on the old screen.
    return run.WaitFor("the menu with item " + std::to_string(item) + " lit",
                       [&] { return run.InputConsumed() && LitItem(run.model()) == item; });
}

::testing::AssertionResult WaitForForm(PtyRun& run, const FormKind& form) {
    // Unlike the menu wait, this one doesn't ask whether every key has been read.
    return run.WaitFor(std::string("the ") + form.name + " form", [&] { return FormShown(run.model(), form); });
}

}  // namespace e2e
