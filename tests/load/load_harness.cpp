/*
 * Sets up a private appgen install, runs engines and simulated terminal clients against it, and
 * checks what lands in the spool. Spawn starts each process, with a pseudo-terminal for clients.
 * Drive is the central loop: Pump reads each terminal into its applicant's Screen, and Advance
 * looks there for a cue and sends the next keys. The clients' pid and master descriptor carry
 * their state between these functions, and a value below zero means that part is gone. Afterwards
 * CheckSpool compares files and log with what was typed, while Usage adds up a process tree's
 * memory and CPU time.
 */
#include "load_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/statvfs.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace load {

std::string AppgenBinary() { return APPGEN_BINARY; }
fs::path SourceDir() { return APPGEN_SOURCE_DIR; }

namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int MsSince(Clock::time_point start) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Runs a command to its end; its output (stdout and stderr) and wait status.
std::pair<int, std::string> Capture(const std::vector<std::string>& argv) {
    int pipe_fds[2];
    // Both ends close on exec, so no unrelated child keeps the write end open; the copies that
    // dup2 makes on 1 and 2 lose that flag and reach the command.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {-1, ""};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], 1);
        ::dup2(pipe_fds[1], 2);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    // Reads to the end of the pipe before waiting. A command with more output than the pipe holds
    // would block on its write and never exit if the wait came first.
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = -1;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return {status, out};
}

}  // namespace

// Runs the binary with --help once per flag and remembers the answer, so later calls start no
// process. The exit status is ignored, as only the text counts. The std::less<> comparator lets a
// string_view be looked up without building a string.
bool AppgenHas(std::string_view flag) {
    static std::map<std::string, bool, std::less<>> known;
    auto it = known.find(flag);
    if (it != known.end()) return it->second;
    const auto [status, out] = Capture({AppgenBinary(), "--help"});
    (void)status;
    // APPGEN_LOAD_ASSUME names options to take as there before --help tells of them.
    const char* assume = std::getenv("APPGEN_LOAD_ASSUME");
    // A plain substring match, both in the help text and in the environment variable, which may
    // therefore name several options in one string.
    const bool has = out.find(flag) != std::string::npos ||
                     (assume != nullptr && std::string_view(assume).find(flag) != std::string_view::npos);
    known.emplace(std::string(flag), has);
    return has;
}

// ---------------------------------------------------------------- processes

namespace {

// The mount points that ProtectSystem=strict makes read-only: all but the
// API file systems and those at or below a writable path.
std::vector<std::string> MountsToProtect(const std::vector<std::string>& writable) {
    std::vector<std::string> mounts;
    // Spawn calls this before it forks, so the list describes the parent's mounts. A mountinfo
    // that cannot be read gives an empty list.
    std::istringstream lines(ReadFile("/proc/self/mountinfo").value_or(""));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        // The fifth field is the mount point: in "36 25 8:1 / /home rw" the point is "/home".
        fields >> id >> parent >> device >> root >> point;
        if (point.find('\\') != std::string::npos) continue;  // an escaped name: none of ours
        // The character after the prefix must be a slash, so "/dev/pts" is under "/dev" but
        // "/devices" is not.
        auto under = [&](std::string_view top) {
            return point == top || (point.starts_with(top) && point[top.size()] == '/');
        };
        if (under("/dev") || under("/proc") || under("/sys")) continue;
        if (std::any_of(writable.begin(), writable.end(), [&](const std::string& w) { return under(w); })) continue;
        mounts.push_back(point);
    }
    return mounts;
}

// In the child: the mounts of `protect` read-only, `writable` bound onto
// themselves first so they stay writable. False when any step fails.
bool ProtectSystem(const std::vector<std::string>& writable, const std::vector<std::string>& protect) {
    // The new mount namespace starts with the parent's propagation settings. Making everything
    // private keeps the mounts below from showing up in the rest of the system.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    // Binding a path onto itself gives it a mount of its own with its own flags, so the read-only
    // remount of the mount it lies in no longer covers it. This must come before the second loop.
    for (const std::string& path : writable) {
        if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) return false;
    }
    for (const std::string& point : protect) {
        struct statvfs fs_flags {};
        // A mount point that cannot be reached is skipped and does not fail the start.
        if (::statvfs(point.c_str(), &fs_flags) != 0) continue;
        // A bind remount sets the whole group of per-mount flags, so those already in force are
        // read first and passed again; otherwise nosuid, nodev or noexec would be dropped along
        // with the change to read-only.
        unsigned long flags = MS_BIND | MS_REMOUNT | MS_RDONLY;
        if (fs_flags.f_flag & ST_NOSUID) flags |= MS_NOSUID;
        if (fs_flags.f_flag & ST_NODEV) flags |= MS_NODEV;
        if (fs_flags.f_flag & ST_NOEXEC) flags |= MS_NOEXEC;
        if (::mount(nullptr, point.c_str(), nullptr, flags, nullptr) != 0) return false;
    }
    return true;
}

}  // namespace

