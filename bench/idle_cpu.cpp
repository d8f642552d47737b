// Idle CPU side by side: N sessions of the program and N floor programs on
// pseudo-terminals of 80x25 at the same time, the program's brought to a
// screen that animates (the title's spinner, or "Kick a Key"), the floor's
// writing frames of the same size at the same rate. Both groups' CPU is read
// over the same windows (the scheduler's own count, in nanoseconds), so a
// busy moment of the machine falls on both; the ratio window by window,
// median and spread.
//   appgen_bench_idle N title|kick|none WINDOWS SECONDS PROGRAM... --vs FLOOR...
// `none` brings PROGRAM to no screen: a floor against a floor, or against a
// variant of it, tells the measurement's own spread.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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

constexpr std::int64_t kWaitNs = 5000 * kNsPerMs;

const auto& Options = appgen::bench::SessionOptions;

using appgen::bench::CpuNs;

double Sum(const std::vector<std::unique_ptr<PtySession>>& sessions) {
    double ns = 0;
    for (const auto& s : sessions) ns += CpuNs(s->Pid());
    return ns;
}

void Print(const char* what, std::vector<double> v, const char* unit) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    std::printf("  %-34s median %8.4f %s  (min %.4f, max %.4f, %zu windows)\n", what, median, unit, v.front(),
                v.back(), n);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7) {
        std::fprintf(stderr, "usage: appgen_bench_idle N title|kick|none WINDOWS SECONDS PROGRAM... --vs FLOOR...\n");
        return 2;
    }
    const int n = std::max(1, std::atoi(argv[1]));
    const bool kick = std::string_view(argv[2]) == "kick";
    const bool none = std::string_view(argv[2]) == "none";
    const int windows = std::max(1, std::atoi(argv[3]));
    const double seconds = std::atof(argv[4]);
    std::vector<std::string> program, floor;
    bool vs = false;
    for (int i = 5; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--vs") {
            vs = true;
        } else {
            (vs ? floor : program).push_back(argv[i]);
        }
    }
    if (program.empty() || floor.empty()) return 2;

    std::vector<std::unique_ptr<PtySession>> programs, floors;
    for (int i = 0; i < n; ++i) {
        programs.push_back(std::make_unique<PtySession>());
        if (!programs.back()->Start(Options(program)).empty()) return 1;
        floors.push_back(std::make_unique<PtySession>());
        if (!floors.back()->Start(Options(floor)).empty()) return 1;
    }
    if (!none && !appgen::bench::ReachScreen(programs, kick)) {
        std::fprintf(stderr, "idle: not every session reached %s\n", kick ? "Kick a Key" : "the title");
        return 1;
    }
    std::vector<double> own, floor_own, ratio;
    for (int w = 0; w < windows; ++w) {
        const double p0 = Sum(programs), f0 = Sum(floors);
        const std::int64_t start = appgen::testing::NowNs();
        const std::int64_t until = start + static_cast<std::int64_t>(seconds * 1000) * kNsPerMs;
        while (appgen::testing::NowNs() < until) {
            for (auto& s : programs) s->Drain();
            for (auto& s : floors) s->Drain();
            ::usleep(5000);
        }
        const double wall = static_cast<double>(appgen::testing::NowNs() - start);
        const double p = (Sum(programs) - p0) / wall * 100.0 / n;
        const double f = (Sum(floors) - f0) / wall * 100.0 / n;
        own.push_back(p);
        floor_own.push_back(f);
        ratio.push_back(f > 0 ? p / f : 0);
    }
    for (auto* group : {&programs, &floors}) {
        for (auto& s : *group) ::kill(s->Pid(), SIGKILL);
        for (auto& s : *group) s->WaitForExit(kWaitNs);
    }
    std::printf("%d sessions at %s and %d floor programs, side by side, %d windows of %.0f s\n", n,
                none ? "no screen" : kick ? "\"Kick a Key\"" : "the title prompt", n, windows, seconds);
    Print("CPU per session, the program", own, "% of a core");
    Print("CPU per session, the floor", floor_own, "% of a core");
    Print("ratio, window by window", ratio, "x");
    return 0;
}
