// Start-up and memory of the program, each on a pseudo-terminal of 80x25:
//   appgen_bench_startup frame OUT.c PROGRAM...
//       records the program's complete title frame (everything up to the end
//       of its first synchronized update) and writes a C program that writes
//       those bytes and exits: the static floor to measure start-up against
//   appgen_bench_startup time RUNS A... [--vs B...]
//       exec to the complete title frame, RUNS times (A and B in turn when B
//       is given, and the ratio A/B pair by pair); median, minimum, maximum;
//       and each program's peak resident set at its title (VmHWM)
//   appgen_bench_startup crowd N PROGRAM...
//       N sessions at once, each at its title prompt: the memory each one
//       holds of its own (Private_Clean + Private_Dirty of smaps_rollup) and
//       its proportional share (Pss)
//   appgen_bench_startup kick N PROGRAM... --vs FLOOR...
//       N sessions at once, each at "Kick a Key": CPU per session against N
//       floor programs doing the same writes at the same rate
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pty_session.h"
#include "reach.h"
#include "screen_reader.h"

namespace {

using appgen::testing::kNsPerMs;
using appgen::testing::PtyOptions;
using appgen::testing::PtySession;

// The end of a synchronized update: the title frame is complete there.
constexpr std::string_view kFrameEnd = "\x1b[?2026l";
constexpr std::int64_t kWaitNs = 5000 * kNsPerMs;

const auto& Options = appgen::bench::SessionOptions;

struct Run {
    double ms = -1;     // exec to the complete title frame
    long maxrss_kb = -1;  // VmHWM at the title frame
    std::string frame;  // the bytes up to the frame's end
};

// A field of /proc/PID/status, in KiB.
long Status(pid_t pid, std::string_view field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, field.size(), field) == 0 && line.size() > field.size() && line[field.size()] == ':') {
            return std::atol(line.c_str() + field.size() + 1);
        }
    }
    return -1;
}

bool FrameDone(const PtySession& s) { return s.Output().find(kFrameEnd) != std::string::npos; }

Run StartOnce(const std::vector<std::string>& argv) {
    Run run;
    PtySession s;
    if (!s.Start(Options(argv)).empty()) return run;
    if (s.WaitUntil([&] { return FrameDone(s); }, kWaitNs) && FrameDone(s)) {
        run.ms = static_cast<double>(s.LastArrival() - s.ExecTime()) / 1e6;
        run.frame = s.Output().substr(0, s.Output().find(kFrameEnd) + kFrameEnd.size());
    }
    // The peak of the program's own memory: VmHWM counts from the exec on
    // (ru_maxrss also counts the forked child before it).
    run.maxrss_kb = Status(s.Pid(), "VmHWM");
    ::kill(s.Pid(), SIGKILL);
    s.WaitForExit(kWaitNs);
    return run;
}

struct Spread {
    double median, min, max;
};

Spread Summary(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return {-1, -1, -1};
    const std::size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {median, v.front(), v.back()};
}

void Print(const char* what, const std::vector<double>& v, const char* unit) {
    const Spread s = Summary(v);
    std::printf("%-44s median %8.3f %s  (min %.3f, max %.3f, %zu runs)\n", what, s.median, unit, s.min, s.max,
                v.size());
}

int WriteFrameProgram(const std::string& path, const std::vector<std::string>& argv) {
    const Run run = StartOnce(argv);
    if (run.frame.empty()) {
        std::fprintf(stderr, "startup: no complete title frame from %s\n", argv[0].c_str());
        return 1;
    }
    std::ofstream out(path);
    out << "/* The program's title frame, written at once: the least a program can do at start. */\n"
           "#include <unistd.h>\nstatic const unsigned char frame[] = {";
    for (std::size_t i = 0; i < run.frame.size(); ++i) {
        out << (i % 16 ? " " : "\n") << static_cast<int>(static_cast<unsigned char>(run.frame[i])) << ',';
    }
    out << "\n};\nint main(void) {\n"
           "    if (write(1, frame, sizeof frame) != (ssize_t)sizeof frame) return 1;\n"
           "    pause();\n    return 0;\n}\n";
    std::printf("%zu bytes of title frame\n", run.frame.size());
    return out ? 0 : 1;
}

// The command as the table names it: each word's last path part.
std::string Named(const std::vector<std::string>& argv) {
    std::string named;
    for (const std::string& word : argv) {
        if (!named.empty()) named += ' ';
        named.append(word, word.rfind('/') + 1);
    }
    return named;
}

int Time(int runs, const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<double> ta, tb, ratio, rss_a, rss_b;
    StartOnce(a);  // warm the page cache
    if (!b.empty()) StartOnce(b);
    for (int i = 0; i < runs; ++i) {
        const Run ra = StartOnce(a);
        if (ra.ms < 0) {
            std::fprintf(stderr, "startup: %s showed no complete title frame\n", a[0].c_str());
            return 1;
        }
        ta.push_back(ra.ms);
        rss_a.push_back(static_cast<double>(ra.maxrss_kb) / 1024.0);
        if (b.empty()) continue;
        const Run rb = StartOnce(b);
        if (rb.ms < 0) {
            std::fprintf(stderr, "startup: %s showed no complete title frame\n", b[0].c_str());
            return 1;
        }
        tb.push_back(rb.ms);
        rss_b.push_back(static_cast<double>(rb.maxrss_kb) / 1024.0);
        ratio.push_back(ra.ms / rb.ms);
    }
    Print(("exec to title frame: " + Named(a)).c_str(), ta, "ms");
    Print("  peak RSS (VmHWM)", rss_a, "MiB");
    if (b.empty()) return 0;
    Print(("exec to title frame: " + Named(b)).c_str(), tb, "ms");
    Print("  peak RSS (VmHWM)", rss_b, "MiB");
    Print("ratio, pair by pair", ratio, "x");
    return 0;
}