// Starts argv without waiting for it. The child always leads its own process group, which Stop
// relies on to signal it with its descendants. Setup errors in the child show only as its exit
// status: 125 for the mounts, 126 for directory, user or privileges, 127 for the exec.
Process Spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
    Process process;
    const std::vector<std::string> protect =
        options.writable_only ? MountsToProtect(*options.writable_only) : std::vector<std::string>{};
    int slave = -1;
    if (options.pty) {
        winsize size{};
        // The same 25 by 80 that Screen models. With any other size the client would draw for a
        // terminal that Screen does not reproduce.
        size.ws_row = 25;
        size.ws_col = 80;
        // Both ends are set to close on exec, so clients started later do not hold this terminal
        // open and hide its end from Pump. The master is made non-blocking because Pump reads
        // until EAGAIN.
        if (::openpty(&process.master, &slave, nullptr, nullptr, &size) != 0) return process;
        ::fcntl(process.master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        ::fcntl(process.master, F_SETFL, ::fcntl(process.master, F_GETFL) | O_NONBLOCK);
    }
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
    for (const auto& add : options.env) {
        // The name keeps its '=', so setting "TERM=x" removes "TERM=..." but leaves "TERMINFO=..."
        // alone. Each entry must hold an '=': without one the prefix is empty and matches every
        // variable.
        const std::string name = add.substr(0, add.find('=') + 1);
        std::erase_if(env_strings, [&](const std::string& e) { return e.starts_with(name); });
        env_strings.push_back(add);
    }
    // Pointers are taken only now that env_strings has its final size, as growing the vector would
    // move the strings. execve needs the null at the end of both arrays.
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    process.pid = ::fork();
    if (process.pid == 0) {
        // Default signal handling for the engines, whatever the test runner set.
        for (int s : {SIGPIPE, SIGHUP, SIGINT, SIGTERM, SIGCHLD}) ::signal(s, SIG_DFL);
        sigset_t none;
        // The signal mask survives an exec, so a signal blocked in the test runner would stay
        // blocked in the child.
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // With a terminal, setsid comes first, because only a session leader without a controlling
        // terminal can take the slave as its own. It also makes the child a group leader, as
        // setpgid does in the other branch.
        if (options.pty) {
            ::setsid();
            ::ioctl(slave, TIOCSCTTY, 0);
            ::dup2(slave, 0);
            ::dup2(slave, 1);
            ::dup2(slave, 2);
        } else {
            ::setpgid(0, 0);
            const int null = ::open("/dev/null", O_RDWR);
            // Opened before the mounts change and the user is switched, so the log may lie where
            // the child itself could not write. Appending keeps the output of earlier runs in the
            // same file.
            const int log = options.log_file.empty()
                                ? null
                                : ::open(options.log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(null, 0);
            ::dup2(log, 1);
            ::dup2(log, 2);
        }
        // The order matters from here on. Mounting needs privileges, so it precedes the change of
        // user. The working directory is entered after the binds, so that it resolves to the
        // writable mount and not to the read-only one beneath it.
        if (options.writable_only && !ProtectSystem(*options.writable_only, protect)) ::_exit(125);
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
        // Groups go first and the user last, since after setuid the process may no longer change
        // its groups. Without a gid the uid's number is used for the group too.
        if (options.uid) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(options.gid.value_or(*options.uid)) != 0 ||
                ::setuid(*options.uid) != 0) {
                ::_exit(126);
            }
        }
        // From this point an exec cannot gain privileges, for instance through a set-user-ID
        // program.
        if (options.no_new_privileges && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ::_exit(126);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    // The parent must give up its slave end, or the master would never report that the client has
    // closed the terminal.
    if (slave >= 0) ::close(slave);
    // After a failed fork the caller sees a negative pid and no open descriptor, so there is
    // nothing to clean up.
    if (process.pid < 0 && process.master >= 0) {
        ::close(process.master);
        process.master = -1;
    }
    return process;
}

// Never blocks. Gives the wait status of an ended child, -1 when there is no such child left to
// wait for, and nothing while it still runs. Callers that only ask whether it ended test for a
// value, so exit status 0 counts as ended.
std::optional<int> Reap(pid_t pid) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno == ECHILD) return -1;
    return std::nullopt;
}

// Asks with SIGTERM, polls every 20 ms for up to grace_ms, then kills. Both the group and the
// process are signalled, so the process is reached even when it has not formed its group yet. On
// return the child has been waited for and its pid must not be used again.
void Stop(pid_t pid, int grace_ms) {
    // A pid of 0 or -1 would turn the calls below into signals to the caller's own group or to
    // every process it may signal.
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    ::kill(pid, SIGTERM);
    const auto start = Clock::now();
    while (MsSince(start) < grace_ms) {
        if (Reap(pid)) return;
        SleepMs(20);
    }
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

// Scans /proc for processes whose executable link equals exe, so exe must be the full path with
// symlinks resolved, as the kernel reports it.
std::vector<pid_t> ProcessesOf(const fs::path& exe) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        // The link cannot be read for kernel threads, for processes that just ended, or without
        // permission; all of these are passed over.
        const fs::path target = fs::read_symlink(entry.path() / "exe", ec);
        if (ec || target != exe) continue;
        // Not a zombie.
        const auto stat = ReadFile(entry.path() / "stat");
        if (!stat) continue;
        // The command name in parentheses may itself hold spaces and parentheses, so the state
        // letter is found from the last one: in "42 (a) b) Z 1" it stands two characters after it.
        const auto close = stat->rfind(')');
        if (close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z') continue;
        found.push_back(std::stoi(name));
    }
    return found;
}

// Looks at least once, even with a timeout of zero, and then every 50 ms. False means some process
// of exe was still there when the time ran out.
bool WaitNoneLeft(const fs::path& exe, int timeout_ms) {
    const auto start = Clock::now();
    while (!ProcessesOf(exe).empty()) {
        if (MsSince(start) > timeout_ms) return false;
        SleepMs(50);
    }
    return true;
}

// These need not be children of the test, so their end is seen by scanning /proc and not by
// waitpid. Gives up silently after two seconds.
void KillAll(const fs::path& exe) {
    for (pid_t pid : ProcessesOf(exe)) ::kill(pid, SIGKILL);
    WaitNoneLeft(exe, 2000);
}

// ---------------------------------------------------------------- network

int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick an unused port, which getsockname then reads back. The socket is
    // closed before returning so that a server can bind the number. The result is 0 when either
    // call fails.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// Tries to connect over loopback every 50 ms. Each success is a real connection that is closed at
// once, so the server sees one visitor that says nothing.
bool WaitListening(int port, int timeout_ms) {
    const auto start = Clock::now();
    while (MsSince(start) < timeout_ms) {
        // A new socket for each try, as the state of one whose connect has failed is unspecified.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (ok) return true;
        SleepMs(50);
    }
    return false;
}

// ---------------------------------------------------------------- files and users

