// The program on a pseudo-terminal of the test's own, started the way a shell
// with job control starts it: a small "shell" process leads a session with the
// terminal as its controlling terminal and runs the program as the foreground
// job in a process group of its own (so a stop really stops it; an orphaned
// group would drop the stop). The test holds the master side and decides when
// it is read, so it can play a terminal that stops reading.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

struct SignalsPtyOptions {
    int columns = 80, rows = 25;
    std::vector<std::string> args;  // after the program's path
    bool close_stdin = false;       // the program starts with descriptor 0 closed
    bool close_stdout = false;      // ... descriptor 1
    // Fill the terminal's output queue before the program starts, so that
    // its first write blocks until the test reads.
    bool fill_output = false;
    // The program's TERM (unset when empty) and its working directory (the
    // test's when empty).
    std::string term = "xterm-256color";
    std::string cwd;
};

class SignalsPty {
public:
    SignalsPty() = default;
    // Kills and reaps whatever still runs.
    ~SignalsPty();
    SignalsPty(const SignalsPty&) = delete;
    SignalsPty& operator=(const SignalsPty&) = delete;

    // Empty on success, else what went wrong.
    std::string Start(const SignalsPtyOptions& options);

    pid_t Pid() const { return program_; }
    // Reads what the master has now (at most `limit` bytes), without waiting;
    // the number of bytes.
    std::size_t Read(std::size_t limit = SIZE_MAX);
    // Waits up to `timeout_ms` for `done`, reading the output meanwhile unless
    // `read` is false (a terminal that has stopped reading), at most `piece`
    // bytes a millisecond or two (a slow terminal). Tests `done` first and
    // after every wake-up.
    bool WaitUntil(const std::function<bool()>& done, int timeout_ms, bool read = true,
                   std::size_t piece = SIZE_MAX);
    // Key bytes written to the master.
    void Send(const std::string& bytes);
    void Resize(int columns, int rows);
    // Fills the terminal's output queue (as a program writing and a terminal
    // not reading would): the program's next write blocks.
    // The number of bytes it took.
    std::size_t FillOutput();

    // The terminal's modes now; set from outside (as another program of the
    // terminal would, while this one is stopped).
    struct termios Modes() const;
    void SetModes(const struct termios& modes);
    bool Raw() const;     // no echo, no canonical mode
    bool Cooked() const;  // echo and canonical mode on
    // Output written by the program that the test has not read yet.
    int Unread() const;
    // Whether the terminal would take output now (its queue is not full).
    bool TakesOutput() const;
    // The program's state letter in /proc (R, S, T, ...), or 0 once it is gone.
    char State() const;

    // The program has ended (checked without waiting).
    bool Ended();
    // Waits for the end (reading unless `read` is false); the wait status.
    std::optional<int> WaitForExit(int timeout_ms, bool read = true);
    std::optional<int> Status() const { return status_; }

    const std::string& Output() const { return output_; }
    // The terminal's modes as the program found them.
    const struct termios& StartModes() const { return start_modes_; }
    // How long the last WaitUntil or WaitForExit took.
    std::int64_t LastWaitMs() const { return last_wait_ms_; }

private:
    void Reap();

    int master_ = -1;
    int slave_ = -1;      // held, so the terminal's modes and queues can be looked at
    pid_t shell_ = -1;    // the session leader; its exit mirrors the program's
    pid_t program_ = -1;
    std::optional<int> status_;
    std::string output_;
    struct termios start_modes_ {};
    std::int64_t last_wait_ms_ = 0;
};

// A wait status in words, for failure messages.
std::string DescribeStatus(std::optional<int> status);
// Monotonic milliseconds.
std::int64_t MonotonicMs();

}  // namespace e2e
