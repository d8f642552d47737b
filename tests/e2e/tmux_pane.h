// The program in a tmux pane: one tmux server on its own socket, a real
// terminal emulator whose screen, colours, cursor and size the test reads back.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screens.h"
#include "support.h"

namespace e2e {

bool TmuxAvailable();

struct PaneOptions {
    int width = 80, height = 25;
    std::string term = "tmux-256color";
    bool truecolor = false;
    // Non-empty: these key bytes are piped into the program's stdin instead of the pane's tty.
    std::string piped_keys;
    // Non-empty: the program runs under `ulimit -f <value>`.
    std::string file_size_limit;
};

struct CursorState {
    int column = 0, row = 0;  // from 1
    bool visible = false;
};

// One tmux server on its own socket, with one pane that runs appgen in a
// scratch directory under a small shell script. When the program ends, the
// script saves `stty -a` and the exit status and prints "EXIT=<status>" where
// the program left the cursor. The server is killed on destruction.
class Pane {
public:
    explicit Pane(PaneOptions options = {});
    ~Pane();
    Pane(const Pane&) = delete;
    Pane& operator=(const Pane&) = delete;

    // Empty when the pane runs; otherwise what went wrong.
    const std::string& start_error() const { return start_error_; }
    const ScratchDir& dir() const { return dir_; }
    const PaneOptions& options() const { return options_; }
    Palette palette() const { return PaletteFor(options_.term, options_.truecolor); }

    void Keys(std::string_view bytes);  // send-keys -H
    // Sends the bytes, then waits until the program has read as many more
    // bytes as that (its read count in /proc).
    ::testing::AssertionResult KeysRead(std::string_view bytes);
    ShownScreen Capture();
    // The pane's text alone (capture-pane -p), one string per row.
    std::vector<std::string> CaptureLines();
    CursorState Cursor();
    void Resize(int width, int height);
    void KillPane();
    pid_t PanePid() const { return pane_pid_; }

    // Polls the pane until `ok` holds for it; fails after the timeout with the
    // last screen in the message. `*last` receives the last capture.
    ::testing::AssertionResult WaitFor(const std::string& what,
                                       const std::function<bool(const ShownScreen&)>& ok,
                                       ShownScreen* last = nullptr, int timeout_ms = 0);
    ::testing::AssertionResult WaitForText(int column, int row, std::string_view text,
                                           ShownScreen* last = nullptr);

    // The program's pid (written by the script before it runs the program).
    std::optional<pid_t> ProgramPid();
    // The program's exit status, once the script has seen it end.
    std::optional<int> ExitStatus();
    std::optional<int> WaitForExit(int timeout_ms = 0);
    std::optional<std::string> Stty();

    // Waits for the exit and checks that the terminal was given back: exit
    // status `status`, "EXIT=<status>" at column 1 of row `exit_row` in the
    // terminal's own colours, echo and canonical mode on, the cursor shown.
    // Returns the final screen.
    ShownScreen ExpectExit(int status, int exit_row);

private:
    std::string Tmux() const;
    CommandResult TmuxCommand(std::vector<std::string> args) const;

    PaneOptions options_;
    ScratchDir dir_;
    std::string socket_;
    std::string socket_path_;
    std::string start_error_;
    pid_t pane_pid_ = 0;
    int width_ = 0, height_ = 0;  // the pane's size, as last set
    bool server_running_ = false;
};

// Waits for the title, presses a key and waits for the menu with item 1 lit.
::testing::AssertionResult TitleToMenu(Pane& pane);

}  // namespace e2e

// Every tmux test starts with this: a skip (never a pass) when tmux is missing.
#define E2E_REQUIRE_TMUX()                                                          \
    do {                                                                           \
        if (!::e2e::TmuxAvailable()) GTEST_SKIP() << "tmux is not installed (apt-get install tmux): " \
                                                     "the terminal tests cannot run";  \
    } while (0)