TempDir::TempDir() {
    // mkdtemp writes the final name over the X characters, so it needs a buffer of its own that
    // can be changed.
    std::string pattern = (fs::temp_directory_path() / "appgen-load-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    // mkdtemp makes the directory with mode 0700. Other accounts, such as the one the engines run
    // as, must be able to enter it.
    fs::permissions(path_, fs::perms(0755));
}

TempDir::~TempDir() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// Nothing when the file cannot be opened, and an empty string when it is empty. Reading to the end
// of the stream, without asking for a size first, also suits /proc, whose files report a size of
// 0.
std::optional<std::string> ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& file, std::string_view bytes, mode_t mode) {
    {
        // The inner block closes the stream, so all bytes are written before the mode changes. The
        // chmod sets the exact mode whatever the umask was, and also on a file that already
        // existed.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ::chmod(file.c_str(), mode);
}

namespace {

// Removes the account at the end of the test program when the test made it.
struct MadeAccount {
    // Set only after a successful useradd, so an account that was there before the tests is left
    // in place.
    bool made = false;
    ~MadeAccount() {
        if (made) Capture({"userdel", "apply"});
    }
};
MadeAccount made_account;

}  // namespace

// Nothing unless the test runs as root, as making the account and starting processes under it both
// need that. An existing account is used as it is.
std::optional<Account> ApplyAccount() {
    if (::geteuid() != 0) return std::nullopt;
    if (::getpwnam("apply") == nullptr) {
        // As deploy/account/make-apply-account makes it: a locked password
        // and appgen's own shell, so nobody becomes it while the tests run.
        const auto [status, out] = Capture({"useradd", "--system", "--user-group", "--home-dir", "/",
                                            "--no-create-home", "--password", "!", "--shell",
                                            std::string(kApplyShell), "apply"});
        if (status != 0) {
            std::fprintf(stderr, "useradd apply failed: %s\n", out.c_str());
            return std::nullopt;
        }
        made_account.made = true;
    }
    // Asked again, because the first lookup may have found nothing and the account may have been
    // made since.
    const passwd* entry = ::getpwnam("apply");
    if (entry == nullptr) return std::nullopt;
    return Account{entry->pw_uid, entry->pw_gid, entry->pw_name};
}

// Lays out bin, spool, etc and ssh-places in a temporary directory. The members are filled in step
// by step, and Adapt uses those already set, so the order of the statements decides which paths
// each deploy file gets.
Install::Install(const std::optional<Account>& account, int idle_timeout_seconds)
    : idle_timeout(idle_timeout_seconds) {
    fs::create_directory(dir / "bin");
    appgen = dir / "bin" / "appgen";
    // A copy of its own gives this install an executable path that ProcessesOf and Usage can tell
    // from other installs on the machine.
    fs::copy_file(AppgenBinary(), appgen);
    fs::permissions(appgen, fs::perms(0755));
    spool = dir / "spool";
    fs::create_directory(spool);
    fs::permissions(spool, fs::perms(0755));
    // Engines running as the account must be able to create files here. Without an account the
    // directory stays the test's own.
    if (account && ::chown(spool.c_str(), account->uid, account->gid) != 0) {
        throw std::runtime_error("cannot give the spool to " + account->name);
    }
    // Must be settled before the first call of Adapt, which reads it. CheckSpool reads it too, to
    // decide whether the log is checked.
    spool_cwd = !AppgenHas("--spool");
    // The options file, root's (the test's) and writable by nobody else, as
    // the account's shell wants it.
    fs::create_directory(dir / "etc");
    fs::permissions(dir / "etc", fs::perms(0755));
    options = dir / "etc" / "options";
    WriteFile(options, Adapt(DeployFile("account/options")), 0644);
    places = dir / "ssh-places";
    fs::create_directory(places);
    if (account && ::chown(places.c_str(), account->uid, account->gid) != 0) {
        throw std::runtime_error("cannot give the SSH places to " + account->name);
    }
    shell = dir / "bin" / "appgen-shell";
    WriteFile(shell, Adapt(DeployFile("account/appgen-shell")), 0755);
}

// Rewrites the whole file with the line and a newline added at the end. A missing options file
// counts as empty.
void Install::AddOption(std::string_view line) const {
    WriteFile(options, ReadFile(options).value_or("") + std::string(line) + "\n", 0644);
}

namespace {
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    // Continues after the inserted text, so a replacement that contains the searched text cannot
    // match itself. With an idle timeout of 300, "--idle-timeout 300" is replaced by the same
    // words, and the loop would not end otherwise.
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
}
}  // namespace

// Rewrites a deploy file's installed paths and options to those of this install. Paths whose
// member is still empty are left alone, which during construction holds for shell and places while
// the options file is written.
std::string Install::Adapt(std::string text) const {
    if (spool_cwd) {
        // The option is removed while it still has its installed path; the general spool
        // replacement at the end would change that path and this search would find nothing. The
        // engine is then started from within the spool directory instead.
        ReplaceAll(text, " --spool /var/spool/appgen", "");
        ReplaceAll(text, "ForceCommand ", "ForceCommand cd '" + spool.string() + "' && exec ");
    }
    // A binary without the option must not be given it, so it is cut out together with its value.
    if (!AppgenHas("--idle-timeout")) {
        ReplaceAll(text, " --idle-timeout 300", "");
    } else {
        ReplaceAll(text, "--idle-timeout 300", "--idle-timeout " + std::to_string(idle_timeout));
    }
    ReplaceAll(text, "/usr/bin/appgen", appgen.string());
    if (!shell.empty()) ReplaceAll(text, kApplyShell, shell.string());
    if (!options.empty()) ReplaceAll(text, kOptionsFile, options.string());
    if (!places.empty()) ReplaceAll(text, "/var/lib/appgen/ssh-places", places.string());
    ReplaceAll(text, "/var/spool/appgen", spool.string());
    return text;
}

// Reads from the deploy directory of the source tree. A missing file throws, so a test cannot go
// on with an empty configuration.
std::string DeployFile(std::string_view relative) {
    const auto text = ReadFile(SourceDir() / "deploy" / std::string(relative));
    if (!text) throw std::runtime_error("no deploy file " + std::string(relative));
    return *text;
}

