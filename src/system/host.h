// Facts of the machine and the moment: the host's name, this process's id,
// the time of day.
#pragma once

#include <cstdint>
#include <string>

namespace appgen {

// The machine's name (gethostname), or "localhost" when it has none.
std::string MachineName();

// The machine's full name, as mail names it: the one line of `mailname`
// (Debian's name of the host for its mail system) when that is a host name;
// otherwise MachineName() when it holds a dot; otherwise the fully qualified
// name that `hostname --fqdn` finds (asked for at most two seconds);
// otherwise MachineName().
std::string FullMachineName(const std::string& mailname = "/etc/mailname");

long ProcessId();

// Seconds since 1970-01-01 UTC.
std::int64_t UnixTime();

// `seconds` since the epoch as UTC in the log's form, "2026-12-25T18:00:00Z".
std::string UtcTimeText(std::int64_t seconds);

// `seconds` since the epoch as the local "YYYY-MM-DD HH:MM", or "?".
std::string LocalTime(std::int64_t seconds);

// One line for the host's staff on the system log (syslog, facility user):
// what the program cannot tell on a screen that is the applicant's.
void ToSystemLog(const std::string& message);

}  // namespace appgen
