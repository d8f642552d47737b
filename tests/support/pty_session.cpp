#include "pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace appgen::testing {
namespace {

constexpr unsigned char kEsc = 0x1b;
// The most key bytes one write hands the terminal.
constexpr std::size_t kWriteChunk = 1024;
// The terminal's input buffer: keys are written only while it has room for a
// whole chunk, so that a write is never cut short in the middle of a key.
constexpr int kTerminalInput = 4096;
// How long a wait sleeps at most while keys are still queued.
constexpr std::int64_t kRetryNs = 5 * kNsPerMs;

bool Final(unsigned char b) { return b >= 0x40 && b <= 0x7E; }
bool ParameterOrIntermediate(unsigned char b) { return b >= 0x20 && b <= 0x3F; }

unsigned char At(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

}  // namespace

std::int64_t NowNs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::size_t KeyUnitEnd(std::string_view keys, std::size_t at) {
    const std::size_t size = keys.size();
    const unsigned char b = At(keys, at);
    if (b == kEsc) {
        if (at + 1 >= size || At(keys, at + 1) == kEsc) return at + 1;
        const unsigned char second = At(keys, at + 1);
        if (second == '[' && at + 2 < size && At(keys, at + 2) == '[') {
            // The Linux console's function keys: ESC [ [ and one letter.
            return at + 3 < size && At(keys, at + 3) != kEsc ? at + 4 : at + 3;
        }
        if (second == '[') {
            std::size_t j = at + 2;
            while (j < size && ParameterOrIntermediate(At(keys, j))) ++j;
            return j < size && Final(At(keys, j)) ? j + 1 : j;
        }
        if (second == 'O') return at + 2 < size && At(keys, at + 2) != kEsc ? at + 3 : at + 2;
        return at + 2;
    }
    if (b >= 0xC2 && b <= 0xF4) {
        const std::size_t continuations = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
        std::size_t j = at + 1;
        while (j < size && j <= at + continuations && (At(keys, j) & 0xC0) == 0x80) ++j;
        return j;
    }
    return at + 1;
}

std::size_t KeyPrefix(std::string_view keys, std::size_t limit) {
    std::size_t end = 0;
    while (end < keys.size()) {
        const std::size_t next = KeyUnitEnd(keys, end);
        if (next > limit && end > 0) break;
        end = next;
        if (end >= limit) break;
    }
    return end;
}

PtySession::~PtySession() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::wait4(pid_, &status, 0, &usage_) < 0 && errno == EINTR) {
        }
    }
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    if (pidfd_ >= 0) ::close(pidfd_);
}

std::string OpenPty(int columns, int rows, int& master, int& slave) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
        return std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
    }
    slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct winsize size = {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    if (slave < 0 || ::ioctl(slave, TIOCSWINSZ, &size) != 0) {
        return std::string("cannot open or size ") + name + ": " + std::strerror(errno);
    }
    return {};
}

std::string PtySession::Start(const PtyOptions& options) {
    if (options.argv.empty()) return "no program to start";
    if (std::string error = OpenPty(options.columns, options.rows, master_, slave_); !error.empty()) return error;

    // Everything the child needs is made before the fork: after it, only
    // calls that are safe in a child of a threaded process.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view var = *e;
        const std::string_view var_name = var.substr(0, var.find('='));
        auto named = [&](std::string_view entry) {
            return entry == var_name || entry.substr(0, entry.find('=')) == var_name;
        };
        if (std::any_of(options.unset.begin(), options.unset.end(), named) ||
            std::any_of(options.set.begin(), options.set.end(), named)) {
            continue;
        }
        env.emplace_back(var);
    }
    env.insert(env.end(), options.set.begin(), options.set.end());
    std::vector<char*> envp;
    for (std::string& var : env) envp.push_back(var.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = options.argv;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string cwd = options.cwd;

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return std::string("fork: ") + std::strerror(errno);
    }
    if (pid == 0) {
        // The program leads a session of its own with this terminal as its
        // controlling terminal, as a shell would start it.
        ::setsid();
        ::ioctl(slave_, TIOCSCTTY, 0);
        for (int fd = 0; fd <= 2; ++fd) ::dup2(slave_, fd);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        const std::int64_t t = NowNs();
        if (::write(report[1], &t, sizeof t) != sizeof t) ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    pid_ = pid;
    ::close(report[1]);
    std::int64_t t = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &t, sizeof t);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n != sizeof t) return "the program could not be started in " + (cwd.empty() ? "." : cwd);
    exec_time_ = t;
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (!options.hold_terminal) {
        ::close(slave_);
        slave_ = -1;
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    return {};
}