// Splits at spaces and tabs outside double quotes. The quotes themselves are dropped and "%%"
// becomes "%", so run "a b" 50%% gives three words: run, a b, and 50%. A backslash has no special
// meaning.
std::vector<std::string> SplitCommand(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    // in_word is kept apart from the word's text so that "" yields an empty word, while several
    // blanks in a row yield none.
    bool in_word = false, quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            quoted = !quoted;
            in_word = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else if (c == '%' && i + 1 < line.size() && line[i + 1] == '%') {
            word += '%';
            ++i;
            in_word = true;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(word);
    return words;
}

// Gives the first line that starts with the key, whatever section it is in. An absent key and a
// key with an empty value both give an empty string.
std::string UnitValue(std::string_view unit, std::string_view key) {
    std::istringstream lines{std::string(unit)};
    std::string line;
    // With the '=' included, asking for "Exec" does not find "ExecStart=".
    const std::string prefix = std::string(key) + "=";
    while (std::getline(lines, line)) {
        if (line.starts_with(prefix)) return line.substr(prefix.size());
    }
    return "";
}

// ---------------------------------------------------------------- applicants

namespace {
constexpr int kColumns = 80, kRows = 25;

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // Three bytes carry 4, 6 and 6 bits: U+2500 becomes E2 94 80.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}
}  // namespace

// The cells form one flat array, row after row: the cell at row 2, column 5, both counted from 0,
// is 2 * 80 + 5 = 165.
Screen::Screen() : cells_(kColumns * kRows, U' ') {}

void Screen::Put(char32_t c) {
    // After a character in the last column, column_ rests at 80. Only the next printed character
    // wraps, so a line that exactly fills the row does not scroll the screen by itself.
    if (column_ >= kColumns) {  // the wrap held back at the right margin
        column_ = 0;
        if (++row_ >= kRows) {
            // Scrolling drops the top row and adds a blank one at the bottom, which keeps the
            // array at 2000 cells.
            cells_.erase(cells_.begin(), cells_.begin() + kColumns);
            cells_.insert(cells_.end(), kColumns, U' ');
            row_ = kRows - 1;
        }
    }
    cells_[static_cast<std::size_t>(row_ * kColumns + column_)] = c;
    ++column_;
    // Kept for the repeat sequence, which prints it again.
    last_ = c;
}

// Carries out one complete control sequence. Parameters count from 1 on the wire and from 0 in
// row_ and column_, so "5;10" with H sets row_ 4 and column_ 9.
void Screen::Csi(std::string_view params, char final) {
    std::vector<int> n;
    std::string current;
    for (char c : params) {
        if (c == ';') {
            // An empty parameter becomes 0. For movements arg() then turns 0 into the fallback,
            // while J and K give 0 a meaning of its own.
            n.push_back(current.empty() ? 0 : std::atoi(current.c_str()));
            current.clear();
        } else if (c >= '0' && c <= '9') {
            current += c;
        }
    }
    n.push_back(current.empty() ? 0 : std::atoi(current.c_str()));
    auto arg = [&](std::size_t i, int fallback) { return i < n.size() && n[i] > 0 ? n[i] : fallback; };
    auto clamp = [](int v, int hi) { return std::clamp(v, 0, hi - 1); };
    auto clear = [&](int from, int to) {
        for (int i = std::max(from, 0); i < std::min(to, kColumns * kRows); ++i) cells_[static_cast<std::size_t>(i)] = U' ';
    };
    // Private sequences reuse the same final letters for other things, such as terminal modes, and
    // must not move the cursor or clear cells.
    if (!params.empty() && (params[0] == '?' || params[0] == '>' || params[0] == '=')) return;
    switch (final) {
    case 'H': case 'f': row_ = clamp(arg(0, 1) - 1, kRows); column_ = clamp(arg(1, 1) - 1, kColumns); break;
    case 'A': row_ = clamp(row_ - arg(0, 1), kRows); break;
    case 'B': row_ = clamp(row_ + arg(0, 1), kRows); break;
    case 'C': column_ = clamp(column_ + arg(0, 1), kColumns); break;
    // A held-back wrap counts as the last column: from column_ 80, one step left gives 78, not 79.
    case 'D': column_ = clamp(std::min(column_, kColumns - 1) - arg(0, 1), kColumns); break;
    case 'G': column_ = clamp(arg(0, 1) - 1, kColumns); break;
    case 'd': row_ = clamp(arg(0, 1) - 1, kRows); break;
    case 'J':
        // 2 and 3 clear the whole screen, 0 clears from the cursor to the end, and the rest clears
        // from the start up to and including the cursor. The cursor itself does not move.
        if (n[0] == 2 || n[0] == 3) clear(0, kColumns * kRows);
        else if (n[0] == 0) clear(row_ * kColumns + column_, kColumns * kRows);
        else clear(0, row_ * kColumns + column_ + 1);
        break;
    case 'K': {
        const int start = row_ * kColumns;
        // With a wrap held back the cursor still stands on the last cell, so that cell and not the
        // next row's first is the one cleared.
        const int c = std::min(column_, kColumns - 1);
        if (n[0] == 0) clear(start + c, start + kColumns);
        else if (n[0] == 1) clear(start, start + c + 1);
        else clear(start, start + kColumns);
        break;
    }
    // Blanks the given number of cells without moving the rest and stops at the right margin.
    case 'X': clear(row_ * kColumns + column_, row_ * kColumns + std::min(column_ + arg(0, 1), kColumns)); break;
    // Capped at one screenful, so a huge count cannot hold up the test.
    case 'b': for (int n = std::min(arg(0, 1), kColumns * kRows); n > 0; --n) Put(last_); break;
    default: break;  // colours, modes and the rest do not move text
    }
}

// Takes output in pieces of any size. The state, the parameters and a half-read UTF-8 character
// are members, so a sequence split between two reads continues in the next call.
void Screen::Feed(std::string_view bytes) {
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        switch (state_) {
        case State::kEsc:
            // Two-byte escapes that are not listed here are swallowed whole. The strings behind ]
            // P _ and ^ are skipped up to their end mark.
            if (b == '[') { state_ = State::kCsi; params_.clear(); }
            else if (b == ']' || b == 'P' || b == '_' || b == '^') state_ = State::kOsc;
            else if (b == '(' || b == ')' || b == '#' || b == '%') state_ = State::kOther;
            else state_ = State::kText;
            continue;
        case State::kCsi:
            // Bytes are collected until the final one in the range 0x40 to 0x7E. An escape in the
            // middle drops the unfinished sequence and starts a new one.
            if (b >= 0x40 && b <= 0x7E) { Csi(params_, static_cast<char>(b)); state_ = State::kText; }
            else if (b == 0x1B) state_ = State::kEsc;
            else params_ += static_cast<char>(b);
            continue;
        case State::kOsc:
            if (b == 0x07 || b == 0x9C) state_ = State::kText;
            else if (b == 0x1B) state_ = State::kEsc;  // ESC \ ends it; the backslash is dropped there
            continue;
        case State::kOther:
            // Drops exactly one byte, such as the B of ESC ( B, which would otherwise be printed
            // as text.
            state_ = State::kText;
            continue;
        case State::kText:
            break;
        }
        if (utf8_left_ > 0 && (b & 0xC0) == 0x80) {
            utf8_ += static_cast<char>(b);
            if (--utf8_left_ == 0) {
                char32_t c = 0;
                const auto lead = static_cast<unsigned char>(utf8_[0]);
                // The lead byte's data bits depend on the length: 5, 4 or 3. For E2 94 80 the lead
                // gives 2, then 2 * 64 + 0x14 = 0x94, then 0x94 * 64 + 0 = 0x2500.
                c = utf8_.size() == 2 ? lead & 0x1F : utf8_.size() == 3 ? lead & 0x0F : lead & 0x07;
                for (std::size_t i = 1; i < utf8_.size(); ++i) c = (c << 6) | (static_cast<unsigned char>(utf8_[i]) & 0x3F);
                Put(c);
            }
            continue;
        }
        // A character cut short by some other byte is dropped, and that byte is handled on its
        // own.
        utf8_left_ = 0;
        // A newline moves down without going back to column 0, as on a raw terminal; the carriage
        // return does that. A tab goes to the next multiple of 8: from 3 to 8, and from 75 to 79,
        // where the margin stops it.
        if (b == 0x1B) state_ = State::kEsc;
        else if (b == '\r') column_ = 0;
        else if (b == '\n') {
            if (++row_ >= kRows) {
                cells_.erase(cells_.begin(), cells_.begin() + kColumns);
                cells_.insert(cells_.end(), kColumns, U' ');
                row_ = kRows - 1;
            }
        } else if (b == '\b') column_ = std::max(0, std::min(column_, kColumns - 1) - 1);
        else if (b == '\t') column_ = std::min(kColumns - 1, (column_ / 8 + 1) * 8);
        else if (b >= 0xC0 && b < 0xF8) { utf8_.assign(1, static_cast<char>(b)); utf8_left_ = b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3; }
        else if (b >= 0x20 && b < 0x7F) Put(b);
    }
}

