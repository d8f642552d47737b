// What the process learns from its surroundings and does to its own standard
// descriptors: the environment, the width of standard output, standard error
// taken off a caller's screen.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "core/failure.h"

namespace appgen {

// The value of an environment variable, if it is set.
std::optional<std::string> Environment(const char* name);

// Whether standard output is a terminal.
bool StandardOutputIsTerminal();
// Writes `text` to `out` and flushes it; the failure names the output and
// why (a full disk, a reader that closed the pipe: SIGPIPE is ignored from
// the first call on, so a closed pipe is told, not a silent death).
std::optional<Failure> WriteOutput(std::FILE* out, std::string_view text);

// Whether standard input is a terminal.
bool StandardInputIsTerminal();

// The width a table for standard output may take: the terminal's columns,
// else COLUMNS, else 80.
int StandardOutputWidth();

// Points standard error at /dev/null (in a door on standard input and output
// it is the caller's screen).
void SilenceStandardError();

}  // namespace appgen