void PtySession::Send(std::string_view keys) {
    pending_.append(keys);
    WritePending();
}

void PtySession::WritePending() {
    while (master_ >= 0 && !pending_.empty()) {
        if (slave_ >= 0) {
            // A poll of the terminal's side first moves the bytes still on their
            // way into its input buffer, where FIONREAD counts them.
            struct pollfd p = {slave_, POLLIN, 0};
            ::poll(&p, 1, 0);
            int unread = 0;
            if (::ioctl(slave_, FIONREAD, &unread) == 0 && unread + static_cast<int>(kWriteChunk) > kTerminalInput) {
                return;  // the program is behind: the rest waits for room
            }
        }
        const std::size_t length = KeyPrefix(pending_, kWriteChunk);
        const ssize_t n = ::write(master_, pending_.data(), length);
        if (n > 0) {
            pending_.erase(0, static_cast<std::size_t>(n));
            if (static_cast<std::size_t>(n) < length) {
                // The kernel took part of a write: the end may fall inside a key.
                ++partial_writes_;
                return;
            }
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n < 0 && errno != EAGAIN) pending_.clear();  // the terminal is gone
            return;
        }
    }
}

bool PtySession::InputConsumed() {
    WritePending();
    if (!pending_.empty() || slave_ < 0) return false;
    // A poll of the terminal's side first moves what is still on its way
    // into the input buffer, so that nothing in flight counts as read.
    struct pollfd p = {slave_, POLLIN, 0};
    if (::poll(&p, 1, 0) != 0) return false;
    int unread = 0;
    return ::ioctl(slave_, FIONREAD, &unread) == 0 && unread == 0;
}

void PtySession::LimitReads(double bytes_per_second) {
    read_rate_ = bytes_per_second > 0 ? bytes_per_second : 0;
    read_budget_ = 0;
    budget_at_ = NowNs();
}

// What the link has carried since the last look, up to a twentieth of a
// second's worth at once.
void PtySession::RefillReads() {
    const std::int64_t now = NowNs();
    const double burst = std::max(1.0, read_rate_ / 20);
    read_budget_ = std::min(burst, read_budget_ + read_rate_ * static_cast<double>(now - budget_at_) / 1e9);
    budget_at_ = now;
}

