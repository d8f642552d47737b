// What the engine load tests share: processes started and stopped by the
// test, free loopback ports, the `apply` account, the deploy files read and
// pointed at the test's own program and spool, and many applicants driven at
// once, each a real client (ssh, telnet) on a pseudo-terminal of its own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../support/black_box.h"

namespace load {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string AppgenBinary();
fs::path SourceDir();

// Whether `appgen --help` names `flag` (the program grows options over time).
bool AppgenHas(std::string_view flag);

// ---------------------------------------------------------------- processes

struct SpawnOptions {
    std::optional<uid_t> uid;           // drop to this user (and `gid`) first
    std::optional<gid_t> gid;
    std::string log_file;               // stdout and stderr, appended; else /dev/null
    std::vector<std::string> env;       // NAME=VALUE added to the environment
    std::string cwd;
    bool pty = false;                   // run on a new 80x25 pseudo-terminal
    bool no_new_privileges = false;     // as a unit's NoNewPrivileges=yes: set-ID bits do nothing
    // As a unit's ProtectSystem=strict with ReadWritePaths=: in a mount
    // namespace of its own, every file system read-only but /dev, /proc, /sys
    // and these paths. Takes root.
    std::optional<std::vector<std::string>> writable_only;
};

struct Process {
    pid_t pid = -1;
    int master = -1;  // the pty's master side, when `pty`
};

// Starts argv (argv[0] an absolute path) in a process group of its own (or
// a session, with `pty`).
Process Spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});
// SIGTERM to the process group, then SIGKILL after `grace_ms`; reaps it.
void Stop(pid_t pid, int grace_ms = 2000);
// Reaps `pid` if it has ended; its wait status.
std::optional<int> Reap(pid_t pid);

// Live processes whose executable is `exe`.
std::vector<pid_t> ProcessesOf(const fs::path& exe);
// Waits until no process of `exe` is left; false after `timeout_ms`.
bool WaitNoneLeft(const fs::path& exe, int timeout_ms);
void KillAll(const fs::path& exe);

// ---------------------------------------------------------------- network

// A TCP port on 127.0.0.1 that nothing listens on now.
int FreePort();
// Waits until 127.0.0.1:port accepts a connection.
bool WaitListening(int port, int timeout_ms);

// ---------------------------------------------------------------- files and users

// A directory under the system's temporary folder, removed with everything in
// it on destruction; readable by every user (the engines run as `apply`).
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(std::string_view name) const { return path_ / std::string(name); }

private:
    fs::path path_;
};

std::optional<std::string> ReadFile(const fs::path& file);
void WriteFile(const fs::path& file, std::string_view bytes, mode_t mode = 0644);

struct Account {
    uid_t uid;
    gid_t gid;
    std::string name;
};
// The `apply` account the engines run appgen as. Made as the deploy recipe
// makes it (locked password, kApplyShell for a shell) when it is missing and
// the test runs as root, and removed again at the end of the test program;
// nothing when not root.
inline constexpr std::string_view kApplyShell = "/usr/local/lib/appgen/appgen-shell";
std::optional<Account> ApplyAccount();

// The test's own installation of appgen: a copy of the built program and its
// spool, both usable by `account`.
inline constexpr std::string_view kOptionsFile = "/etc/appgen/options";
struct Install {
    TempDir dir;
    fs::path appgen;   // dir/bin/appgen
    fs::path spool;    // dir/spool
    fs::path options;  // dir/etc/options: the sysop's options, deploy/account/options pointed at these
    fs::path places;   // dir/ssh-places: the SSH sessions' places, the account's
    fs::path shell;    // dir/bin/appgen-shell: the account's shell, pointed at these
    int idle_timeout = 0;  // what the deploy files' --idle-timeout becomes
    explicit Install(const std::optional<Account>& account, int idle_timeout_seconds = 300);
    // One more line of the options file (`--name VALUE`), as a sysop adds it.
    void AddOption(std::string_view line) const;
    // A deploy file's text with the installed paths, the spool and the idle
    // timeout of this installation. When the program has no --spool yet, the
    // option is left out and `spool_cwd` is set: the program is started in
    // the spool instead. Likewise --idle-timeout is left out when unknown.
    std::string Adapt(std::string text) const;
    bool spool_cwd = false;
};

