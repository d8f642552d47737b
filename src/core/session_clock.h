// The clock rule of a session: the idle timeout and the time the session has.
// Given when the session started and when the last key came, it says what
// the bottom row's notice reads at a moment, when it next changes, and when
// the session is over. Pure: the times come in, decisions go out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/clock.h"

namespace appgen {

struct ClockLimits {
    // With no key for this long the session is over; a notice counts down
    // the last minute, second by second.
    std::optional<std::int64_t> idle_timeout_ms;
    // The time the session has; notices at 5, 3, 2 and 1 minutes left.
    std::optional<std::int64_t> time_limit_ms;
};

// What an Advance brought: the bottom row's notice changed, and the moments a
// conversation of lines says a line for (a time-left notice fell due; the
// idle warning began).
struct ClockEvents {
    bool notice_changed = false;
    // A time-left notice fell due: the whole minutes left (rounded up); 0 for none.
    std::int64_t time_left_minutes = 0;
    // The idle warning began: the whole seconds left (rounded up); 0 for none.
    std::int64_t idle_seconds_left = 0;
};

class SessionClock {
public:
    // How long before the idle timeout its notice shows.
    static constexpr std::int64_t kIdleWarningMs = 60'000;
    // How long a time-left notice stays.
    static constexpr std::int64_t kTimeNoticeMs = 10'000;
    // A write gets at least this long, even once the session's time is over:
    // the last frame or line, and the terminal's modes, still reach a
    // terminal that takes them.
    static constexpr std::int64_t kEndGraceMs = 1000;

    explicit SessionClock(const ClockLimits& limits) : limits_(limits) {}

    // The session starts at `now`; that counts as its last key.
    void Start(std::int64_t now);
    // A key came at `now`.
    void KeyAt(std::int64_t now) {
        last_key_at_ = now;
        idle_warned_ = false;
    }

    // Brings the notices up to `now`.
    ClockEvents Advance(std::int64_t now);
    // The notice for the bottom row, empty when none (as of the last Advance).
    const std::string& Notice() const { return notice_; }
    // Whether the session is over (as of the last Advance); it stays over.
    bool TimeUp() const { return time_up_; }
    // Whether it is over because the session's time ran out (not for want of keys).
    bool TimeLimitReached() const { return time_limit_reached_; }
    // How many of the time-left notices (5, 3, 2, 1 minutes) are due so far.
    int TimeNoticesGiven() const { return time_notices_given_; }

    // When Advance next has something to change, after `now`.
    std::int64_t NextEvent(std::int64_t now) const;
    // When the session is over whatever else happens, if no key comes: the
    // limit for any wait, the terminal's included. kNoDeadline without limits.
    std::int64_t EndsAt() const;
    // How long a write at `now` may wait for the terminal: no longer than the
    // session lasts (kEndGraceMs at least), so that a terminal that takes
    // nothing ends it when its time is over, as a hang-up does.
    std::int64_t WriteTimeout(std::int64_t now) const;
    // When the idle warning of a conversation of lines falls due: a minute
    // before the end, or half-way for a timeout of a minute or less, so that
    // it never comes at once after a line.
    std::int64_t IdleWarningAt() const;

private:
    ClockLimits limits_;
    std::int64_t started_at_ = 0;
    std::int64_t last_key_at_ = 0;
    int time_notices_given_ = 0;
    std::int64_t notice_until_ = 0;
    bool time_up_ = false;
    bool time_limit_reached_ = false;
    bool idle_warned_ = false;  // the idle warning began since the last key
    std::string notice_;
};

}  // namespace appgen
