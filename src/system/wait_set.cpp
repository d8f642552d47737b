/*
 * Sleeps on a wake descriptor and one other, through an epoll set kept between waits or, failing
 * that, through poll. Watch only records what is wanted; the next Wait has Apply carry the
 * difference into the kernel's set before it sleeps. A failed epoll setup call sets failed_, which
 * is not cleared again, so later waits go straight to Poll.
 */
#include "system/wait_set.h"

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace appgen {
namespace {

std::uint32_t EpollEvents(unsigned events) {
    return ((events & WaitSet::kIn) ? EPOLLIN : 0u) | ((events & WaitSet::kOut) ? EPOLLOUT : 0u);
}

}  // namespace

WaitSet::~WaitSet() {
    if (set_ >= 0) ::close(set_);
}

// Brings the set in line with what is watched; only a change costs a call.
[[gnu::hot]] bool WaitSet::Apply() {
    if (failed_) return false;
    if (set_ < 0) {
        set_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (set_ < 0) {
            failed_ = true;
            return false;
        }
        if (wake_fd_ >= 0) {
            struct epoll_event wake {};
            wake.events = EPOLLIN;
            wake.data.fd = wake_fd_;
            if (::epoll_ctl(set_, EPOLL_CTL_ADD, wake_fd_, &wake) != 0) {
                failed_ = true;
                return false;
            }
        }
    }
    // An unwatched descriptor has to leave the set, not stay with an empty mask: epoll reports
    // errors and hang-ups unasked, so a hung-up one would end each wait at once.
    const bool want = watched_ && fd_ >= 0;
    if (want == in_set_ && (!want || events_ == set_events_)) return true;
    struct epoll_event watch {};
    watch.events = EpollEvents(events_);
    watch.data.fd = fd_;
    // Watching kIn first adds the descriptor, a change to kIn | kOut modifies it, and Watch(false)
    // deletes it.
    const int op = !want ? EPOLL_CTL_DEL : in_set_ ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (::epoll_ctl(set_, op, fd_, &watch) != 0) {
        failed_ = true;
        return false;
    }
    in_set_ = want;
    set_events_ = want ? events_ : 0;
    return true;
}

WaitSet::Ready WaitSet::Poll(int timeout_ms) const {
    // poll skips a negative descriptor, so -1 hides hang-ups too.
    struct pollfd fds[2] = {
        {wake_fd_, POLLIN, 0},
        {watched_ ? fd_ : -1,
         static_cast<short>(((events_ & kIn) ? POLLIN : 0) | ((events_ & kOut) ? POLLOUT : 0)), 0}};
    Ready ready;
    if (::poll(fds, 2, timeout_ms) <= 0) return ready;
    ready.woken = (fds[0].revents & POLLIN) != 0;
    ready.readable = (fds[1].revents & POLLIN) != 0;
    ready.writable = (fds[1].revents & POLLOUT) != 0;
    ready.broken = (fds[1].revents & (POLLERR | POLLHUP)) != 0;
    return ready;
}

[[gnu::hot]] WaitSet::Ready WaitSet::Wait(int timeout_ms) {
    if (!Apply()) return Poll(timeout_ms);
    struct epoll_event events[2];
    const int n = ::epoll_wait(set_, events, 2, timeout_ms);
    Ready ready;
    // On a timeout n is 0 and on an interrupted wait -1: the loop does not run and nothing is
    // reported ready.
    for (int i = 0; i < n; ++i) {
        const std::uint32_t got = events[i].events;
        if (events[i].data.fd != fd_ || !in_set_) {
            ready.woken = true;
        } else {
            ready.readable = (got & EPOLLIN) != 0;
            ready.writable = (got & EPOLLOUT) != 0;
            ready.broken = (got & (EPOLLERR | EPOLLHUP)) != 0;
        }
    }
    return ready;
}

}  // namespace appgen
