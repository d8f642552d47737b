// The pseudo-terminal session.
#include "session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace bench {

std::int64_t Now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

Session::~Session() {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
}

bool Session::Start(const std::vector<std::string>& args, const std::string& directory) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return false;
    struct winsize size {};
    size.ws_row = appgen::kScreenRows;
    size.ws_col = appgen::kScreenColumns;
    output_.reserve(4 << 20);
    chunks_.reserve(1 << 16);
    keys_.reserve(1 << 12);

    const pid_t pid = forkpty(&master_, nullptr, nullptr, &size);
    if (pid < 0) return false;
    if (pid == 0) {
        // The child: the program's environment, the moment of exec, then exec.
        close(report[0]);
        if (chdir(directory.c_str()) != 0) _exit(126);
        setenv("TERM", "xterm-256color", 1);
        unsetenv("COLORTERM");
        unsetenv("LINES");
        unsetenv("COLUMNS");
        setenv("LC_ALL", "C.UTF-8", 1);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const std::int64_t t = Now();
        if (write(report[1], &t, sizeof t) != sizeof t) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    pid_ = pid;
    close(report[1]);
    std::int64_t t = 0;
    ssize_t n;
    do {
        n = read(report[0], &t, sizeof t);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n != sizeof t) return false;
    exec_time_ = t;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    return true;
}

void Session::Send(std::string_view bytes, const std::string& label) {
    keys_.push_back(KeyEvent{Now(), output_.size(), std::string(bytes), label});
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            struct pollfd p = {master_, POLLOUT, 0};
            poll(&p, 1, 10);
        } else {
            break;
        }
    }
}

bool Session::ReadOnce(std::int64_t wait) {
    if (closed_) return false;
    const bool other = companion_ && !companion_->closed_;
    struct pollfd p[2] = {{master_, POLLIN, 0}, {other ? companion_->master_ : -1, POLLIN, 0}};
    struct timespec ts = {static_cast<time_t>(wait / 1000000000),
                          static_cast<long>(wait % 1000000000)};
    const int ready = ppoll(p, other ? 2 : 1, &ts, nullptr);
    if (ready <= 0) return true;
    if (other && p[1].revents) companion_->ReadAvailable();
    if (!p[0].revents) return true;
    return ReadAvailable();
}

bool Session::ReadAvailable() {
    if (closed_) return false;
    char buffer[65536];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    const std::int64_t t = Now();
    if (n > 0) {
        chunks_.push_back(Chunk{t, output_.size(), static_cast<std::size_t>(n)});
        output_.append(buffer, static_cast<std::size_t>(n));
        live_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        last_arrival_ = t;
        return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    closed_ = true;  // EIO: the program has closed its side
    return false;
}

bool Session::PumpUntil(const std::function<bool()>& done, std::int64_t timeout) {
    const std::int64_t deadline = Now() + timeout;
    if (done()) return true;
    for (;;) {
        const std::int64_t now = Now();
        if (now >= deadline) return false;
        const std::size_t before = output_.size();
        if (!ReadOnce(deadline - now)) return done();
        if (output_.size() != before && done()) return true;
    }
}

void Session::PumpFor(std::int64_t duration) {
    const std::int64_t deadline = Now() + duration;
    for (;;) {
        const std::int64_t now = Now();
        if (now >= deadline || !ReadOnce(deadline - now)) return;
    }
}

bool Session::Settle(std::int64_t quiet, std::int64_t timeout) {
    const std::int64_t deadline = Now() + timeout;
    std::int64_t last = Now();
    for (;;) {
        const std::int64_t now = Now();
        if (now - last >= quiet) return true;
        if (now >= deadline) return false;
        const std::size_t before = output_.size();
        const std::int64_t wait = std::min(deadline - now, quiet - (now - last));
        if (!ReadOnce(wait)) return true;
        if (output_.size() != before) last = Now();
    }
}

bool Session::Finish(std::int64_t timeout) {
    const std::int64_t deadline = Now() + timeout;
    while (!closed_ && Now() < deadline) ReadOnce(deadline - Now());
    if (pid_ <= 0 || reaped_) return closed_;
    for (;;) {
        const pid_t r = wait4(pid_, &status_, WNOHANG, &usage_);
        if (r == pid_) {
            reaped_ = true;
            return true;
        }
        if (Now() >= deadline) return false;
        struct timespec ts = {0, 1000000};
        nanosleep(&ts, nullptr);
    }
}

std::int64_t Session::CpuTime() const {
    clockid_t clock;
    struct timespec ts;
    if (clock_getcpuclockid(pid_, &clock) == 0 && clock_gettime(clock, &ts) == 0) {
        return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
    // The clock ticks of /proc/<pid>/stat: fields 14 and 15 after the name.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid_));
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close_paren = text.rfind(')');
    if (close_paren == std::string::npos) return -1;
    unsigned long long utime = 0, stime = 0;
    if (std::sscanf(text.c_str() + close_paren + 2,
                    "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) {
        return -1;
    }
    return static_cast<std::int64_t>((utime + stime) * (1000000000 / sysconf(_SC_CLK_TCK)));
}

long Session::ContextSwitches() const {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid_));
    std::ifstream in(path);
    std::string line;
    long total = 0;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon != std::string::npos && line.find("ctxt_switches") != std::string::npos) {
            total += std::strtol(line.c_str() + colon + 1, nullptr, 10);
        }
    }
    return total;
}

long Session::PeakResidentKb() const {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid_));
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

}  // namespace bench
