// Facts of the machine and the moment: the host's name, this process's id,
// the time of day.
#pragma once

#include <cstdint>
#include <string>

namespace appgen {

// The machine's name (gethostname), or "localhost" when it has none.
std::string MachineName();

long ProcessId();

// Seconds since 1970-01-01 UTC.
std::int64_t UnixTime();

}  // namespace appgen
