// The host's name, the process id and the time of day.
#include "system/host.h"

#include <time.h>
#include <unistd.h>

namespace appgen {

std::string MachineName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

long ProcessId() { return static_cast<long>(::getpid()); }

std::int64_t UnixTime() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
}

}  // namespace appgen
