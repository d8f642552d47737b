// A program run on a pseudo-terminal whose master side the caller holds: the
// end-to-end tests and the benchmark start the program through it, feed it
// key bytes, read what it writes and wait for what they expect. A session
// never outlives its object: the destructor kills and reaps the program.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace appgen::testing {

// Nanoseconds on the monotonic clock.
std::int64_t NowNs();
inline constexpr std::int64_t kNsPerMs = 1000000;

// Where the key (or the piece of one) that starts at `at` ends: an escape
// sequence (CSI up to its final byte, SS3 and the Linux console's ESC [ [
// with their one letter, ESC with one more byte), a UTF-8 character, or one
// byte. A sequence cut short or broken on purpose ends before the byte that
// breaks it. Writes of key bytes are split only at these ends, so that the
// program never has to wait for the rest of a sequence that was sent whole.
std::size_t KeyUnitEnd(std::string_view keys, std::size_t at);
// The longest prefix of `keys` no longer than `limit` that ends at a key's
// end (at least one whole key, even when that key is longer than `limit`).
std::size_t KeyPrefix(std::string_view keys, std::size_t limit);

// A pseudo-terminal of the given size: its two sides, both close-on-exec.
// Empty, or what went wrong.
std::string OpenPty(int columns, int rows, int& master, int& slave);

struct PtyOptions {
    std::vector<std::string> argv;    // argv[0] is the program's path
    std::string cwd;                  // empty: the caller's
    int columns = 80, rows = 25;
    // The caller's environment, less the variables named in `unset`, with
    // each "NAME=value" of `set` replacing its variable.
    std::vector<std::string> unset;
    std::vector<std::string> set;
    // Keep the terminal's side open in the caller too: then the unread input
    // can be looked at (InputConsumed), and the terminal stays up when the
    // program closes it. Without it, the end of the program's side shows as
    // the terminal closing (Closed()).
    bool hold_terminal = true;
};

class PtySession {
public:
    PtySession() = default;
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    // Starts the program as the leader of a new session with the terminal as
    // its controlling terminal (as a shell would); empty on success, else
    // what went wrong.
    std::string Start(const PtyOptions& options);

    // Called with every piece of output as it is read, and the time of the read.
    void OnOutput(std::function<void(std::string_view bytes, std::int64_t time_ns)> observer) {
        observer_ = std::move(observer);
    }
    // While this session waits for output it also reads `other`'s (or none's).
    void Accompany(PtySession* other) { companion_ = other; }
    // From now on output is read at no more than `bytes_per_second`, as over
    // a slow link (what is not read waits in the kernel's buffers); 0 reads
    // whatever is there again.
    void LimitReads(double bytes_per_second);

    // Queues key bytes and writes what the terminal takes now; the rest
    // follows while the session waits. Each write ends at a key's end.
    void Send(std::string_view keys);
    std::size_t Unsent() const { return pending_.size(); }
    // Writes the terminal took only part of (then a key may be cut).
    int PartialWrites() const { return partial_writes_; }
    // Everything sent has been read by the program: nothing is queued here
    // and the terminal holds no unread input (a poll of its side, which also
    // counts what is still on its way in). Needs hold_terminal, and the
    // terminal in raw mode, as the program sets it (in canonical mode a line
    // not yet ended counts as nothing to read; the same holds for the room
    // keys are written into).
    bool InputConsumed();

    // Waits at most `wait_ns` for output (or room for queued keys) and reads
    // once; false once the terminal has closed.
    bool Pump(std::int64_t wait_ns);
    // Reads what is there now, without waiting.
    void Drain();
    // Pumps until `done` holds (tested first, then after each read) or
    // `timeout_ns` passes; the answer of the last test.
    bool WaitUntil(const std::function<bool()>& done, std::int64_t timeout_ns);
    // Reads for `duration_ns`.
    void PumpFor(std::int64_t duration_ns);
    // Reads until no output came for `quiet_ns` (at most `timeout_ns`); false on timeout.
    bool Settle(std::int64_t quiet_ns, std::int64_t timeout_ns);

    // Closes the master side: the terminal hangs up.
    void HangUp();
    // The program has ended and is reaped (checked without waiting).
    bool Ended();
    // Reads output until the program has ended and is reaped, then reads the
    // rest; its wait status, or nothing on timeout.
    std::optional<int> WaitForExit(std::int64_t timeout_ns);
    std::optional<int> WaitStatus() const { return status_; }

    pid_t Pid() const { return pid_; }
    // The moment just before exec.
    std::int64_t ExecTime() const { return exec_time_; }
    // The time of the last read that brought output.
    std::int64_t LastArrival() const { return last_arrival_; }
    const std::string& Output() const { return output_; }
    bool Closed() const { return closed_; }
    // The program's resource use, once it is reaped.
    const struct rusage& Usage() const { return usage_; }

private:
    bool ReadOnce();
    void RefillReads();
    void WritePending();
    void Reap();

    pid_t pid_ = -1;
    int master_ = -1;
    int slave_ = -1;
    int pidfd_ = -1;  // readable once the program has ended
    bool closed_ = false;
    std::optional<int> status_;
    struct rusage usage_ {};
    std::int64_t exec_time_ = 0;
    std::int64_t last_arrival_ = 0;
    std::string pending_;
    int partial_writes_ = 0;
    std::string output_;
    std::function<void(std::string_view, std::int64_t)> observer_;
    PtySession* companion_ = nullptr;
    double read_rate_ = 0;      // bytes a second; 0 for no limit
    double read_budget_ = 0;    // bytes that may be read now
    std::int64_t budget_at_ = 0;
};

}  // namespace appgen::testing
