// Running a helper program with a time limit.
#include "system/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "system/host_error.h"

namespace appgen {
namespace {

// Checked before a read is added, not after, so the last read of up to 1024 bytes may carry the
// text somewhat past this size.
constexpr std::size_t kOutputKept = 4096;
constexpr int kTickMs = 10;  // how often the child is looked at where no pidfd tells

std::int64_t NowMs() {
    // The monotonic clock keeps a deadline steady when the system's date is set during a run.
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1'000'000;
}

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    // Set to -1 so that closing again does nothing; the output end may already be closed when the
    // cleanup after the loop reaches it, and a pidfd may never have been opened.
    fd = -1;
}

ChildResult FromStatus(int status, std::string output) {
    ChildResult result;
    result.output = std::move(output);
    if (WIFEXITED(status)) {
        result.outcome = ChildResult::Outcome::kExited;
        result.exit_code = WEXITSTATUS(status);
    } else {
        result.outcome = ChildResult::Outcome::kSignalled;
        result.exit_code = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return result;
}

}  // namespace

Result<ChildResult> RunChild(const std::vector<std::string>& argv, std::string_view input,
                             const std::vector<std::string>& environment, int timeout_ms,
                             const std::function<bool()>& stop) {
    // argv[0] is used as the path further down, so an empty list has to stop here.
    if (argv.empty()) return FailureOf("", Cause::kMissing);
    // The input is a file of its own, not a pipe: what the helper has read of
    // it is where the file's offset, which it shares, stands once it ends.
    int in = static_cast<int>(::syscall(SYS_memfd_create, "input", MFD_CLOEXEC));
    if (in < 0) return LastFailure("");
    // A write may take fewer bytes than asked, so the loop goes on from what went in. The offset
    // then stands at the end and is set back to 0, or the helper would find nothing to read.
    for (std::size_t put = 0; put < input.size();) {
        const ssize_t n = ::write(in, input.data() + put, input.size() - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            Failure failed = n < 0 ? LastFailure("") : FailureOf("", Cause::kNoSpace);
            CloseFd(in);
            return failed;
        }
        put += static_cast<std::size_t>(n);
    }
    ::lseek(in, 0, SEEK_SET);
    int out[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0) {
        Failure failed = LastFailure("");
        CloseFd(in);
        return failed;
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in, 0);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    ::posix_spawnattr_init(&attr);
    // Ignored and blocked signals pass through an exec, so both are reset for the helper. Process
    // group 0 makes the helper lead a group numbered by its own pid, which is what lets kill(-pid)
    // reach the children it leaves in that group.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attr, &all);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setpgroup(&attr, 0);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> args, env;
    // The arrays hold pointers into argv and environment, which must stay unchanged until the
    // spawn returns; both arrays end in a null pointer as exec requires.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : environment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    // Taken before the spawn, so the time spent starting the helper counts against its limit.
    const std::int64_t deadline = NowMs() + timeout_ms;
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), env.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    // This process must give up its copy of the write end, or the pipe would never report end of
    // file.
    CloseFd(out[1]);
    // posix_spawn returns the error number itself and does not promise to set errno.
    if (spawned != 0) {
        CloseFd(in);
        CloseFd(out[0]);
        return FailureOf("", CauseOf(spawned));
    }

    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    // A pidfd becomes readable when the process ends, so poll can wait for the end and for output
    // together. Where the call fails it is -1, and the loop looks every kTickMs instead.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    std::string output;
    int status = 0;
    for (;;) {
        // Asked before the deadline is looked at, so a helper that has already ended is reported
        // by its own status even if the time has just run out.
        const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
        if (reaped == pid) break;
        const std::int64_t left = deadline - NowMs();
        const bool broken_off = stop && stop();
        if (left <= 0 || broken_off || (reaped < 0 && errno != EINTR)) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            // The killed helper is still waited for, so that it does not stay behind as a zombie;
            // a signal here just repeats the wait.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            CloseFd(in);
            CloseFd(out[0]);
            CloseFd(pidfd);
            ChildResult result;
            // When a stop request and the deadline fall together, the stop request gives the
            // outcome.
            result.outcome = broken_off ? ChildResult::Outcome::kBrokenOff : ChildResult::Outcome::kTimedOut;
            result.output = std::move(output);
            return result;
        }
        pollfd fds[2];
        nfds_t n = 0;
        if (pidfd >= 0) fds[n++] = {pidfd, POLLIN, 0};
        if (out[0] >= 0) fds[n++] = {out[0], POLLIN, 0};
        // A signal breaks the wait off (EINTR); one that came just before it
        // is seen within a tick.
        const bool tick = pidfd < 0 || static_cast<bool>(stop);
        // With 1500 ms left the wait is 10 ms if ticking and 1500 ms if not; with 4 ms left it is
        // 4 ms either way.
        const int wait_ms = tick ? static_cast<int>(left < kTickMs ? left : kTickMs) : static_cast<int>(left);
        if (::poll(fds, n, wait_ms) < 0 && errno != EINTR) continue;
        for (nfds_t i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            // A ready pidfd needs no handling here, as the waitpid at the top of the loop collects
            // the helper next.
            if (fds[i].fd == out[0]) {
                char buffer[1024];
                const ssize_t got = ::read(out[0], buffer, sizeof buffer);
                if (got > 0) {
                    // Output past the limit is still read and dropped; left in the pipe, it would
                    // fill it and block the helper until its time ran out.
                    if (output.size() < kOutputKept) output.append(buffer, static_cast<std::size_t>(got));
                } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                    // At end of file the descriptor is closed and so leaves the poll set;
                    // otherwise poll would return at once each time and the loop would spin.
                    CloseFd(out[0]);
                }
            }
        }
    }
    // What the helper still had to say as it ended.
    if (out[0] >= 0) {
        char buffer[1024];
        ssize_t got;
        // The pipe is non-blocking, so this ends when it is empty, even if a process started by
        // the helper still holds the write end open.
        while (output.size() < kOutputKept && (got = ::read(out[0], buffer, sizeof buffer)) > 0) {
            output.append(buffer, static_cast<std::size_t>(got));
        }
    }
    // This counts what was taken from the file, including bytes the helper read into a buffer and
    // did not use; a failed lseek counts as 0.
    const off_t read = ::lseek(in, 0, SEEK_CUR);
    CloseFd(in);
    CloseFd(out[0]);
    CloseFd(pidfd);
    ChildResult result = FromStatus(status, std::move(output));
    result.input_read = read > 0 ? static_cast<std::size_t>(read) : 0;
    return result;
}

std::vector<std::string> HelperEnvironment() {
    return {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"};
}

}  // namespace appgen
