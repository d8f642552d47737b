// Running another program for a while: a helper such as the mail system's
// sendmail, given its standard input, its output collected, and ended when it
// takes longer than it may.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure.h"

namespace appgen {

// How a program that ran ended.
struct ChildResult {
    enum class Outcome { kExited, kSignalled, kTimedOut, kBrokenOff };
    Outcome outcome = Outcome::kExited;
    int exit_code = 0;  // kExited: the exit status; kSignalled: the signal
    std::string output; // standard output and error, the first few kilobytes
    std::size_t input_read = 0;  // bytes of the input it had read when it ended
};

// Runs `argv` (argv[0] an absolute path) with `input` on its standard input
// (a file of its own, so that how much of it was read is known)
// and `environment` ("NAME=value") as its whole environment, in a process
// group of its own, with no descriptor of this process but the three it is
// given and the default action for every signal. Waits at most `timeout_ms`
// from the start; then the group is killed (SIGKILL) and the outcome is
// kTimedOut. When `stop` is given and says so while the helper runs, the
// group is killed at once and the outcome is kBrokenOff (the program is
// ending: a signal). The failure when it could not be started (its words say
// why: "no such file or directory").
Result<ChildResult> RunChild(const std::vector<std::string>& argv, std::string_view input,
                             const std::vector<std::string>& environment, int timeout_ms,
                             const std::function<bool()>& stop = {});

// The fixed environment of a helper program: PATH of the system's
// directories and nothing else, so that nothing a caller put in this
// process's environment (a telnet client's variables, a web request's
// headers) reaches the helper.
std::vector<std::string> HelperEnvironment();

}  // namespace appgen
