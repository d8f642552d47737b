// Connections to a board: made back to its port, or taken over by number.
#include "system/board_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "system/monotonic_clock.h"
#include "system/host_error.h"

namespace appgen {
namespace {

// A deadline already passed becomes 0, a look without waiting, since poll(2) takes a negative
// timeout as no limit at all.
int PollTimeout(std::int64_t now, std::int64_t until) {
    const std::int64_t wait = until - now;
    return wait <= 0 ? 0 : wait > 60000 ? 60000 : static_cast<int>(wait);
}

}  // namespace

Result<Handle> ConnectToBoard(const std::string& host, int port, int timeout_ms) {
    struct sockaddr_storage address = {};
    socklen_t address_length = 0;
    // Both pointers look at the same storage, which is large enough for either family; whichever
    // parse succeeds decides the family and the length passed on to connect.
    auto* v4 = reinterpret_cast<struct sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<struct sockaddr_in6*>(&address);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        address_length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        address_length = sizeof *v6;
    } else {
        return Failure{"", "not a numeric address", Cause::kBadData};
    }
    // Non-blocking from the start, so that connect returns at once with EINPROGRESS and the wait
    // is bounded by poll instead of by the system's own connect timeout.
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return LastFailure("");
    const int started = ::connect(fd, reinterpret_cast<const struct sockaddr*>(&address), address_length);
    int error = started == 0 ? 0 : errno;
    if (error == EINPROGRESS) {
        // The deadline is fixed once, so a wait restarted after a signal gets the time left and
        // not the full timeout again.
        const std::int64_t until = MonotonicMs() + timeout_ms;
        for (;;) {
            const std::int64_t now = MonotonicMs();
            struct pollfd p = {fd, POLLOUT, 0};
            const int ready = ::poll(&p, 1, PollTimeout(now, until));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) {
                ::close(fd);
                // Rounded up to whole seconds: 1500 ms reads "2 s" and 2000 ms also "2 s", so a
                // short timeout is not shown as 0.
                return Failure{"", "no answer within " + std::to_string((timeout_ms + 999) / 1000) + " s",
                               Cause::kTimedOut};
            }
            socklen_t length = sizeof error;
            // A socket turns writable when the connection fails as well as when it succeeds;
            // SO_ERROR tells which, with 0 for connected.
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
            break;
        }
    }
    if (error != 0) {
        ::close(fd);
        return FailureOf("", CauseOf(error));
    }
    // The transport asks for non-blocking sends and receives call by call.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The failure returns above close the descriptor themselves; from here on it belongs to the
    // handle.
    return Handle::Own(fd);
}

std::optional<Handle> HandedSocket(long handle) {
    // Checked before narrowing, as a 64-bit 4294967299 would otherwise become descriptor 3.
    if (handle < 0 || handle > INT_MAX) return std::nullopt;
    const int fd = static_cast<int>(handle);
    struct stat st {};
    // The number comes from outside, so it may be closed or name a file or a terminal; fstat sorts
    // those out, and SO_TYPE below turns away datagram sockets.
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
    int type = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) return std::nullopt;
    // Borrowed and not owned, because closing this socket is the board's business.
    return Handle::Borrow(fd);
}

}  // namespace appgen
