// The socket transport. Every send and receive is non-blocking by its own
// flags (MSG_DONTWAIT), not by the descriptor's: the board shares the open
// socket with this process and its mode is left as the board set it. Sends
// never raise SIGPIPE (MSG_NOSIGNAL), whatever the signal's disposition.
#include "system/socket_transport.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "system/monotonic_clock.h"

#if __has_include(<linux/sockios.h>)
#include <linux/sockios.h>
#endif

namespace appgen {
namespace {

// Keepalive: the first probe after a minute of silence, then every 10 s; six
// unanswered probes end the connection. Data not acknowledged for a minute
// ends it too (a caller whose line died while the screen was being sent).
constexpr int kKeepIdleS = 60;
constexpr int kKeepIntervalS = 10;
constexpr int kKeepCount = 6;
constexpr unsigned kUserTimeoutMs = 60000;

void SetOption(int fd, int level, int name, int value) {
    // Fails harmlessly on a socket that is not TCP (a socket pair in tests).
    ::setsockopt(fd, level, name, &value, sizeof value);
}

int PollTimeout(std::int64_t now, std::int64_t until) {
    if (until == kNoDeadline) return 60000;
    const std::int64_t wait = until - now;
    return wait <= 0 ? 0 : wait > 60000 ? 60000 : static_cast<int>(wait);
}

void Merge(TransportEvents& into, const TransportEvents& from) {
    into.interrupt |= from.interrupt;
    into.hang_up |= from.hang_up;
    into.resized |= from.resized;
    into.redraw |= from.redraw;
    into.stop |= from.stop;
}

bool LineGone(int error) {
    return error != EAGAIN && error != EWOULDBLOCK && error != EINTR;
}

}  // namespace

SocketTransport::SocketTransport(int fd, SocketTransportOptions options)
    : fd_(fd), options_(std::move(options)), wait_set_(options_.outside.wake_fd, fd_) {
    SetOption(fd_, SOL_SOCKET, SO_KEEPALIVE, 1);
    SetOption(fd_, IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdleS);
    SetOption(fd_, IPPROTO_TCP, TCP_KEEPINTVL, kKeepIntervalS);
    SetOption(fd_, IPPROTO_TCP, TCP_KEEPCNT, kKeepCount);
#ifdef TCP_USER_TIMEOUT
    SetOption(fd_, IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(kUserTimeoutMs));
#endif
    // Frames go out whole, in one write each: no reason to hold a short one back.
    SetOption(fd_, IPPROTO_TCP, TCP_NODELAY, 1);
    if (options_.telnet) {
        telnet_.emplace();
        pending_ = telnet_->TakeReplies();
        SendPending();
    }
}

void SocketTransport::HangUp() {
    if (hung_up_) return;
    hung_up_ = true;
    input_ended_ = true;
    events_.hang_up = true;
    pending_.clear();
}

void SocketTransport::TakeOutside() {
    if (options_.outside.take) Merge(events_, options_.outside.take());
}

bool SocketTransport::SendPending() {
    while (!hung_up_ && !pending_.empty()) {
        const ssize_t n = ::send(fd_, pending_.data(), pending_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            pending_.erase(0, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && !LineGone(errno)) {
            break;  // no room just now
        } else {
            HangUp();
        }
    }
    return !hung_up_;
}

bool SocketTransport::SendAll(std::int64_t timeout_ms) {
    std::size_t sent = 0;
    const std::int64_t start = MonotonicMs();
    const std::int64_t give_up_at = timeout_ms < 0 ? kNoDeadline : start + timeout_ms;
    std::int64_t stall_until = std::min(start + options_.write_stall_ms, give_up_at);
    while (!hung_up_ && sent < pending_.size()) {
        const ssize_t n = ::send(fd_, pending_.data() + sent, pending_.size() - sent,
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            stall_until = std::min(MonotonicMs() + options_.write_stall_ms, give_up_at);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || LineGone(errno)) {
            HangUp();
            break;
        }
        const std::int64_t now = MonotonicMs();
        if (now >= stall_until) {
            HangUp();  // the caller has taken nothing for too long: gone
            break;
        }
        wait_set_.Watch(true, WaitSet::kOut);
        if (wait_set_.Wait(PollTimeout(now, stall_until)).woken) TakeOutside();
        if (events_.interrupt || events_.hang_up) {
            // Asked to end while the caller is not taking bytes: drop the rest.
            pending_.clear();
            return false;
        }
    }
    if (hung_up_) return false;
    pending_.erase(0, sent);
    return true;
}

bool SocketTransport::Wait(std::int64_t timeout_ms, bool want_input) {
    TakeOutside();
    if (events_.Any()) return false;
    const bool listen = want_input && !input_ended_;
    // Even unasked for reading or writing, a reset shows as an error or hang-up.
    wait_set_.Watch(!hung_up_, (listen ? WaitSet::kIn : 0) | (pending_.empty() ? 0 : WaitSet::kOut));
    const WaitSet::Ready ready =
        wait_set_.Wait(timeout_ms < 0 ? 60000 : static_cast<int>(std::min<std::int64_t>(timeout_ms, 60000)));
    if (ready.woken) TakeOutside();
    if (ready.writable) SendPending();
    if (!listen && ready.broken) HangUp();
    return listen && (ready.readable || ready.broken);
}

ReadResult SocketTransport::Read(std::uint8_t* bytes, std::size_t room, std::size_t& got) {
    got = 0;
    if (input_ended_) return ReadResult::kEnd;
    if (room == 0) return ReadResult::kNothing;
    ssize_t n;
    do {
        n = ::recv(fd_, bytes, room, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && !LineGone(errno)) return ReadResult::kNothing;
    if (n <= 0) {
        // 0: the caller closed the connection; ECONNRESET, ETIMEDOUT (keepalive)
        // and the like: the line is gone.
        HangUp();
        return ReadResult::kEnd;
    }
    got = static_cast<std::size_t>(n);
    if (telnet_) {
        got = telnet_->Filter(bytes, got, bytes);
        if (telnet_->TakeResized()) events_.resized = true;
        if (telnet_->HasReplies()) {
            pending_ += telnet_->TakeReplies();
            SendPending();
        }
    }
    return got > 0 ? ReadResult::kBytes : ReadResult::kNothing;
}

bool SocketTransport::InputReady() {
    if (input_ended_) return true;
    struct pollfd p = {fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

bool SocketTransport::Write(std::string_view bytes, std::int64_t timeout_ms) {
    if (hung_up_) return false;
    if (telnet_) {
        telnet::Layer::Escape(bytes, pending_);
    } else {
        pending_.append(bytes);
    }
    return SendAll(timeout_ms);
}

TransportEvents SocketTransport::TakeEvents() {
    TakeOutside();
    const TransportEvents taken = events_;
    events_ = {};
    return taken;
}

std::optional<TerminalSize> SocketTransport::Size() {
    if (!telnet_) return std::nullopt;
    return telnet_->WindowSize();
}

std::optional<std::size_t> SocketTransport::OutputQueued() {
#ifdef SIOCOUTQ
    int queued = 0;
    if (!hung_up_ && ::ioctl(fd_, SIOCOUTQ, &queued) == 0 && queued >= 0) {
        return pending_.size() + static_cast<std::size_t>(queued);
    }
#endif
    return std::nullopt;
}

void SocketTransport::Drain(int timeout_ms) {
    const std::int64_t until = MonotonicMs() + std::max(timeout_ms, 0);
    for (;;) {
        SendPending();
        const auto queued = OutputQueued();
        const std::int64_t now = MonotonicMs();
        if (hung_up_ || !queued || *queued == 0 || now >= until) return;
        // The kernel does not tell when the peer takes bytes: look again shortly.
        struct pollfd p = {fd_, static_cast<short>(pending_.empty() ? 0 : POLLOUT), 0};
        ::poll(&p, 1, std::min(PollTimeout(now, until), 10));
        if (p.revents & (POLLERR | POLLHUP)) HangUp();
    }
}

}  // namespace appgen
