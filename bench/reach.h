// Brings program sessions on pseudo-terminals to a screen the benchmarks
// measure at: the title prompt, or "Kick a Key" after the menu and the artist
// form with every answer "a".
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "pty_session.h"

namespace appgen::bench {

// The program (or the floor) in an 80x25 xterm-256color pseudo-terminal of
// its own, with the environment's size and colour hints taken away.
testing::PtyOptions SessionOptions(const std::vector<std::string>& argv);

// The CPU time a process has had so far, in nanoseconds, as the scheduler
// counts it (/proc/PID/schedstat): exact, where /proc/PID/stat's user and
// system times come in clock ticks of 10 ms.
double CpuNs(pid_t pid);

// True once every session shows the screen, false after a minute.
bool ReachScreen(std::vector<std::unique_ptr<testing::PtySession>>& sessions, bool kick);

}  // namespace appgen::bench
