// The program on a pseudo-terminal of the test's own (80x25,
// TERM=xterm-256color), with everything it writes read whenever the test
// waits (so that it never blocks on output) and replayed into the terminal
// model, which refuses any sequence it does not know, any stray control byte
// and any broken UTF-8.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "program_ui.h"
#include "pty_session.h"
#include "screen_reader.h"
#include "support.h"

namespace e2e {

class PtyRun {
public:
    // Starts the program in `cwd` and waits for its first output: keys
    // written before it has set its terminal modes would be echoed and
    // line-edited.
    explicit PtyRun(const std::filesystem::path& cwd);
    // A program still running is killed and reaped (and, unless the test has
    // already failed, that is a failure).
    ~PtyRun();
    PtyRun(const PtyRun&) = delete;
    PtyRun& operator=(const PtyRun&) = delete;

    const std::string& start_error() const { return start_error_; }
    const appgen::testing::TerminalModel& model() const { return reader_.model(); }
    const std::string& output() const { return session_.Output(); }
    // The first sequence the model refused, or empty.
    const std::string& model_error() const { return reader_.error(); }

    // Key bytes, handed to the terminal as it takes them, split only between keys.
    void Send(std::string_view bytes) { session_.Send(bytes); }
    // Everything sent has been read from the terminal by the program.
    bool InputConsumed() { return session_.InputConsumed(); }
    ::testing::AssertionResult WaitFor(const std::string& what, const std::function<bool()>& ok,
                                       int timeout_ms = 0);
    ::testing::AssertionResult WaitUntilConsumed(int timeout_ms = 0) {
        return WaitFor("the program to read every key sent", [&] { return InputConsumed(); }, timeout_ms);
    }
    // Closes the master side: the terminal hangs up.
    void HangUp() { session_.HangUp(); }
    bool Ended() { return session_.Ended(); }
    // The wait status once the program has ended (reading its output meanwhile).
    std::optional<int> WaitForEnd(int timeout_ms = 0);
    std::string Describe();

private:
    appgen::testing::PtySession session_;
    appgen::testing::ScreenReader reader_{80, 25};
    std::string start_error_;
};

// A normal exit with `code`: no death by a signal, and within the timeout.
void ExpectExit(PtyRun& run, int code, int timeout_ms = 0);

::testing::AssertionResult WaitForTitle(PtyRun& run);
// The menu with `item` lit, once every key sent has been read.
::testing::AssertionResult WaitForMenu(PtyRun& run, int item);
::testing::AssertionResult WaitForForm(PtyRun& run, const FormKind& form);

// A scratch directory with the program's working directory one level down,
// so that a stray "../" in a typed file name still lands in scratch space.
struct WorkDir {
    ScratchDir scratch;
    std::filesystem::path cwd = scratch / "cwd";
    WorkDir() { std::filesystem::create_directory(cwd); }
};

}  // namespace e2e
