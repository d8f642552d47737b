// A long scripted session without a terminal: a hundred and sixty coder forms
// piped into stdin, stdout to /dev/null. Peak memory must not grow with the number
// of forms, no file may be left open, and every file must be complete.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <sstream>
#include <thread>

#include "program_ui.h"
#include "support.h"

extern char** environ;

namespace e2e {
namespace {

const FormKind& kCoder = kForms[1];

std::string RunName(int run) {
    return std::string{static_cast<char>('A' + run / 26 % 26), static_cast<char>('A' + run % 26)};
}

std::vector<std::string> RunAnswers(int run) {
    std::vector<std::string> answers;
    for (int j = 0; j < kCoder.fields; ++j) answers.emplace_back(1, static_cast<char>('a' + (run + j) % 26));
    return answers;
}

// One form: capital P is Down in the menu (a single byte, so no escape
// sequence depends on how the program's reads split the pipe), Enter, the
// answers, and the name, whose first letter is the key at "Kick a Key".
std::string RunKeys(int run) {
    std::string keys = "P";
    keys += kEnter;
    keys += TypedAnswers(RunAnswers(run));
    keys += RunName(run);
    keys += kEnter;
    return keys;
}

long StatusField(pid_t pid, const char* field) {
    const auto status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    if (!status) return -1;
    std::istringstream lines(*status);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(field, 0) == 0 && line.size() > std::strlen(field) && line[std::strlen(field)] == ':') {
            return std::atol(line.c_str() + std::strlen(field) + 1);
        }
    }
    return -1;
}

struct Session {
    // ru_maxrss of the child (wait4). The kernel counts in it the image the
    // child was spawned from (this test process) as well, so it is at least the
    // test's own RSS; VmHWM is the program's own peak.
    long max_rss_kb = -1;
    long cpu_ms = -1;      // user + system time of the child
    long hwm_kb = -1;      // VmHWM before the last form
    long rss_kb = -1;      // VmRSS before the last form
    int descriptors = -1;  // open descriptors while waiting in the menu before the last form
    std::vector<std::string> files_left_open;
    int exit_code = -1;
    long milliseconds = 0;
};

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Runs `runs` forms in one session of the program in `dir`.
Session RunSession(int runs, const ScratchDir& dir) {
    Session session;
    const auto start = std::chrono::steady_clock::now();
    ::signal(SIGPIPE, SIG_IGN);
    int keys[2];
    if (::pipe2(keys, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return session;
    }
    const std::string error_file = (dir / "stderr.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, keys[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    const std::string program = AppgenPath();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(keys[0]);
    if (spawned != 0) {
        ::close(keys[1]);
        ADD_FAILURE() << "cannot run " << program << ": " << std::strerror(spawned);
        return session;
    }

    // All forms but the last; the title takes one or two keys, and an "x" is
    // nothing to the menu.
    std::string script = "xx";
    for (int run = 0; run + 1 < runs; ++run) script += RunKeys(run);
    EXPECT_TRUE(WriteAll(keys[1], script));

    // Once the second-to-last file is complete and the program waits in the
    // menu, look at its memory and its descriptors.
    const std::size_t file_size = ExpectedFile(kCoder, RunAnswers(0)).size();
    const auto last_file = dir / (RunName(runs - 2) + kCoder.extension);
    int quiet = 0;
    PollUntil([&] {
        std::error_code ignored;
        const bool written = std::filesystem::file_size(last_file, ignored) == file_size;
        const auto info = ReadProcess(pid);
        quiet = written && info && info->state == 'S' ? quiet + 1 : 0;
        return quiet >= 3;
    }, runs * 100 + TimeoutMs());
    EXPECT_EQ(quiet, 3) << "the program did not reach form " << runs << " in time";
    session.hwm_kb = StatusField(pid, "VmHWM");
    session.rss_kb = StatusField(pid, "VmRSS");
    const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* fds = ::opendir(fd_dir.c_str())) {
        session.descriptors = 0;
        while (const dirent* entry = ::readdir(fds)) {
            if (entry->d_name[0] == '.') continue;
            ++session.descriptors;
            char target[4096];
            const ssize_t n = ::readlink((fd_dir + "/" + entry->d_name).c_str(), target, sizeof target - 1);
            const int fd = std::atoi(entry->d_name);
            if (n > 0 && fd > 2) {
                const std::string path(target, static_cast<std::size_t>(n));
                if (path.rfind(dir.path().string(), 0) == 0) session.files_left_open.push_back(path);
            }
        }
        ::closedir(fds);
    }

    // The last form, then the end of the input.
    EXPECT_TRUE(WriteAll(keys[1], RunKeys(runs - 1)));
    ::close(keys[1]);
    int status = 0;
    struct rusage usage {};
    pid_t done = 0;
    PollUntil([&] { return (done = ::wait4(pid, &status, WNOHANG, &usage)) != 0; });
    if (done != pid) {
        ADD_FAILURE() << "the program did not end at the end of its input";
        ::kill(pid, SIGKILL);
        ::wait4(pid, &status, 0, &usage);
    }
    session.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    session.max_rss_kb = usage.ru_maxrss;
    session.cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
                     (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
    session.milliseconds = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - start)
                                                 .count());
    const auto errors = ReadFile(error_file);
    EXPECT_TRUE(!errors || errors->empty()) << "the program wrote to stderr:\n" << *errors;

    for (int run = 0; run < runs; ++run) {
        const std::string name = RunName(run) + kCoder.extension;
        const auto bytes = ReadFile(dir / name);
        if (!bytes || *bytes != ExpectedFile(kCoder, RunAnswers(run))) {
            ADD_FAILURE() << name << (bytes ? " is wrong" : " is missing") << " (form " << run + 1 << " of " << runs << ")";
            break;
        }
    }
    return session;
}

