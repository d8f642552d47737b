// Brings program sessions on pseudo-terminals to a screen the benchmarks
// measure at: the title prompt, or "Kick a Key" after the menu and the artist
// form with every answer "a".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pty_session.h"

namespace appgen::bench {

// The program (or the floor) in an 80x25 xterm-256color pseudo-terminal of
// its own, with the environment's size and colour hints taken away.
testing::PtyOptions SessionOptions(const std::vector<std::string>& argv);

// True once every session shows the screen, false after a minute.
bool ReachScreen(std::vector<std::unique_ptr<testing::PtySession>>& sessions, bool kick);

}  // namespace appgen::bench
