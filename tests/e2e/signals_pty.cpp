// The pseudo-terminal runner of the signal tests: a job-control "shell" in a
// session of its own, the program as its foreground job.
#include "signals_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "harness.h"
#include "pty_session.h"

extern char** environ;

namespace e2e {

std::int64_t MonotonicMs() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string DescribeStatus(std::optional<int> status) {
    if (!status) return "still running";
    std::ostringstream text;
    if (WIFEXITED(*status)) text << "exited with " << WEXITSTATUS(*status);
    if (WIFSIGNALED(*status)) text << "killed by signal " << WTERMSIG(*status) << " (" << strsignal(WTERMSIG(*status)) << ")";
    return text.str();
}

namespace {

// Everything the job inherits back to its defaults: no signal ignored or
// blocked (an ignored signal would stay ignored across exec).
void DefaultSignals() {
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) std::signal(sig, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The shell's part, in the child: lead a session on the terminal, start the
// job in its own group in the foreground, wait for it and end as it ended.
[[noreturn]] void RunShell(int slave, int report, const SignalsPtyOptions& options, char** argv, char** envp) {
    DefaultSignals();
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    int go[2];
    if (::pipe(go) != 0) ::_exit(120);
    const pid_t job = ::fork();
    if (job < 0) ::_exit(121);
    if (job == 0) {
        ::setpgid(0, 0);
        char byte;
        while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {
        }
        for (int fd = 0; fd <= 2; ++fd) ::dup2(slave, fd);
        if (options.close_stdin) ::close(0);
        if (options.close_stdout) ::close(1);
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(122);
        struct rlimit no_core = {0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::execve(argv[0], argv, envp);
        ::_exit(127);
    }
    ::setpgid(job, job);
    ::tcsetpgrp(slave, job);
    [[maybe_unused]] ssize_t n = ::write(report, &job, sizeof job);
    n = ::write(go[1], "g", 1);
    int status = 0;
    while (::waitpid(job, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
    const int sig = WTERMSIG(status);
    std::signal(sig, SIG_DFL);
    ::raise(sig);
    ::_exit(128 + sig);
}

}  // namespace

std::string SignalsPty::Start(const SignalsPtyOptions& options) {
    if (std::string error = appgen::testing::OpenPty(options.columns, options.rows, master_, slave_); !error.empty()) {
        return error;
    }
    ::tcgetattr(slave_, &start_modes_);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (options.fill_output) FillOutput();

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view var = *e;
        if (var.rfind("TERM=", 0) == 0 || var.rfind("COLORTERM=", 0) == 0) continue;
        env.emplace_back(var);
    }
    // 24-bit colour: the largest frames, so that a repaint is more than the
    // terminal takes at once.
    if (!options.term.empty()) env.emplace_back("TERM=" + options.term);
    env.emplace_back("COLORTERM=truecolor");
    std::vector<char*> envp;
    for (std::string& var : env) envp.push_back(var.data());
    envp.push_back(nullptr);
    // APPGEN_E2E_PROGRAM runs another build of the program instead (an older
    // one, to see these tests fail where it fails).
    const char* other = std::getenv("APPGEN_E2E_PROGRAM");
    std::vector<std::string> args{other && *other ? other : AppgenPath()};
    args.insert(args.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
    shell_ = ::fork();
    if (shell_ < 0) return std::string("fork: ") + std::strerror(errno);
    if (shell_ == 0) {
        ::close(report[0]);
        RunShell(slave_, report[1], options, argv.data(), envp.data());
    }
    ::close(report[1]);
    struct pollfd p = {report[0], POLLIN, 0};
    pid_t job = -1;
    if (::poll(&p, 1, TimeoutMs()) == 1 && ::read(report[0], &job, sizeof job) == sizeof job) program_ = job;
    ::close(report[0]);
    if (program_ <= 0) return "the shell did not start the program";
    return {};
}

SignalsPty::~SignalsPty() {
    if (shell_ > 0 && !status_) {
        if (program_ > 0) ::kill(program_, SIGKILL);
        const std::int64_t until = MonotonicMs() + 2000;
        while (!Ended() && MonotonicMs() < until) ::poll(nullptr, 0, 5);
        if (!status_) {
            ::kill(shell_, SIGKILL);
            int status = 0;
            while (::waitpid(shell_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
}

std::size_t SignalsPty::Read(std::size_t limit) {
    std::size_t total = 0;
    char buffer[65536];
    while (total < limit) {
        const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, limit - total));
        if (n > 0) {
            output_.append(buffer, static_cast<std::size_t>(n));
            total += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return total;
        }
    }
    return total;
}

bool SignalsPty::WaitUntil(const std::function<bool()>& done, int timeout_ms, bool read, std::size_t piece) {
    const std::int64_t start = MonotonicMs();
    for (;;) {
        Reap();
        if (done()) break;
        const std::int64_t left = start + timeout_ms - MonotonicMs();
        if (left <= 0) {
            last_wait_ms_ = MonotonicMs() - start;
            return false;
        }
        // Short naps: some conditions (a mode, a process state) wake nothing.
        struct pollfd p = {master_, POLLIN, 0};
        ::poll(&p, read ? 1 : 0, static_cast<int>(left < 2 ? left : 2));
        if (read) Read(piece);
    }
    last_wait_ms_ = MonotonicMs() - start;
    return true;
}

void SignalsPty::Send(const std::string& bytes) {
    [[maybe_unused]] ssize_t n = ::write(master_, bytes.data(), bytes.size());
}

std::size_t SignalsPty::FillOutput() {
    char name[128] = {};
    if (::ptsname_r(master_, name, sizeof name) != 0) return 0;
    // A description of its own: O_NONBLOCK here must not reach the program's.
    const int filler = ::open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (filler < 0) return 0;
    // Output processing takes bytes only into room it can see, while raw
    // output (the program's) also gets the kernel's spare buffers: fill
    // with it off, or the program would still find room.
    struct termios modes {};
    ::tcgetattr(slave_, &modes);
    const struct termios before = modes;
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ::tcsetattr(slave_, TCSANOW, &modes);
    // The kernel moves written bytes on towards the reader's side a little
    // later, which makes room again, and it still takes small writes into
    // buffers it keeps spare when it refuses large ones: full is when three
    // looks in a row, a moment apart, find no room for a single byte.
    const std::string block(512, 'x');
    std::size_t filled = 0;
    for (int quiet = 0, rounds = 0; quiet < 3 && rounds < 500; ++rounds) {
        bool took = false;
        for (const std::size_t size : {std::size_t{512}, std::size_t{16}, std::size_t{1}}) {
            for (ssize_t n; (n = ::write(filler, block.data(), size)) > 0; filled += static_cast<std::size_t>(n)) {
                took = true;
            }
        }
        quiet = took ? 0 : quiet + 1;
        ::poll(nullptr, 0, 2);
    }
    ::close(filler);
    ::tcsetattr(slave_, TCSANOW, &before);
    return filled;
}

void SignalsPty::Resize(int columns, int rows) {
    struct winsize size = {};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    ::ioctl(master_, TIOCSWINSZ, &size);
}

struct termios SignalsPty::Modes() const {
    struct termios modes {};
    ::tcgetattr(slave_, &modes);
    return modes;
}

void SignalsPty::SetModes(const struct termios& modes) { ::tcsetattr(slave_, TCSANOW, &modes); }

bool SignalsPty::Raw() const { return (Modes().c_lflag & (ECHO | ICANON)) == 0; }
bool SignalsPty::Cooked() const { return (Modes().c_lflag & (ECHO | ICANON)) == (ECHO | ICANON); }

int SignalsPty::Unread() const {
    int unread = 0;
    ::ioctl(master_, FIONREAD, &unread);
    return unread;
}

bool SignalsPty::TakesOutput() const {
    struct pollfd p = {slave_, POLLOUT, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT);
}

char SignalsPty::State() const {
    std::ifstream stat("/proc/" + std::to_string(program_) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    const auto paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() ? line[paren + 2] : 0;
}

void SignalsPty::Reap() {
    if (shell_ <= 0 || status_) return;
    int status = 0;
    if (::waitpid(shell_, &status, WNOHANG) == shell_) status_ = status;
}

bool SignalsPty::Ended() {
    Reap();
    return status_.has_value();
}

std::optional<int> SignalsPty::WaitForExit(int timeout_ms, bool read) {
    WaitUntil([&] { return status_.has_value(); }, timeout_ms, read);
    if (read) Read();
    return status_;
}

}  // namespace e2e
