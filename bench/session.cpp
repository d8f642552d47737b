// The benchmark's view of a session: the pty library's session, with every
// read and key kept with its time, and the live screen.
#include "session.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace bench {

// Records a pty session as it runs: the output callback logs when and where each read landed and
// feeds the same bytes to the live screen, so conditions tested during a wait see current cells.
// Send logs keys against the same output offsets, which lets frames be matched to keys later. The
// process figures come from the CPU clock and /proc. The callback holds this, so a Session has to
// stay at one address.
Session::Session() {
    chunks_.reserve(1 << 16);
    keys_.reserve(1 << 12);
    pty_.OnOutput([this](std::string_view bytes, std::int64_t time) {
        // The new bytes are already part of Output() here: 20 bytes that bring it to 120 get
        // offset 100.
        chunks_.push_back(Chunk{time, pty_.Output().size() - bytes.size(), bytes.size()});
        live_.Feed(bytes);
    });
}

bool Session::Start(const std::vector<std::string>& args, const std::string& directory) {
    appgen::testing::PtyOptions options;
    options.argv = args;
    options.cwd = directory;
    options.columns = appgen::kScreenColumns;
    options.rows = appgen::kScreenRows;
    options.unset = {"COLORTERM", "LINES", "COLUMNS"};
    options.set = {"TERM=xterm-256color", "LC_ALL=C.UTF-8"};
    // The end of the program shows as the terminal closing, as on a real one.
    options.hold_terminal = false;
    // The pty library answers with an empty value on success.
    return pty_.Start(options).empty();
}

void Session::Send(std::string_view bytes, const std::string& label) {
    // Logged before the write, so the time and the output offset cannot include any of the answer.
    keys_.push_back(KeyEvent{Now(), Output().size(), std::string(bytes), label});
    pty_.Send(bytes);
}

// Asks for the process's CPU clock first and falls back to the coarser ticks in /proc; -1 if
// neither can be read.
std::int64_t Session::CpuTime() const {
    clockid_t clock;
    struct timespec ts;
    if (clock_getcpuclockid(Pid(), &clock) == 0 && clock_gettime(clock, &ts) == 0) {
        return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
    // The clock ticks of /proc/<pid>/stat: fields 14 and 15 after the name.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(Pid()));
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program name may itself hold spaces or parentheses, so the last one is taken; two places
    // on is the state field.
    const auto close_paren = text.rfind(')');
    if (close_paren == std::string::npos) return -1;
    unsigned long long utime = 0, stime = 0;
    if (std::sscanf(text.c_str() + close_paren + 2,
                    "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) {
        return -1;
    }
    // At 100 ticks a second one tick is 10000000 ns.
    return static_cast<std::int64_t>((utime + stime) * (1000000000 / sysconf(_SC_CLK_TCK)));
}

// The voluntary and the nonvoluntary line both contain the searched text, so both are added. An
// unreadable file gives 0.
long Session::ContextSwitches() const {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(Pid()));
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
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(Pid()));
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

}  // namespace bench
