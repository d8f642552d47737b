// What every end-to-end test needs: where the program and the sources are,
// how long a wait may take, commands and processes, scratch directories and
// files.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// How long a wait for the screen or the program gives up after (a few
// seconds; APPGEN_E2E_TIMEOUT_MS overrides it on slow machines).
int TimeoutMs();

std::string AppgenPath();
std::filesystem::path SourceDir();

using Clock = std::chrono::steady_clock;
long ElapsedMs(Clock::time_point since);

// Tests `ok` every `every_ms` until it holds or `timeout_ms` (0: TimeoutMs())
// passes; its last answer.
bool PollUntil(const std::function<bool()>& ok, int timeout_ms = 0, int every_ms = 10);

// ---------------------------------------------------------------- processes

struct CommandResult {
    int status = -1;      // the exit status, or -1 when it did not exit normally
    std::string output;   // stdout and stderr together
};
// Runs argv[0] (found on PATH) with stdin from /dev/null.
CommandResult RunCommand(const std::vector<std::string>& argv);

// `text` as one single-quoted shell word.
std::string ShellQuote(std::string_view text);

// A process as /proc shows it, if it exists.
struct ProcessInfo {
    char state = '?';
    pid_t parent = 0;
    pid_t session = 0;
    std::string command;
};
std::optional<ProcessInfo> ReadProcess(pid_t pid);
// Gone: no such process, or only its exit status is left (a zombie).
bool ProcessGone(pid_t pid);
// Live (non-zombie) processes of a session.
std::vector<pid_t> LiveProcessesOfSession(pid_t session);

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / std::string(name); }

private:
    std::filesystem::path path_;
};

std::optional<std::string> ReadFile(const std::filesystem::path& file);
void WriteFile(const std::filesystem::path& file, std::string_view bytes);

}  // namespace e2e