// Rows count from 1 here, unlike row_. The text always has all 80 cells, with blanks at the end.
std::string Screen::Row(int row) const {
    std::string text;
    for (int c = 0; c < kColumns; ++c) AppendUtf8(text, cells_[static_cast<std::size_t>((row - 1) * kColumns + c)]);
    return text;
}

// Looks at one row at a time, so text that wraps onto the next row is not found.
bool Screen::Contains(std::string_view utf8) const {
    for (int r = 1; r <= kRows; ++r) {
        if (Row(r).find(utf8) != std::string::npos) return true;
    }
    return false;
}

std::string Screen::Dump() const {
    std::string out;
    for (int r = 1; r <= kRows; ++r) {
        std::string row = Row(r);
        while (!row.empty() && row.back() == ' ') row.pop_back();
        char number[8];
        std::snprintf(number, sizeof number, "%2d|", r);
        out += number;
        out += row;
        out += '\n';
    }
    return out;
}

std::string Applicant::ExpectedFile() const { return appgen::testing::ApplicationBytes(kind->title, answers); }

// Everything follows from the index, so each run makes the same applicants and a file can be
// traced back to the one who typed it. sources must be at least 1, as it is a divisor. Without
// `only` the first four kinds take turns.
std::vector<Applicant> MakeApplicants(int count, char prefix, int sources, const Kind* only) {
    static constexpr std::string_view kSymbols = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::vector<Applicant> applicants(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        Applicant& a = applicants[static_cast<std::size_t>(i)];
        a.index = i;
        a.kind = only != nullptr ? only : &kKinds[i % 4];
        char number[16];
        std::snprintf(number, sizeof number, "%03d", i);
        a.name = std::string(1, prefix) + number;
        // The applicant's two characters and the field's one; the second field of
        // every form (the age) has room for two, and gets the two alone.
        const std::string id{kSymbols[static_cast<std::size_t>(i / 36) % 36], kSymbols[static_cast<std::size_t>(i % 36)]};
        // For index 37 the id is "bb" (37 / 36 = 1, 37 % 36 = 1), and the answers are "bba", "bb",
        // "bbc" and so on. The ids repeat after 36 * 36 = 1296 applicants.
        for (int f = 0; f < a.kind->fields; ++f) {
            a.answers.push_back(f == 1 ? id : id + kSymbols[static_cast<std::size_t>(f) % kSymbols.size()]);
        }
        // With 10 sources, index 37 gets 127.0.1.8. CheckSpool looks for this address in the log.
        a.source = "127.0.1." + std::to_string(1 + i % sources);
    }
    return applicants;
}

