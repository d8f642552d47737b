// Runs the program in a pseudo-terminal of 80x25 (through the tests' pty
// library) and records every byte it writes with the time it arrived, and
// every key sent with the time it left.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pty_session.h"
#include "screen_model.h"

namespace bench {

// Nanoseconds on the monotonic clock.
inline std::int64_t Now() { return appgen::testing::NowNs(); }

struct Chunk {  // one read from the terminal's side of the pty
    std::int64_t time;
    std::size_t offset;  // into Session::Output()
    std::size_t length;
};

struct KeyEvent {
    std::int64_t time;     // just before the write
    std::size_t received;  // bytes of output read by then
    std::string bytes;
    std::string label;
    std::size_t answered = 0;  // bytes of output read when the screen showed its effect; 0 not seen
};

class Session {
public:
    Session();

    // Starts `argv` with TERM=xterm-256color in `directory`; false on failure.
    bool Start(const std::vector<std::string>& argv, const std::string& directory);

    // While this session waits for output it also drains `other`'s (or none).
    void Accompany(Session* other) { pty_.Accompany(other ? &other->pty_ : nullptr); }

    void Send(std::string_view bytes, const std::string& label);
    // The screen now shows the effect of the last key sent (if not marked yet).
    void MarkAnswered() {
        if (!keys_.empty() && keys_.back().answered == 0) keys_.back().answered = Output().size();
    }

    // Reads output until `done` holds (tested after each read) or `timeout`
    // nanoseconds pass; true when it held. The arrival time of the read that
    // made it hold is in LastArrival().
    bool PumpUntil(const std::function<bool()>& done, std::int64_t timeout) {
        return pty_.WaitUntil(done, timeout);
    }
    // Reads output for `duration` nanoseconds.
    void PumpFor(std::int64_t duration) { pty_.PumpFor(duration); }
    // Reads output until none came for `quiet` nanoseconds (at most `timeout`).
    bool Settle(std::int64_t quiet, std::int64_t timeout) { return pty_.Settle(quiet, timeout); }
    // Reads until the program has ended, then reaps it; false on timeout.
    bool Finish(std::int64_t timeout) { return pty_.WaitForExit(timeout).has_value(); }

    // The program's CPU time so far (user + system), in nanoseconds.
    std::int64_t CpuTime() const;
    // The program's context switches so far (voluntary and not), from /proc.
    long ContextSwitches() const;
    // The program's peak resident set (VmHWM) so far, in KiB; -1 if unknown.
    long PeakResidentKb() const;

    const ScreenModel& Live() const { return live_; }
    const std::string& Output() const { return pty_.Output(); }
    const std::vector<Chunk>& Chunks() const { return chunks_; }
    const std::vector<KeyEvent>& Keys() const { return keys_; }
    std::int64_t ExecTime() const { return pty_.ExecTime(); }
    std::int64_t LastArrival() const { return pty_.LastArrival(); }
    int ExitStatus() const { return pty_.WaitStatus().value_or(-1); }
    const struct rusage& Usage() const { return pty_.Usage(); }
    pid_t Pid() const { return pty_.Pid(); }

private:
    appgen::testing::PtySession pty_;
    std::vector<Chunk> chunks_;
    std::vector<KeyEvent> keys_;
    ScreenModel live_;
};

}  // namespace bench
