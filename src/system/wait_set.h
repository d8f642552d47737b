// One wait on one descriptor: an epoll set of a wake descriptor (the signals'
// self-pipe, readable when something happened outside the byte stream) and
// the descriptor a transport talks over, made at the first wait and kept from
// wait to wait, so that a wait costs one call whatever is watched. Where the
// set cannot be had (a regular file, which epoll does not take) every wait
// polls the two descriptors instead.
#pragma once

#include <cstdint>

namespace appgen {

class WaitSet {
public:
    static constexpr unsigned kIn = 1;   // readable
    static constexpr unsigned kOut = 2;  // room to write

    // `wake_fd` and `fd` stay their owners'; either may be -1 (not watched).
    WaitSet(int wake_fd, int fd) : wake_fd_(wake_fd), fd_(fd) {}
    ~WaitSet();
    WaitSet(const WaitSet&) = delete;
    WaitSet& operator=(const WaitSet&) = delete;

    // What the following waits look for on `fd`: kIn and kOut as asked, and
    // an error or hang-up always. Unwatched, nothing at all is seen of it.
    void Watch(bool watched, unsigned events = 0) {
        watched_ = watched;
        events_ = watched ? events : 0;
    }

    struct Ready {
        bool woken = false;     // the wake descriptor is readable: the caller drains it
        bool readable = false;
        bool writable = false;
        bool broken = false;    // an error or hang-up on `fd`
    };
    // Sleeps at most `timeout_ms` (-1: no limit) for either descriptor.
    Ready Wait(int timeout_ms);

private:
    bool Apply();
    Ready Poll(int timeout_ms) const;

    int wake_fd_;
    int fd_;
    bool watched_ = false;
    unsigned events_ = 0;
    int set_ = -1;              // the epoll set, made at the first wait
    bool failed_ = false;       // no set: poll
    bool in_set_ = false;       // what the set holds for `fd` now
    unsigned set_events_ = 0;
};

}  // namespace appgen