// The deploy file `relative` (to deploy/), read.
std::string DeployFile(std::string_view relative);
// The words of a command line, with double quotes grouping and %% read as %.
std::vector<std::string> SplitCommand(std::string_view line);
// The value of the first `key=` line of a unit file.
std::string UnitValue(std::string_view unit, std::string_view key);

// ---------------------------------------------------------------- applicants

// The kinds of application, their menu item and what the file holds.
using Kind = appgen::testing::BlackBoxKind;
inline constexpr const Kind (&kKinds)[4] = appgen::testing::kBlackBoxKinds;

// A tolerant screen: printable text, cursor moves and erases; every other
// sequence is skipped. Enough to find prompts in what a client shows.
class Screen {
public:
    Screen();
    void Feed(std::string_view bytes);
    bool Contains(std::string_view utf8) const;
    std::string Row(int row) const;  // UTF-8, from 1
    std::string Dump() const;

private:
    void Put(char32_t c);
    void Csi(std::string_view params, char final);
    std::vector<char32_t> cells_;
    int row_ = 0, column_ = 0;  // from 0
    enum class State { kText, kEsc, kCsi, kOsc, kOther } state_ = State::kText;
    std::string params_;
    std::string utf8_;
    int utf8_left_ = 0;
    char32_t last_ = U' ';  // the character REP repeats
};

struct Applicant {
    int index = 0;
    const Kind* kind = nullptr;
    std::string name;                  // the file name typed
    std::vector<std::string> answers;  // one per field, unique to this applicant
    std::string source;                // the address it connects from
    // Names to type, one after the other, when the spool says a name is taken.
    std::vector<std::string> second_names;
    std::size_t second_chances = 0;
    std::string ExpectedFile() const;
    std::string FileName() const { return name + kind->extension; }

    // Run state.
    enum class Step { kTitle, kMenu, kKick, kName, kHeld, kDone, kQuit, kEnded } step = Step::kTitle;
    Process client;
    Screen screen;
    Clock::time_point last_key{};
    Clock::time_point ended_at{};
    std::string failure;
};

// 200 applicants of all four kinds, each with answers and a name of its own;
// `prefix` (one letter) starts every name. They connect from 127.0.1.1 to
// 127.0.1.`sources`.
std::vector<Applicant> MakeApplicants(int count, char prefix, int sources, const Kind* only = nullptr);

// How far every applicant gets.
enum class Goal {
    kApply,       // title, menu, form, name, menu again, Quit
    kApplyTogether,  // the same, every Enter after the name held until all have typed it
    kIdle,        // the title, then nothing
    kMidForm,     // the title, the menu, half of the answers
};

// Starts a client per applicant with `command(applicant)` (`stagger_ms`
// apart) and drives them all to `goal`, for at most `timeout_ms`. With
// kApply, each ends by itself; with the others, `Drive` returns once every
// applicant reached the point (the clients still run).
void Drive(std::vector<Applicant>& applicants, Goal goal,
           const std::function<std::vector<std::string>(const Applicant&)>& command, int stagger_ms,
           int timeout_ms);
// Reads the clients until they end by themselves, for at most `timeout_ms`.
void AwaitEnd(std::vector<Applicant>& applicants, int timeout_ms);
void KillClients(std::vector<Applicant>& applicants);

// ---------------------------------------------------------------- the spool

struct LogLine {
    std::map<std::string, std::string> fields;  // by the header's names
};
// applications.log: the header's names and each line by them.
std::vector<LogLine> ReadLog(const fs::path& spool, std::vector<std::string>* header = nullptr);

// Every applicant's file is there exactly once, with its bytes; nothing else
// is in the spool but tmp/ (empty) and the log; the log has one line per file
// with the applicant's name, kind and source. Returns what is wrong, or "".
std::string CheckSpool(const Install& install, const std::vector<Applicant>& applicants, bool sources_known);

}  // namespace load

namespace load {

// ---------------------------------------------------------------- figures

// What a process tree uses: its processes, their proportional set size and
// the CPU time they have had.
struct TreeUsage {
    int processes = 0;
    double pss_kib = 0;
    double cpu_seconds = 0;
    int appgen = 0;           // how many of them run `appgen_exe`
    double appgen_pss_kib = 0;
};
// `root` and everything below it.
TreeUsage Usage(pid_t root, const fs::path& appgen_exe);

}  // namespace load