// The sum of the named smaps_rollup fields of `pid`, in KiB.
long Rollup(pid_t pid, std::initializer_list<std::string_view> fields) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    long sum = 0;
    for (std::string line; std::getline(in, line);) {
        for (std::string_view f : fields) {
            if (line.compare(0, f.size(), f) == 0 && line.size() > f.size() && line[f.size()] == ':') {
                sum += std::atol(line.c_str() + f.size() + 1);
            }
        }
    }
    return sum;
}

int Crowd(int n, const std::vector<std::string>& argv) {
    std::vector<std::unique_ptr<PtySession>> sessions;
    for (int i = 0; i < n; ++i) {
        sessions.push_back(std::make_unique<PtySession>());
        if (!sessions.back()->Start(Options(argv)).empty()) {
            std::fprintf(stderr, "startup: session %d did not start\n", i);
            return 1;
        }
    }
    const std::int64_t deadline = appgen::testing::NowNs() + 30000 * kNsPerMs;
    for (;;) {
        bool all = true;
        for (auto& s : sessions) {
            s->Drain();
            all = all && FrameDone(*s);
        }
        if (all) break;
        if (appgen::testing::NowNs() > deadline) {
            std::fprintf(stderr, "startup: not every session showed its title\n");
            return 1;
        }
        ::usleep(2000);
    }
    std::vector<double> own, pss, rss;
    for (auto& s : sessions) {
        own.push_back(static_cast<double>(Rollup(s->Pid(), {"Private_Clean", "Private_Dirty"})) / 1024.0);
        pss.push_back(static_cast<double>(Rollup(s->Pid(), {"Pss"})) / 1024.0);
        rss.push_back(static_cast<double>(Rollup(s->Pid(), {"Rss"})) / 1024.0);
    }
    for (auto& s : sessions) ::kill(s->Pid(), SIGKILL);
    for (auto& s : sessions) s->WaitForExit(kWaitNs);
    std::printf("%d sessions at the title prompt at once\n", n);
    Print("  unshared memory per session", own, "MiB");
    Print("  proportional share per session (Pss)", pss, "MiB");
    Print("  resident per session (Rss)", rss, "MiB");
    return 0;
}

// The CPU the sessions take over `seconds`, their output read all the while,
// as % of a core per session.
double CrowdCpu(std::vector<std::unique_ptr<PtySession>>& sessions, int seconds) {
    double before = 0, after = 0;
    for (auto& s : sessions) before += appgen::bench::CpuNs(s->Pid());
    const std::int64_t until = appgen::testing::NowNs() + seconds * 1000 * kNsPerMs;
    while (appgen::testing::NowNs() < until) {
        for (auto& s : sessions) s->Drain();
        ::usleep(5000);
    }
    for (auto& s : sessions) after += appgen::bench::CpuNs(s->Pid());
    return (after - before) / 1e9 / seconds * 100.0 / static_cast<double>(sessions.size());
}

// N sessions brought to "Kick a Key" (the artist form, every answer "a"), then
// their CPU while the prompt animates, against N floor programs writing the
// same frame at the same rate.
int Kick(int n, const std::vector<std::string>& program, const std::vector<std::string>& floor) {
    std::vector<std::unique_ptr<PtySession>> sessions;
    for (int i = 0; i < n; ++i) {
        sessions.push_back(std::make_unique<PtySession>());
        if (!sessions.back()->Start(Options(program)).empty()) return 1;
    }
    if (!appgen::bench::ReachScreen(sessions, true)) {
        std::fprintf(stderr, "startup: not every session reached Kick a Key\n");
        return 1;
    }
    const double program_cpu = CrowdCpu(sessions, 10);
    for (auto& s : sessions) ::kill(s->Pid(), SIGKILL);
    for (auto& s : sessions) s->WaitForExit(kWaitNs);
    sessions.clear();
    for (int i = 0; i < n; ++i) {
        sessions.push_back(std::make_unique<PtySession>());
        if (!sessions.back()->Start(Options(floor)).empty()) return 1;
    }
    const double floor_cpu = CrowdCpu(sessions, 10);
    for (auto& s : sessions) ::kill(s->Pid(), SIGKILL);
    for (auto& s : sessions) s->WaitForExit(kWaitNs);
    std::printf("%d sessions at \"Kick a Key\" at once, 10 s: CPU per session %.3f %% of a core, "
                "the floor's %.3f %%, ratio %.2f\n",
                n, program_cpu, floor_cpu, floor_cpu > 0 ? program_cpu / floor_cpu : 0.0);
    return 0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: appgen_bench_startup frame OUT.c PROGRAM...\n"
                 "       appgen_bench_startup time RUNS A... [--vs B...]\n"
                 "       appgen_bench_startup crowd N PROGRAM...\n"
                 "       appgen_bench_startup kick N PROGRAM... --vs FLOOR...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return Usage();
    const std::string mode = argv[1];
    const std::string arg = argv[2];
    std::vector<std::string> a, b;
    bool second = false;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--vs") == 0) {
            second = true;
            continue;
        }
        (second ? b : a).emplace_back(argv[i]);
    }
    if (a.empty() || (second && b.empty())) return Usage();
    if (mode == "frame") return WriteFrameProgram(arg, a);
    if (mode == "time") return Time(std::max(1, std::atoi(arg.c_str())), a, b);
    if (mode == "crowd") return Crowd(std::max(1, std::atoi(arg.c_str())), a);
    if (mode == "kick") return Kick(std::max(1, std::atoi(arg.c_str())), a, b);
    return Usage();
}
