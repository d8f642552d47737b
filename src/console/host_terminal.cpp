// The terminal transport: termios raw mode and its restore, signals and the
// self-pipe, the window size, and the descriptors. It moves bytes and reports
// what happened; what they mean is the session's business.
#include "console/host_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "system/clock.h"

namespace appgen {
namespace {

// What signal handlers may touch. A handler cannot reach an object, so this is
// the one place of state at file scope: flags the handlers raise, the write
// end of the self-pipe, and what a crash needs to give the terminal back.
struct SignalState {
    volatile std::sig_atomic_t break_signal = 0;   // SIGINT, SIGTERM
    volatile std::sig_atomic_t hang_up = 0;        // SIGHUP
    volatile std::sig_atomic_t resized = 0;        // SIGWINCH
    volatile std::sig_atomic_t continued = 0;      // SIGCONT
    volatile std::sig_atomic_t stop = 0;           // SIGTSTP
    volatile std::sig_atomic_t terminate = 0;      // another signal whose default ends the process
    int wake_read = -1;
    int wake_write = -1;
    // For the crash handler: the terminal's modes to give back.
    int termios_fd = -1;
    struct termios saved {};
    int out = -1;
    int shared_flags_fd = -1;
    int shared_flags = 0;
};

SignalState g_signals;

// What undoes our modes on the terminal when there is no time for more: ends a
// synchronized update that may be open, resets colours, shows the cursor.
constexpr char kRestoreSequence[] = "\x1b[?2026l\x1b[0m\x1b[?25h\r\n";

// Signals whose default ends the process, besides the ones that break, hang
// up, crash, or are ignored (SIGPIPE, SIGXFSZ: the write fails instead).
constexpr int kTerminatingSignals[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
                                       SIGVTALRM, SIGPROF, SIGIO, SIGPWR,
#ifdef SIGSTKFLT
                                       SIGSTKFLT,
#endif
};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

void Wake() {
    const char byte = 1;
    const int saved = errno;
    [[maybe_unused]] ssize_t n = ::write(g_signals.wake_write, &byte, 1);
    errno = saved;
}

void OnBreak(int) { g_signals.break_signal = 1; Wake(); }
void OnHangUp(int) { g_signals.hang_up = 1; Wake(); }
void OnResize(int) { g_signals.resized = 1; Wake(); }
void OnContinue(int) { g_signals.continued = 1; Wake(); }
void OnStop(int) { g_signals.stop = 1; Wake(); }
void OnTerminate(int sig) {
    if (g_signals.terminate == 0) g_signals.terminate = sig;
    Wake();
}

// A crash cannot wait for the main loop: give the terminal back from here,
// then die as the signal's default would.
void OnCrash(int sig) {
    if (g_signals.termios_fd >= 0) ::tcsetattr(g_signals.termios_fd, TCSANOW, &g_signals.saved);
    if (g_signals.shared_flags_fd >= 0) ::fcntl(g_signals.shared_flags_fd, F_SETFL, g_signals.shared_flags);
    if (g_signals.out >= 0) {
        [[maybe_unused]] ssize_t n = ::write(g_signals.out, kRestoreSequence, sizeof kRestoreSequence - 1);
    }
    std::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Handlers run without SA_RESTART, so a signal ends a blocking call (an open,
// a write) and the program gets to look at it.
void Install(int sig, void (*handler)(int), int flags = 0) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    ::sigaction(sig, &sa, nullptr);
}

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Whether `fd` is the terminal side of a pseudo-terminal (/dev/pts/N). What
// is written there waits in the other side's buffers, which TIOCOUTQ does not
// count: it tells 0 however far behind the reader is.
bool IsPseudoTerminal(int fd) {
    constexpr unsigned kFirstMajor = 136, kMajors = 8;  // Unix98 pseudo-terminal slaves
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= kFirstMajor &&
           major(st.st_rdev) < kFirstMajor + kMajors;
}

// The self-pipe the handlers wake the main loop through, above descriptor 2.
void OpenWakePipe() {
    int wake[2];
    if (::pipe(wake) != 0) return;
    g_signals.wake_read = ::fcntl(wake[0], F_DUPFD_CLOEXEC, 3);
    g_signals.wake_write = ::fcntl(wake[1], F_DUPFD_CLOEXEC, 3);
    ::close(wake[0]);
    ::close(wake[1]);
    for (int fd : {g_signals.wake_read, g_signals.wake_write}) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
}

void CloseWakePipe() {
    for (int fd : {g_signals.wake_read, g_signals.wake_write}) {
        if (fd >= 0) ::close(fd);
    }
    g_signals.wake_read = g_signals.wake_write = -1;
}

void DrainWakePipe() {
    char drain[64];
    while (::read(g_signals.wake_read, drain, sizeof drain) > 0) {
    }
}

void InstallHandlers() {
    Install(SIGINT, OnBreak);
    Install(SIGTERM, OnBreak);
    // A board may start the program with SIGHUP ignored; a hang-up must still end it.
    Install(SIGHUP, OnHangUp);
    Install(SIGWINCH, OnResize, SA_RESTART);
    Install(SIGCONT, OnContinue, SA_RESTART);
    Install(SIGTSTP, OnStop);
    for (int sig : kTerminatingSignals) Install(sig, OnTerminate);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) Install(sig, OnTerminate);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);  // a file grown past its limit fails the write instead
    for (int sig : kCrashSignals) Install(sig, OnCrash, SA_RESETHAND);
}

// One flag as a handler left it, cleared.
int Take(volatile std::sig_atomic_t& flag) {
    const int value = flag;
    flag = 0;
    return value;
}

// The events the handlers raised, taken and cleared. A continue is a redraw.
TransportEvents TakeSignalFlags() {
    TransportEvents events;
    events.interrupt = Take(g_signals.break_signal) != 0;
    events.hang_up = Take(g_signals.hang_up) != 0;
    events.resized = Take(g_signals.resized) != 0;
    events.redraw = Take(g_signals.continued) != 0;
    events.stop = Take(g_signals.stop) != 0;
    events.terminate_signal = Take(g_signals.terminate);
    return events;
}

// A descriptor of our own for `fd`, above the standard three: a fresh open of
// the same file where that can be had (so O_NONBLOCK stays ours, not shared
// with the shell), a duplicate otherwise.
int OwnDescriptor(int fd, int access, bool& shared) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    shared = false;
    // A regular file keeps the description it has: a fresh open would write
    // from its own position, over what the shell's redirection put there.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int own = ::open(path, access | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (own >= 0) {
        if (own > 2) return own;
        const int moved = ::fcntl(own, F_DUPFD_CLOEXEC, 3);
        ::close(own);
        if (moved >= 0) return moved;
    }
    shared = true;
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

}  // namespace