namespace {

// The texts Advance waits for. They must match what appgen draws, within one row; otherwise
// clients stay at a step until Drive's timeout.
constexpr std::string_view kTitlePrompt = "Press a Key To Continue";
constexpr std::string_view kMenuLit = "..Artist.Applicant......";
constexpr std::string_view kKickPrompt = "Kick a Key";
constexpr std::string_view kNamePrompt = "What Should We Name";
constexpr std::string_view kNameTaken = "the name is taken";

// Completes the failure messages "ended at ..." and "still at ...".
const char* StepName(Applicant::Step step) {
    switch (step) {
    case Applicant::Step::kTitle: return "the title";
    case Applicant::Step::kMenu: return "the menu";
    case Applicant::Step::kKick: return "the form";
    case Applicant::Step::kName: return "Kick a Key";
    case Applicant::Step::kHeld: return "the name typed";
    case Applicant::Step::kDone: return "the file name";
    case Applicant::Step::kQuit: return "Quit";
    case Applicant::Step::kEnded: return "the end";
    }
    return "?";
}

// Writes all the keys, however many calls it takes. A full terminal buffer is waited out in steps
// of 1 ms. On any other error it gives up quietly, and Pump notices the closed terminal on its
// next read.
void Send(Applicant& a, std::string_view keys) {
    a.last_key = Clock::now();
    while (!keys.empty()) {
        const ssize_t n = ::write(a.client.master, keys.data(), keys.size());
        if (n > 0) {
            keys.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EAGAIN) {
            SleepMs(1);
        } else if (n < 0 && errno != EINTR) {
            return;
        }
    }
}

// One step further when the screen shows the cue for it; true when the
// applicant has reached `goal` (for kApply: after Quit is sent).
bool Advance(Applicant& a, Goal goal) {
    using Step = Applicant::Step;
    // The steps below are separate ifs and not a switch, so one call can pass several of them when
    // their cues are already on the screen.
    if (a.step == Step::kTitle) {
        if (a.screen.Contains(kMenuLit)) {
            a.step = Step::kMenu;
        } else if (a.screen.Contains(kTitlePrompt)) {
            if (goal == Goal::kIdle) return true;
            // A key pressed before the prompt listens may be lost: press another.
            if (MsSince(a.last_key) > 1500) Send(a, " ");
            return false;
        } else {
            return false;
        }
    }
    if (a.step == Step::kMenu) {
        std::string keys;
        // The menu starts at its first item, so item 3 takes two Downs before Enter. The answers
        // follow in the same write, without waiting for the form to appear.
        for (int i = 1; i < a.kind->item; ++i) keys += "\x1b[B";
        keys += "\r";
        // Half the answers, rounded down: with 5 fields, 2 are typed and the form stays open.
        const std::size_t typed = goal == Goal::kMidForm ? a.answers.size() / 2 : a.answers.size();
        for (std::size_t i = 0; i < typed; ++i) keys += a.answers[i] + "\r";
        Send(a, keys);
        a.step = Step::kKick;
        a.screen = Screen();  // the menu's text must not count as the next cue
        if (goal == Goal::kMidForm) return true;
    }
    if (a.step == Step::kKick) {
        if (!a.screen.Contains(kKickPrompt)) return false;
        // The first character of the name serves as the key to kick, and the rest follows at the
        // name prompt: "a007" is sent as "a" and then "007".
        Send(a, a.name.substr(0, 1));
        a.step = Step::kName;
    }
    if (a.step == Step::kName) {
        if (!a.screen.Contains(kNamePrompt)) return false;
        // Everything but the Enter is typed here. Drive sends that once all applicants are held,
        // so that they compete at the same moment.
        if (goal == Goal::kApplyTogether) {
            Send(a, a.name.substr(1));
            a.step = Step::kHeld;
            return false;
        }
        Send(a, a.name.substr(1) + "\r");
        a.step = Step::kDone;
    }
    if (a.step == Step::kHeld) return false;
    if (a.step == Step::kDone) {
        // The next spare name is typed whole, as the kick prompt does not come again. When none
        // are left, the applicant stays at this step.
        if (a.screen.Contains(kNameTaken) && a.second_chances < a.second_names.size()) {
            a.name = a.second_names[a.second_chances++];
            Send(a, a.name + "\r");
            a.screen = Screen();  // the message must not count again
            return false;
        }
        // The menu coming back shows that the application was taken. The screen was wiped after
        // the first menu, so this must be a fresh drawing.
        if (!a.screen.Contains(kMenuLit)) return false;
        Send(a, "\x1b[A\r");  // Up wraps to Quit
        a.step = Step::kQuit;
    }
    return a.step == Step::kQuit || a.step == Step::kEnded;
}

// Reads what every live client shows, for up to `wait_ms`; marks those whose
// terminal closed.
void Pump(std::vector<Applicant*>& live, int wait_ms) {
    std::vector<pollfd> fds;
    // fds and live share their indices, and the loop below relies on that.
    for (Applicant* a : live) fds.push_back({a->client.master, POLLIN, 0});
    if (fds.empty()) {
        SleepMs(wait_ms);
        return;
    }
    if (::poll(fds.data(), fds.size(), wait_ms) <= 0) return;
    char buffer[16384];
    for (std::size_t i = 0; i < fds.size(); ++i) {
        // A hang-up sets revents even though only POLLIN was asked for, so closed terminals get to
        // the read below too.
        if (fds[i].revents == 0) continue;
        Applicant& a = *live[i];
        for (;;) {
            const ssize_t n = ::read(a.client.master, buffer, sizeof buffer);
            if (n > 0) {
                a.screen.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
                continue;
            }
            // Either everything is read or a signal came in between. Anything left makes the next
            // poll return at once.
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
            // EIO: the client is gone and the terminal closed.
            ::close(a.client.master);
            a.client.master = -1;
            // An end after Quit is the normal one. One after the file name was sent is not marked
            // here either; CheckSpool shows whether the file arrived.
            if (a.step != Applicant::Step::kEnded && a.step != Applicant::Step::kQuit && a.failure.empty() &&
                a.step != Applicant::Step::kDone) {
                a.failure = std::string("ended at ") + StepName(a.step);
            }
            a.step = Applicant::Step::kEnded;
            a.ended_at = Clock::now();
            break;
        }
    }
}

void ReapClients(std::vector<Applicant>& applicants) {
    for (Applicant& a : applicants) {
        // Waits only for clients whose terminal is closed. The pid is cleared once collected, so
        // KillClients cannot signal a number the system has given to another process.
        if (a.client.pid > 0 && a.client.master < 0 && Reap(a.client.pid)) a.client.pid = -1;
    }
}

}  // namespace