bool PtySession::ReadOnce() {
    if (master_ < 0 || closed_) return false;
    char buffer[65536];
    std::size_t room = sizeof buffer;
    if (read_rate_ > 0) {
        RefillReads();
        room = std::min(room, static_cast<std::size_t>(read_budget_));
        if (room == 0) return true;
    }
    const ssize_t n = ::read(master_, buffer, room);
    const std::int64_t t = NowNs();
    if (n > 0 && read_rate_ > 0) read_budget_ -= static_cast<double>(n);
    if (n > 0) {
        output_.append(buffer, static_cast<std::size_t>(n));
        last_arrival_ = t;
        if (observer_) observer_(std::string_view(buffer, static_cast<std::size_t>(n)), t);
        return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    closed_ = true;  // EIO: the program's side is closed
    return false;
}

void PtySession::Drain() {
    while (master_ >= 0 && !closed_) {
        const std::size_t before = output_.size();
        if (!ReadOnce() || output_.size() == before) break;
    }
}

bool PtySession::Pump(std::int64_t wait_ns) {
    Reap();
    WritePending();
    const bool open = master_ >= 0 && !closed_;
    const bool other = companion_ && companion_->master_ >= 0 && !companion_->closed_;
    struct pollfd p[3] = {{open ? master_ : -1, 0, 0},
                          {!status_ ? pidfd_ : -1, POLLIN, 0},
                          {other ? companion_->master_ : -1, POLLIN, 0}};
    // Over a slow link, output is not read until the link could carry a byte.
    bool link_busy = false;
    if (read_rate_ > 0) {
        RefillReads();
        if (read_budget_ < 1) {
            link_busy = true;
            wait_ns = std::min(wait_ns, static_cast<std::int64_t>((1 - read_budget_) / read_rate_ * 1e9) + 1);
        }
    }
    if (open) p[0].events = static_cast<short>((link_busy ? 0 : POLLIN) | (pending_.empty() ? 0 : POLLOUT));
    if (!pending_.empty() || (p[1].fd < 0 && !status_ && !open)) wait_ns = std::min(wait_ns, kRetryNs);
    wait_ns = std::max<std::int64_t>(wait_ns, 0);
    struct timespec ts = {static_cast<time_t>(wait_ns / 1000000000), static_cast<long>(wait_ns % 1000000000)};
    const int ready = ::ppoll(p, 3, &ts, nullptr);
    if (ready > 0) {
        if (p[2].revents) companion_->ReadOnce();
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) ReadOnce();
        if (p[0].revents & POLLOUT) WritePending();
        if (p[1].revents) Reap();
    }
    return master_ >= 0 && !closed_;
}

bool PtySession::WaitUntil(const std::function<bool()>& done, std::int64_t timeout_ns) {
    const std::int64_t deadline = NowNs() + timeout_ns;
    for (;;) {
        if (done()) return true;
        const std::int64_t now = NowNs();
        if (now >= deadline) return false;
        if (!Pump(deadline - now) && Ended()) {
            Drain();
            return done();
        }
        if (Ended() && master_ >= 0 && !closed_) {
            // The program is gone: what it wrote is all there will be.
            Drain();
            return done();
        }
    }
}

void PtySession::PumpFor(std::int64_t duration_ns) {
    const std::int64_t deadline = NowNs() + duration_ns;
    for (;;) {
        const std::int64_t now = NowNs();
        if (now >= deadline || !Pump(deadline - now)) return;
    }
}

bool PtySession::Settle(std::int64_t quiet_ns, std::int64_t timeout_ns) {
    const std::int64_t deadline = NowNs() + timeout_ns;
    std::int64_t last = NowNs();
    for (;;) {
        const std::int64_t now = NowNs();
        if (now - last >= quiet_ns) return true;
        if (now >= deadline) return false;
        const std::size_t before = output_.size();
        if (!Pump(std::min(deadline - now, quiet_ns - (now - last)))) return true;
        if (output_.size() != before) last = NowNs();
    }
}

void PtySession::HangUp() {
    Drain();
    if (master_ >= 0) ::close(master_);
    master_ = -1;
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
    pending_.clear();
}

void PtySession::Reap() {
    if (pid_ <= 0 || status_) return;
    int status = 0;
    if (::wait4(pid_, &status, WNOHANG, &usage_) == pid_) status_ = status;
}

bool PtySession::Ended() {
    Reap();
    return status_.has_value();
}

std::optional<int> PtySession::WaitForExit(std::int64_t timeout_ns) {
    const std::int64_t deadline = NowNs() + timeout_ns;
    for (std::int64_t now = NowNs(); !Ended() && now < deadline; now = NowNs()) Pump(deadline - now);
    if (!status_) return std::nullopt;
    Drain();
    return status_;
}

}  // namespace appgen::testing