// The memory figure: the peak of a long run may pass a short run's by no
// more than the two figures' own spread. Thirteen pairs of runs side by side
// gave short-run peaks of 1404-1540 KiB and the long run from 72 KiB under to
// 80 KiB over the short one (88 KiB over was seen once, under load): 160 KiB
// holds that with room, and 300 forms more than the short run make a leak of
// 0.6 KiB a form fail it. Under the sanitizers the peak and its spread are
// larger: a twentieth of the peak per 450 forms more. The peak is flat from
// the first forms on; each form costs the program's 30 ms "Kick a Key" pause,
// and the two sessions run side by side.
constexpr long kPeakSpreadKb = 160;
constexpr int kShortRun = 10;
constexpr int kLongRun = 310;

TEST(LongRun, HundredsOfFormsKeepMemoryFlatAndLeaveNoFileOpen) {
    ScratchDir short_dir, long_dir;
    Session short_run;
    std::thread beside([&] { short_run = RunSession(kShortRun, short_dir); });
    const Session long_run = RunSession(kLongRun, long_dir);
    beside.join();
    for (const auto& [runs, s] : {std::pair<int, const Session*>{kShortRun, &short_run}, std::pair<int, const Session*>{kLongRun, &long_run}}) {
        std::cout << "[ peak RSS ] " << runs << " forms: VmHWM " << s->hwm_kb << " KiB, VmRSS " << s->rss_kb
                  << " KiB (before the last form); ru_maxrss " << s->max_rss_kb
                  << " KiB (with the spawning image); " << s->descriptors << " descriptors open; "
                  << s->milliseconds << " ms, " << s->cpu_ms << " ms CPU" << std::endl;
        EXPECT_EQ(s->exit_code, 255) << "after " << runs << " forms the end of input must end the program with 255";
        EXPECT_TRUE(s->files_left_open.empty()) << "after " << runs << " forms, still open: " << s->files_left_open.front();
    }
    EXPECT_EQ(long_run.descriptors, short_run.descriptors) << "descriptors pile up";
    ASSERT_GT(short_run.hwm_kb, 0);
    const long slack_kb = std::max(kPeakSpreadKb, short_run.hwm_kb / 20 * (kLongRun - kShortRun) / 450);
    // (ru_maxrss is only printed: it follows this test process's own size.)
    EXPECT_LE(long_run.hwm_kb, short_run.hwm_kb + slack_kb)
        << "peak RSS grows with the number of forms (allowed: " << slack_kb << " KiB)";
}

}  // namespace
}  // namespace e2e
