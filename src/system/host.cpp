// The host's name, the process id and the time of day.
#include "system/host.h"

#include <syslog.h>

#include <ctime>

#include <time.h>
#include <unistd.h>

namespace appgen {

std::string MachineName() {
    char name[256] = {};
    // The size is one short of the zeroed buffer, so a cut-off name still ends in NUL.
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

long ProcessId() { return static_cast<long>(::getpid()); }

std::int64_t UnixTime() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
}

std::string UtcTimeText(std::int64_t seconds) {
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm utc{};
    ::gmtime_r(&when, &utc);
    char text[32];
    // Twenty characters for a four-digit year; 0, and so an empty string, if it did not fit.
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, n);
}

// The fixed format keeps a % in `message` from being read as a conversion.
void ToSystemLog(const std::string& message) { ::syslog(LOG_USER | LOG_ERR, "%s", message.c_str()); }

}  // namespace appgen
