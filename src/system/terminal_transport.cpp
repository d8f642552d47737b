// The terminal transport: termios raw mode and its restore, signals and the
// self-pipe, the window size, and the descriptors. It moves bytes and reports
// what happened; what they mean is the session's business.
#include "system/terminal_transport.h"
#include "system/monotonic_clock.h"
#include "system/signals.h"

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

namespace appgen {
namespace {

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

TerminalTransport::TerminalTransport(bool telnet, TerminalMode mode) {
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

    signals::OpenWakePipe();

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
        if (mode == TerminalMode::kLines) {
            // The terminal edits and echoes the line; a key typed ahead is kept.
            if (in_tty_) {
                t.c_iflag |= ICRNL;
                t.c_iflag &= ~static_cast<tcflag_t>(INLCR | IGNCR);
                t.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ISIG | IEXTEN;
                t.c_oflag |= OPOST | ONLCR;
                t.c_cc[VQUIT] = _POSIX_VDISABLE;
                t.c_cc[VSUSP] = _POSIX_VDISABLE;
            }
        } else if (in_tty_) {
            // Raw keys: no echo, no line editing, no signals or flow control from keys.
            t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                                ICRNL | IXON);
            t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
            t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
        } else {
            // Keys come from a pipe: only keep the terminal from echoing what is typed.
            t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
        }
        if (mode == TerminalMode::kRaw) {
            t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
            t.c_cc[VMIN] = 1;
            t.c_cc[VTIME] = 0;
        }
    } else {
        termios_fd_ = -1;
    }
    signals::SetCrashRestore(CrashRestore{termios_fd_, saved_termios_, out_, shared_flags_fd_, shared_flags_});
    // No other user writes onto the applicant's screen (another local user's
    // `write` would land in the middle of a form): the terminal is closed to
    // group and others for the session, as login programs do with mesg n.
    struct stat terminal {};
    constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;
    if (termios_fd_ >= 0 && ::fstat(termios_fd_, &terminal) == 0 && (terminal.st_mode & kOthersWrite) != 0 &&
        ::fchmod(termios_fd_, terminal.st_mode & 07777 & ~kOthersWrite) == 0) {
        saved_file_mode_ = terminal.st_mode & 07777;
    }

    signals::InstallHandlers();
    // In line mode what was typed ahead (a line of a script) is for the program.
    ApplyProgramModes(mode == TerminalMode::kLines ? TCSADRAIN : TCSAFLUSH);
}

TerminalTransport::~TerminalTransport() {
    Release();
    if (saved_file_mode_) ::fchmod(termios_fd_, *saved_file_mode_);
    signals::ClearCrashRestore();
    if (shared_flags_fd_ >= 0) ::fcntl(shared_flags_fd_, F_SETFL, shared_flags_);
    for (int fd : {in_, out_}) {
        if (fd >= 0) ::close(fd);
    }
    signals::Stop();
}

void TerminalTransport::ApplyProgramModes(int when) {
    if (termios_fd_ >= 0) ::tcsetattr(termios_fd_, when, &program_termios_);
    held_ = true;
}

[[gnu::hot]] bool TerminalTransport::Wait(std::int64_t timeout_ms, bool want_input) {
    if (signals::Raised()) {
        return false;
    }
    // A closed input is ready at once: the read tells the session it has ended.
    if (want_input && (input_closed_ || !stalled_input_.empty())) return true;
    const int timeout = timeout_ms < 0 ? -1 : static_cast<int>(std::min<std::int64_t>(timeout_ms, 60000));
    // Each wait of the animation sleeps on one descriptor whose set is kept
    // from wait to wait: nothing is looked at per call but what is ready.
    if (!wait_set_) wait_set_.emplace(signals::WakeFd(), in_);
    wait_set_->Watch(want_input, WaitSet::kIn);
    const WaitSet::Ready ready = wait_set_->Wait(timeout);
    if (ready.woken) signals::DrainWake();
    return want_input && (ready.readable || ready.broken);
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
    return signals::EndRaised() || break_taken_;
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

[[gnu::hot]] bool TerminalTransport::Write(std::string_view bytes, std::int64_t timeout_ms) {
    if (telnet_) {
        escaped_.clear();
        telnet::Layer::Escape(bytes, escaped_);
        return SendRaw(escaped_, timeout_ms);
    }
    return SendRaw(bytes, timeout_ms);
}

[[gnu::hot]] bool TerminalTransport::SendRaw(std::string_view bytes, std::int64_t timeout_ms) {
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
        struct pollfd fds[3] = {{out_, POLLOUT, 0}, {signals::WakeFd(), POLLIN, 0}, {in_, POLLIN, 0}};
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
            while (::read(signals::WakeFd(), drain, sizeof drain) > 0) {
            }
        }
    }
    return true;
}

[[gnu::hot]] TransportEvents TerminalTransport::TakeEvents() {
    // The flags are only read, not cleared, while no handler raised one.
    TransportEvents events = signals::Raised() ? signals::TakeFlags() : TransportEvents{};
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
    signals::StopForReal();
}

}  // namespace appgen