// Runs all clients in one thread until each has reached the goal or ended, or until the time is
// up. For the two apply goals the client must have closed its terminal; for the others reaching
// the point is enough, and the client is left running for the caller.
void Drive(std::vector<Applicant>& applicants, Goal goal,
           const std::function<std::vector<std::string>(const Applicant&)>& command, int stagger_ms,
           int timeout_ms) {
    const auto start = Clock::now();
    std::size_t started = 0;
    std::vector<bool> reached(applicants.size(), false);
    for (;;) {
        // Start the next clients when their turn has come.
        while (started < applicants.size() && MsSince(start) >= static_cast<int>(started) * stagger_ms) {
            Applicant& a = applicants[started++];
            SpawnOptions options;
            options.pty = true;
            // Screen decodes UTF-8, so the clients run in a UTF-8 locale.
            options.env = {"TERM=xterm-256color", "LC_ALL=C.UTF-8"};
            a.client = Spawn(command(a), options);
            if (a.client.pid < 0) a.failure = "client did not start";
        }
        std::vector<Applicant*> live;
        for (Applicant& a : applicants) {
            // Clients that have reached their goal are still read, or their output would fill the
            // terminal and block them.
            if (a.client.master >= 0) live.push_back(&a);
        }
        Pump(live, 20);
        // Stays false until the last client has been started, however far the others are.
        bool all = started == applicants.size();
        for (std::size_t i = 0; i < applicants.size(); ++i) {
            Applicant& a = applicants[i];
            if (i >= started) break;
            // Once reached, an applicant gets no more keys, which is what holds idle and
            // half-filled forms in place.
            if (a.client.master >= 0 && !reached[i]) reached[i] = Advance(a, goal);
            const bool done = goal == Goal::kApply || goal == Goal::kApplyTogether ? a.step == Applicant::Step::kEnded
                                                   : reached[i] || a.step == Applicant::Step::kEnded;
            all = all && done;
        }
        if (goal == Goal::kApplyTogether && started == applicants.size() &&
            std::all_of(applicants.begin(), applicants.end(),
                        [](const Applicant& a) { return a.step == Applicant::Step::kHeld; })) {
            // Every name typed: all the Enters at once.
            for (Applicant& a : applicants) {
                // The step changes to kDone along with the Enter, so the condition above is true
                // only once and the next round waits for the menu or the taken name.
                Send(a, "\r");
                a.step = Applicant::Step::kDone;
            }
        }
        ReapClients(applicants);
        if (all) return;
        if (MsSince(start) > timeout_ms) break;
    }
    for (std::size_t i = 0; i < applicants.size(); ++i) {
        Applicant& a = applicants[i];
        const bool done = goal == Goal::kApply || goal == Goal::kApplyTogether ? a.step == Applicant::Step::kEnded : static_cast<bool>(reached[i]);
        // Only applicants without an earlier failure get this one, so the first cause is kept.
        if (!done && a.failure.empty()) {
            a.failure = std::string("still at ") + StepName(a.step) + " after " + std::to_string(timeout_ms) +
                        " ms; its screen:\n" + a.screen.Dump();
        }
    }
}

// Sends no keys; it only reads until the clients have closed their terminals or the time is up,
// for instance after the engine was stopped. Those still open afterwards are left as they are.
void AwaitEnd(std::vector<Applicant>& applicants, int timeout_ms) {
    const auto start = Clock::now();
    for (;;) {
        std::vector<Applicant*> live;
        for (Applicant& a : applicants) {
            if (a.client.master >= 0) live.push_back(&a);
        }
        if (live.empty() || MsSince(start) > timeout_ms) break;
        Pump(live, 50);
    }
    ReapClients(applicants);
}

void KillClients(std::vector<Applicant>& applicants) {
    // All are killed before the first wait, so they end side by side and not one after another.
    for (Applicant& a : applicants) {
        if (a.client.pid > 0) ::kill(a.client.pid, SIGKILL);
    }
    for (Applicant& a : applicants) {
        if (a.client.master >= 0) ::close(a.client.master);
        a.client.master = -1;
        if (a.client.pid > 0) {
            int status;
            while (::waitpid(a.client.pid, &status, 0) < 0 && errno == EINTR) {}
            a.client.pid = -1;
        }
    }
}

// ---------------------------------------------------------------- the spool

std::vector<LogLine> ReadLog(const fs::path& spool, std::vector<std::string>* header_out) {
    std::vector<LogLine> lines;
    const auto text = ReadFile(spool / "applications.log");
    // Without a log the list is empty and header_out is left unchanged.
    if (!text) return lines;
    std::istringstream in(*text);
    std::string line;
    std::vector<std::string> header;
    auto split = [](const std::string& l) {
        std::vector<std::string> fields;
        std::size_t from = 0, tab;
        while ((tab = l.find('\t', from)) != std::string::npos) {
            fields.push_back(l.substr(from, tab - from));
            from = tab + 1;
        }
        fields.push_back(l.substr(from));
        return fields;
    };
    while (std::getline(in, line)) {
        // The first line names the columns. split gives at least one field even for an empty line,
        // so header is no longer empty after this.
        if (header.empty()) {
            header = split(line);
            continue;
        }
        const auto fields = split(line);
        LogLine entry;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            // A field beyond the header is kept under its position: with three columns the fourth
            // is "#3".
            entry.fields[i < header.size() ? header[i] : "#" + std::to_string(i)] = fields[i];
        }
        lines.push_back(std::move(entry));
    }
    if (header_out) *header_out = header;
    return lines;
}