TerminalTransport::TerminalTransport(bool telnet) {
    if (telnet) telnet_.emplace();
    // Nothing of ours may land on a closed standard descriptor: fill it, and
    // take a closed input or output as the end of the input.
    for (int fd = 0; fd <= 2; ++fd) {
        if (IsOpen(fd)) continue;
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
        if (fd == STDIN_FILENO) input_closed_ = true;
        if (fd == STDOUT_FILENO) output_closed_ = true;
    }

    OpenWakePipe();

    in_tty_ = !input_closed_ && ::isatty(STDIN_FILENO);
    out_tty_ = !output_closed_ && ::isatty(STDOUT_FILENO);
    out_pty_ = out_tty_ && IsPseudoTerminal(STDOUT_FILENO);
    bool in_shared = false, out_shared = false;
    if (!input_closed_) in_ = OwnDescriptor(STDIN_FILENO, O_RDONLY, in_shared);
    if (!output_closed_) out_ = OwnDescriptor(STDOUT_FILENO, O_WRONLY, out_shared);
    if (in_ < 0) input_closed_ = true;
    if (out_ < 0) output_closed_ = true;
    // Where the descriptor shares its description with others (a socket), set
    // O_NONBLOCK there and give the old flags back at the end.
    for (auto [fd, shared] : {std::pair{in_, in_shared}, std::pair{out_, out_shared}}) {
        if (fd < 0 || !shared) continue;
        const int flags = ::fcntl(fd, F_GETFL);
        if (shared_flags_fd_ < 0 && (flags & O_NONBLOCK) == 0) {
            shared_flags_fd_ = fd;
            shared_flags_ = flags;
        }
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }

    termios_fd_ = in_tty_ ? in_ : out_tty_ ? out_ : -1;
    if (termios_fd_ >= 0 && ::tcgetattr(termios_fd_, &saved_termios_) == 0) {
        program_termios_ = saved_termios_;
        auto& t = program_termios_;
        if (in_tty_) {
            // Raw keys: no echo, no line editing, no signals or flow control from keys.
            t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                                ICRNL | IXON);
            t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
            t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
        } else {
            // Keys come from a pipe: only keep the terminal from echoing what is typed.
            t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
        }
        t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
    } else {
        termios_fd_ = -1;
    }
    g_signals.termios_fd = termios_fd_;
    g_signals.saved = saved_termios_;
    g_signals.out = out_;
    g_signals.shared_flags_fd = shared_flags_fd_;
    g_signals.shared_flags = shared_flags_;

    InstallHandlers();
    ApplyProgramModes(TCSAFLUSH);
}

