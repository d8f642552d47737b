// The host's name, the process id and the time of day.
#include "system/host.h"

#include "system/child.h"
#include "system/files.h"

#include <syslog.h>

#include <ctime>
#include <string_view>

#include <time.h>
#include <unistd.h>

namespace appgen {

std::string MachineName() {
    char name[256] = {};
    // The size is one short of the zeroed buffer, so a cut-off name still ends in NUL.
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

namespace {

// A host name: letters, digits, '-' and '.', neither first nor '.' last.
bool IsHostName(std::string_view name) {
    if (name.empty() || name.size() > 253 || name.front() == '-' || name.front() == '.' || name.back() == '.') {
        return false;
    }
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// The first line of `text`, without its line end.
std::string_view FirstLine(std::string_view text) { return text.substr(0, text.find_first_of("\r\n")); }

}  // namespace

std::string FullMachineName(const std::string& mailname) {
    const Result<FileContents> configured = ReadWholeFile(mailname, 512);
    if (configured && IsHostName(FirstLine(configured->bytes))) return std::string(FirstLine(configured->bytes));
    const std::string name = MachineName();
    if (name.find('.') != std::string::npos) return name;
    // The resolver's canonical name through the system's own tool: linked
    // statically, the program has no name service of its own.
    const Result<ChildResult> run = RunChild({"/bin/hostname", "--fqdn"}, "", HelperEnvironment(), 2000);
    if (run && run->outcome == ChildResult::Outcome::kExited && run->exit_code == 0 && IsHostName(FirstLine(run->output))) {
        return std::string(FirstLine(run->output));
    }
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

std::string LocalTime(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    char text[32];
    if (!::localtime_r(&t, &tm) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm) == 0) return "?";
    return text;
}

// The fixed format keeps a % in `message` from being read as a conversion.
void ToSystemLog(const std::string& message) { ::syslog(LOG_USER | LOG_ERR, "%s", message.c_str()); }

}  // namespace appgen
