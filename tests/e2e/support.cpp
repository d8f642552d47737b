/*
 * Helpers for running commands, inspecting processes and handling files in the tests. Process
 * queries build on one another: the session scan and the liveness check both go through
 * ReadProcess, which parses text that ReadFile takes from /proc. Waits measure elapsed time on a
 * steady clock and fall back on one process-wide timeout. File helpers that fail record a test
 * failure and return, so the calling test carries on.
 */
#include "support.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

extern char** environ;

namespace e2e {
namespace fs = std::filesystem;

int TimeoutMs() {
    // Worked out on the first call and kept, so later changes to the environment have no effect.
    // Text that is not a number gives 0 from atoi and so falls back to 5000, as do zero and
    // negative values.
    static const int timeout = [] {
        const char* value = std::getenv("APPGEN_E2E_TIMEOUT_MS");
        const int ms = value ? std::atoi(value) : 0;
        return ms > 0 ? ms : 5000;
    }();
    return timeout;
}

std::string AppgenPath() { return APPGEN_BINARY; }
fs::path SourceDir() { return APPGEN_SOURCE_DIR; }

long ElapsedMs(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

bool PollUntil(const std::function<bool()>& ok, int timeout_ms, int every_ms) {
    const int limit = timeout_ms > 0 ? timeout_ms : TimeoutMs();
    const auto start = Clock::now();
    for (;;) {
        // Tested before the clock, so `ok` runs at least once and once more after the final nap; a
        // wait can therefore overrun its limit by about one nap.
        if (ok()) return true;
        if (ElapsedMs(start) > limit) return false;
        // 1500 ms becomes 1 s and 500000000 ns. An interrupted nanosleep writes the remaining time
        // back into ts, so the retry sleeps only the rest.
        struct timespec ts = {every_ms / 1000, (every_ms % 1000) * 1000000L};
        while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }
}

// ---------------------------------------------------------------- processes

CommandResult RunCommand(const std::vector<std::string>& argv) {
    CommandResult result;
    int out[2];
    // Close-on-exec keeps the child from holding extra pipe ends; the dup2 copies on 1 and 2 do
    // not inherit the flag.
    if (::pipe2(out, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        result.output = std::string("cannot run ") + argv[0] + ": " + std::strerror(spawned);
        return result;
    }
    char buffer[4096];
    // Drain the pipe before waiting: a child blocked on a full pipe would never exit. End of file
    // comes only once every write end is closed, the parent's own included.
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n > 0) {
            result.output.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string ShellQuote(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        // A single quote cannot be escaped inside single quotes, so close, add an escaped one and
        // reopen: it's becomes 'it'\''s'.
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

std::optional<ProcessInfo> ReadProcess(pid_t pid) {
    const auto stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    const std::size_t open = stat->find('(');
    // The command may itself hold spaces and parentheses, so its end is the last ')': "7 (a) b) S
    // 1 7 7" gives "a) b", state S, parent 1, session 7.
    const std::size_t close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    ProcessInfo info;
    info.command = stat->substr(open + 1, close - open - 1);
    std::istringstream rest(stat->substr(close + 1));
    long parent = 0, group = 0, session = 0;
    rest >> info.state >> parent >> group >> session;
    info.parent = static_cast<pid_t>(parent);
    info.session = static_cast<pid_t>(session);
    return info;
}

bool ProcessGone(pid_t pid) {
    const auto info = ReadProcess(pid);
    return !info || info->state == 'Z' || info->state == 'X';
}

std::vector<pid_t> LiveProcessesOfSession(pid_t session) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Skips entries that are not wholly a number, such as "self".
        if (pid <= 0 || *end != '\0') continue;
        // A process can end between the listing and this read; it then has no info and is left
        // out.
        const auto info = ReadProcess(static_cast<pid_t>(pid));
        if (info && info->session == session && info->state != 'Z' && info->state != 'X') {
            found.push_back(static_cast<pid_t>(pid));
        }
    }
    ::closedir(proc);
    return found;
}

// ---------------------------------------------------------------- files

ScratchDir::ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (tmp && *tmp ? std::string(tmp) : std::string("/tmp")) + "/appgen-e2e-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the real name afterwards. On failure
    // path_ stays empty, and the destructor removes nothing.
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a scratch directory from " << pattern << ": " << std::strerror(errno);
        return;
    }
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::optional<std::string> ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    // Copies until end of file rather than trusting a size, since /proc files report 0. An empty
    // file gives an empty string, not nullopt.
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) ADD_FAILURE() << "cannot write " << file;
}

}  // namespace e2e