TerminalTransport::~TerminalTransport() {
    Release();
    for (int sig : kCrashSignals) std::signal(sig, SIG_DFL);
    g_signals.termios_fd = -1;
    g_signals.out = -1;
    g_signals.shared_flags_fd = -1;
    if (shared_flags_fd_ >= 0) ::fcntl(shared_flags_fd_, F_SETFL, shared_flags_);
    for (int fd : {in_, out_}) {
        if (fd >= 0) ::close(fd);
    }
    CloseWakePipe();
}

void TerminalTransport::ApplyProgramModes(int when) {
    if (termios_fd_ >= 0) ::tcsetattr(termios_fd_, when, &program_termios_);
    held_ = true;
}

bool TerminalTransport::Wait(std::int64_t timeout_ms, bool want_input) {
    if (g_signals.break_signal || g_signals.hang_up || g_signals.resized || g_signals.continued ||
        g_signals.stop || g_signals.terminate) {
        return false;
    }
    // A closed input is ready at once: the read tells the session it has ended.
    if (want_input && (input_closed_ || !stalled_input_.empty())) return true;
    const bool input = want_input;
    const int timeout = timeout_ms < 0 ? -1 : static_cast<int>(std::min<std::int64_t>(timeout_ms, 60000));
    struct pollfd fds[2] = {{g_signals.wake_read, POLLIN, 0}, {in_, POLLIN, 0}};
    const int ready = ::poll(fds, input ? 2 : 1, timeout);
    if (ready <= 0) return false;
    if (fds[0].revents & POLLIN) {
        char drain[64];
        while (::read(g_signals.wake_read, drain, sizeof drain) > 0) {
        }
    }
    return input && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

ReadResult TerminalTransport::Read(std::uint8_t* bytes, std::size_t room, std::size_t& got) {
    got = 0;
    if (input_closed_) return ReadResult::kEnd;
    if (!stalled_input_.empty()) {
        got = std::min(room, stalled_input_.size());
        std::memcpy(bytes, stalled_input_.data(), got);
        stalled_input_.erase(0, got);
        return ReadResult::kBytes;
    }
    const ssize_t n = ::read(in_, bytes, room);
    if (n > 0) {
        got = static_cast<std::size_t>(n);
        if (telnet_) {
            // Negotiation and window sizes are taken out; what the layer has
            // to answer goes back at once.
            got = telnet_->Filter(bytes, got, bytes);
            if (telnet_->TakeResized()) telnet_resized_ = true;
            if (telnet_->HasReplies()) {
                const std::string replies = telnet_->TakeReplies();
                SendRaw(replies);
            }
            if (got == 0) return ReadResult::kNothing;
        }
        // A Ctrl-C among them is a break the session will end on, as in TakeStalledInput.
        if (std::memchr(bytes, 3, got)) break_taken_ = true;
        return ReadResult::kBytes;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return ReadResult::kNothing;
    // End of input, or the terminal hung up.
    input_closed_ = true;
    return ReadResult::kEnd;
}

bool TerminalTransport::InputReady() {
    if (input_closed_ || !stalled_input_.empty()) return true;
    struct pollfd p = {in_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

// A break stays asked once the session has taken it: the session is on its
// way out, and its last frame and exit sequence must not wait for ever on a
// terminal that reads nothing either.
bool TerminalTransport::BreakAsked() {
    return g_signals.break_signal || g_signals.hang_up || g_signals.terminate || break_taken_;
}

// Keys typed while the output is stalled are kept for later; a Ctrl-C among
// them is a break that must not wait for the terminal to read again.
void TerminalTransport::TakeStalledInput() {
    constexpr std::size_t kMaxStalled = 64 * 1024;
    if (input_closed_ || stalled_input_.size() >= kMaxStalled) return;
    char bytes[4096];
    const ssize_t n = ::read(in_, bytes, std::min(sizeof bytes, kMaxStalled - stalled_input_.size()));
    if (n <= 0) return;
    stalled_input_.append(bytes, static_cast<std::size_t>(n));
    if (std::memchr(bytes, 3, static_cast<std::size_t>(n))) break_taken_ = true;
}

bool TerminalTransport::Write(std::string_view bytes, std::int64_t timeout_ms) {
    if (telnet_) {
        escaped_.clear();
        telnet::Layer::Escape(bytes, escaped_);
        return SendRaw(escaped_, timeout_ms);
    }
    return SendRaw(bytes, timeout_ms);
}

bool TerminalTransport::SendRaw(std::string_view bytes, std::int64_t timeout_ms) {
    if (output_closed_) return false;
    // Once a break is asked for, a terminal that does not take what is written
    // gets 800 ms in all (over every write from then on, so that the program
    // ends within a second); then what it has not taken is dropped. Otherwise
    // it gets `timeout_ms` for this write.
    constexpr std::int64_t kBreakGraceMs = 800;
    const std::int64_t give_up_at = timeout_ms < 0 ? kNoDeadline : MonotonicMs() + timeout_ms;
    while (!bytes.empty()) {
        const ssize_t n = ::write(out_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            output_closed_ = true;  // the terminal is gone
            return false;
        }
        std::int64_t until = give_up_at;
        if (BreakAsked()) {
            if (break_stall_at_ < 0) break_stall_at_ = MonotonicMs();
            until = std::min(until, break_stall_at_ + kBreakGraceMs);
        }
        int timeout = -1;
        if (until != kNoDeadline) {
            const std::int64_t left = until - MonotonicMs();
            if (left <= 0) return false;
            timeout = static_cast<int>(std::min<std::int64_t>(left, 60000));
        }
        struct pollfd fds[3] = {{out_, POLLOUT, 0}, {g_signals.wake_read, POLLIN, 0}, {in_, POLLIN, 0}};
        const bool watch_input = !input_closed_ && in_ >= 0;
        if (::poll(fds, watch_input ? 3 : 2, timeout) <= 0) continue;
        if (fds[0].revents & (POLLERR | POLLHUP)) {
            output_closed_ = true;
            return false;
        }
        if (watch_input && (fds[2].revents & POLLIN)) TakeStalledInput();
        // The flags stay raised for the session's next look; only the pipe is emptied.
        if (fds[1].revents & POLLIN) {
            char drain[64];
            while (::read(g_signals.wake_read, drain, sizeof drain) > 0) {
            }
        }
    }
    return true;
}

TransportEvents TerminalTransport::TakeEvents() {
    TransportEvents events = TakeSignalFlags();
    // Whoever had the terminal while we were stopped may have changed its
    // modes; taken back without flushing what was typed since.
    if (events.redraw && held_) ApplyProgramModes(TCSADRAIN);
    if (telnet_resized_) {
        telnet_resized_ = false;
        events.resized = true;
    }
    // A break once asked for stays asked: the writes that follow it (the "^C",
    // the exit sequence) still give up on a terminal that takes nothing.
    if (events.interrupt || events.hang_up || events.terminate_signal != 0) break_taken_ = true;
    return events;
}

SignalEvents::SignalEvents() {
    OpenWakePipe();
    InstallHandlers();
}

SignalEvents::~SignalEvents() {
    for (int sig : kCrashSignals) std::signal(sig, SIG_DFL);
    CloseWakePipe();
}

int SignalEvents::WakeFd() const { return g_signals.wake_read; }

TransportEvents SignalEvents::Take() {
    DrainWakePipe();
    return TakeSignalFlags();
}

std::optional<TerminalSize> TerminalTransport::Size() {
    if (telnet_) return telnet_->WindowSize();
    struct winsize ws;
    for (int fd : {out_, in_}) {
        if (fd >= 0 && ::isatty(fd) && ::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
            return TerminalSize{ws.ws_col, ws.ws_row};
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> TerminalTransport::OutputQueued() {
    int queued = 0;
    if (out_tty_ && !out_pty_ && ::ioctl(out_, TIOCOUTQ, &queued) == 0 && queued >= 0) {
        return static_cast<std::size_t>(queued);
    }
    return std::nullopt;
}

void TerminalTransport::Drain(int timeout_ms) {
    if (!out_tty_ || output_closed_) return;
    const std::int64_t until = MonotonicMs() + timeout_ms;
    for (;;) {
        const auto queued = OutputQueued();
        if (!queued || *queued == 0 || MonotonicMs() >= until) return;
        ::poll(nullptr, 0, 5);
    }
}

void TerminalTransport::Release() {
    if (!held_) return;
    held_ = false;
    if (termios_fd_ >= 0) ::tcsetattr(termios_fd_, TCSAFLUSH, &saved_termios_);
}

void TerminalTransport::Reacquire() {
    if (!held_) ApplyProgramModes(TCSADRAIN);
}

void TerminalTransport::StopProcess() {
    // Stop for real: the default action, then our handler again once continued
    // (or at once, when no shell does job control and the stop is dropped).
    std::signal(SIGTSTP, SIG_DFL);
    ::raise(SIGTSTP);
    Install(SIGTSTP, OnStop);
}

[[noreturn]] void EndBySignal(int sig) {
    std::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    std::_Exit(128 + sig);
}

}  // namespace appgen
