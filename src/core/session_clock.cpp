/*
 * Works out a session's idle timeout, time limit and notices from the times passed in; it reads no
 * clock itself. Start and KeyAt move the marks from which each deadline is computed. Advance is
 * the step that changes the notice, the count of notices given and the time-up flags, while
 * NextEvent, EndsAt and WriteTimeout just compute from them. Call Advance for a moment before
 * NextEvent for the same moment, since NextEvent relies on the state Advance left.
 */
#include "core/session_clock.h"

#include <algorithm>

namespace appgen {
namespace {

// Must stay in descending order: Advance walks it with time_notices_given_ and stops at the first
// entry not yet due.
constexpr int kNoticeMinutes[] = {5, 3, 2, 1};
constexpr int kNotices = 4;

}  // namespace

void SessionClock::Start(std::int64_t now) {
    started_at_ = last_key_at_ = now;
    idle_warned_ = false;
}

std::int64_t SessionClock::IdleWarningAt() const {
    if (!limits_.idle_timeout_ms) return kNoDeadline;
    const std::int64_t timeout = *limits_.idle_timeout_ms;
    // A 300,000 ms timeout warns 240,000 ms after the last key, a 40,000 ms one after 20,000.
    return last_key_at_ + (timeout > kIdleWarningMs ? timeout - kIdleWarningMs : timeout / 2);
}

[[gnu::hot]] ClockEvents SessionClock::Advance(std::int64_t now) {
    ClockEvents events;
    std::string notice;
    if (limits_.idle_timeout_ms) {
        const std::int64_t end = last_key_at_ + *limits_.idle_timeout_ms;
        // idle_warned_ makes this fire once per silence; the next key rearms it.
        if (now < end && !idle_warned_ && now >= IdleWarningAt()) {
            idle_warned_ = true;
            events.idle_seconds_left = (end - now + 999) / 1000;
        }
        if (now >= end) {
            time_up_ = true;
        } else if (now >= end - kIdleWarningMs) {
            const std::int64_t seconds = (end - now + 999) / 1000;
            notice = " No key for a while: this session ends in " + std::to_string(seconds) +
                     " s unless a key comes.";
        }
    }
    if (limits_.time_limit_ms) {
        const std::int64_t left = started_at_ + *limits_.time_limit_ms - now;
        if (left <= 0) {
            time_up_ = true;
            time_limit_reached_ = true;
        } else {
            // One late call can pass several marks: with 90,000 ms left it counts off 5, 3 and 2
            // together and reports 2 minutes once. The bound is tested first to keep the index
            // inside the table.
            while (time_notices_given_ < kNotices && left <= kNoticeMinutes[time_notices_given_] * 60'000) {
                ++time_notices_given_;
                notice_until_ = now + kTimeNoticeMs;
                events.time_left_minutes = (left + 59'999) / 60'000;
            }
            // The idle countdown takes precedence, but notice_until_ keeps running behind it.
            if (notice.empty() && time_notices_given_ > 0 && now < notice_until_) {
                const std::int64_t minutes = (left + 59'999) / 60'000;
                notice = " Time left in this session: " + std::to_string(minutes) +
                         (minutes == 1 ? " minute." : " minutes.");
            }
        }
    }
    if (notice != notice_) {
        notice_ = std::move(notice);
        events.notice_changed = true;
    }
    return events;
}

[[gnu::hot]] std::int64_t SessionClock::NextEvent(std::int64_t now) const {
    std::int64_t next = kNoDeadline;
    if (limits_.idle_timeout_ms) {
        const std::int64_t end = last_key_at_ + *limits_.idle_timeout_ms;
        const std::int64_t warn = end - kIdleWarningMs;
        // During the warning the count goes down once a second: it next
        // changes when the time left reaches a whole second below now's.
        const std::int64_t to_next_second = (end - now) % 1000 == 0 ? 1000 : (end - now) % 1000;
        // With 12,300 ms left the notice reads 13, so the next change is 300 ms away, when it
        // becomes 12.
        next = std::min(next, now < warn ? warn : std::min(end, now + to_next_second));
        if (!idle_warned_ && now < IdleWarningAt()) next = std::min(next, IdleWarningAt());
    }
    if (limits_.time_limit_ms) {
        const std::int64_t end = started_at_ + *limits_.time_limit_ms;
        next = std::min(next, end);
        if (time_notices_given_ < kNotices) {
            next = std::min(next, end - kNoticeMinutes[time_notices_given_] * 60'000);
        }
        if (!notice_.empty() && notice_until_ > now) next = std::min(next, notice_until_);
    }
    return next;
}

[[gnu::hot]] std::int64_t SessionClock::WriteTimeout(std::int64_t now) const {
    const std::int64_t timeout = TimeoutUntil(EndsAt(), now);
    // kWaitForever is returned before the floor is applied, so the grace cannot replace it.
    return timeout == kWaitForever ? timeout : std::max(timeout, kEndGraceMs);
}

std::int64_t SessionClock::EndsAt() const {
    std::int64_t end = kNoDeadline;
    if (limits_.idle_timeout_ms) end = std::min(end, last_key_at_ + *limits_.idle_timeout_ms);
    if (limits_.time_limit_ms) end = std::min(end, started_at_ + *limits_.time_limit_ms);
    return end;
}

}  // namespace appgen
