// The process's environment and its standard descriptors.
#include "system/process.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "system/host_error.h"

namespace appgen {

std::optional<std::string> Environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    // Copied, since a later setenv may change what getenv points to.
    return std::string(value);
}

std::optional<Failure> WriteOutput(std::FILE* out, std::string_view text) {
    std::signal(SIGPIPE, SIG_IGN);
    // Cleared so that a failure that leaves errno unset becomes EIO below, not an earlier call's
    // error.
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // Buffered text may fail only when flushed, so both steps must succeed.
    if (written && std::fflush(out) == 0) return std::nullopt;
    const int error = errno;
    if (error == EPIPE) return Failure{"the output", "the reader closed it", Cause::kConnection};
    return HostFailureOf("the output", error != 0 ? error : EIO);
}

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }
bool StandardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

int StandardOutputWidth() {
    struct winsize ws;
    // A terminal that reports 0 columns falls through to COLUMNS.
    if (::isatty(STDOUT_FILENO) && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
        return ws.ws_col;
    }
    if (const char* columns = std::getenv("COLUMNS")) {
        // atoi reads leading digits: "132x" gives 132, "wide" gives 0 and so the width 80.
        const int n = std::atoi(columns);
        if (n > 0) return n;
    }
    return 80;
}

void SilenceStandardError() {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // If /dev/null does not open, standard error stays as it was.
    if (null >= 0) {
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
}

}  // namespace appgen