// Bytes with the unprintable ones as \xNN.
std::string Escaped(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // The backslash is escaped as well, so a "\x0A" in the result always stands for a byte and
        // never for typed text.
        if (b >= 0x20 && b < 0x7F && b != 0x5C) {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return out;
}

// Compares the spool with the applicants in both directions and lists every difference; an empty
// result means all is as expected. It should run once the engines have finished, as files still in
// tmp/ or outgoing/ count as differences.
std::string CheckSpool(const Install& install, const std::vector<Applicant>& applicants, bool sources_known) {
    std::ostringstream wrong;
    std::map<std::string, const Applicant*> expected;
    // Keyed by file name, so FileName must differ between applicants; of two with the same name
    // only the later one would be compared.
    for (const Applicant& a : applicants) expected[a.FileName()] = &a;
    std::error_code ec;
    int files = 0;
    int shown = 0;
    for (const auto& entry : fs::directory_iterator(install.spool, ec)) {
        const std::string name = entry.path().filename().string();
        if (name == "tmp" && entry.is_directory()) {
            if (!fs::is_empty(entry.path())) wrong << "tmp/ is not empty\n";
            continue;
        }
        // The mail's queue: empty once every application is handed over.
        if (name == "outgoing" && entry.is_directory()) {
            if (!fs::is_empty(entry.path())) wrong << "outgoing/ still holds mail\n";
            continue;
        }
        if (name == "applications.log" || (name == "decisions" && entry.is_directory())) continue;
        const auto it = expected.find(name);
        if (it == expected.end()) {
            wrong << "a file of no applicant: " << name << "\n";
            continue;
        }
        ++files;
        const auto bytes = ReadFile(entry.path());
        if (!bytes || *bytes != it->second->ExpectedFile()) {
            wrong << name << " is not what applicant " << it->second->index << " typed\n";
            // Only the first wrong file is shown in full, to keep the report readable when many
            // differ.
            if (bytes && ++shown == 1) wrong << Escaped(*bytes) << "\n  instead of\n" << Escaped(it->second->ExpectedFile()) << "\n";
        }
    }
    for (const auto& [name, a] : expected) {
        if (!fs::exists(install.spool / name)) wrong << "missing " << name << " (" << (a->failure.empty() ? "no failure seen" : a->failure) << ")\n";
    }
    if (!install.spool_cwd) {
        const auto log = ReadLog(install.spool);
        const std::string raw = ReadFile(install.spool / "applications.log").value_or("");
        // The first two lines, that is the header and one entry: from "h\na\nb\n" it takes
        // "h\na\n".
        const std::string first_lines = raw.substr(0, raw.find('\n', raw.find('\n') + 1) + 1);
        bool shown_log = false;
        // Counts only files that belong to an applicant, so each of them must have exactly one
        // line and no other lines may exist.
        if (static_cast<int>(log.size()) != files) wrong << "the log has " << log.size() << " lines for " << files << " files\n";
        for (const Applicant& a : applicants) {
            const std::string size = std::to_string(a.ExpectedFile().size());
            // Name, size and source may stand in any columns, but all must be in the same line.
            // This keeps the check independent of the log's layout.
            const auto line = std::find_if(log.begin(), log.end(), [&](const LogLine& l) {
                bool has_name = false, has_size = false, has_source = !sources_known;
                for (const auto& [key, value] : l.fields) {
                    has_name = has_name || value == a.FileName();
                    has_size = has_size || value == size;
                    // The address as one word of the value ("ssh 127.0.1.7", say).
                    std::istringstream words(value);
                    for (std::string word; words >> word;) has_source = has_source || word == a.source;
                }
                return has_name && has_size && has_source;
            });
            if (line == log.end()) {
                wrong << "no log line with " << a.FileName() << ", " << size << " bytes"
                      << (sources_known ? " from " + a.source : std::string()) << "\n";
                if (!shown_log) wrong << "the log begins:\n" << Escaped(first_lines) << "\n";
                shown_log = true;
            }
        }
    }
    return wrong.str();
}

}  // namespace load

namespace load {

namespace {

// The parent of every live process.
std::map<pid_t, pid_t> Parents() {
    std::map<pid_t, pid_t> parents;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        const auto stat = ReadFile(entry.path() / "stat");
        if (!stat) continue;
        const auto close = stat->rfind(')');
        if (close == std::string::npos) continue;
        // After the closing parenthesis and a blank come the state and the parent: "42 (a b) S 7"
        // gives parent 7.
        std::istringstream rest(stat->substr(close + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        parents[std::stoi(name)] = parent;
    }
    return parents;
}

// PSS counts a page shared by n processes as 1/n for each, so the values of several processes can
// be added without counting shared memory twice. A process that is gone or cannot be read counts
// as 0.
double PssKib(pid_t pid) {
    const auto rollup = ReadFile("/proc/" + std::to_string(pid) + "/smaps_rollup");
    if (!rollup) return 0;
    // The newline ties the match to the start of a line, so "SwapPss:" is not taken for it. The 5
    // is the length of the searched text.
    const auto at = rollup->find("\nPss:");
    return at == std::string::npos ? 0 : std::atof(rollup->c_str() + at + 5);
}

double CpuSeconds(pid_t pid) {
    const auto stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return 0;
    const auto close = stat->rfind(')');
    std::istringstream rest(stat->substr(close + 2));
    std::string field;
    double ticks = 0;
    // Counted from the state as field 0, utime is field 11 and stime field 12. At 100 ticks a
    // second, 150 and 50 ticks make 2 seconds.
    for (int i = 0; i < 13 && rest >> field; ++i) {
        if (i == 11 || i == 12) ticks += std::atof(field.c_str());  // utime, stime
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

// Adds up root and all its descendants, with separate sums for those running appgen_exe. The tree
// comes from one look at /proc; a process that ends before it is measured still counts in
// `processes` but adds no memory or time.
TreeUsage Usage(pid_t root, const fs::path& appgen_exe) {
    const auto parents = Parents();
    std::vector<pid_t> tree{root};
    // The list grows while it is walked, so children of children are found as well. It goes by
    // index because push_back may move the elements.
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const auto& [pid, parent] : parents) {
            if (parent == tree[i]) tree.push_back(pid);
        }
    }
    TreeUsage usage;
    std::error_code ec;
    for (pid_t pid : tree) {
        const double pss = PssKib(pid);
        ++usage.processes;
        usage.pss_kib += pss;
        usage.cpu_seconds += CpuSeconds(pid);
        if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == appgen_exe) {
            ++usage.appgen;
            usage.appgen_pss_kib += pss;
        }
    }
    return usage;
}

}  // namespace load
