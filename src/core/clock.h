// The session's clock: milliseconds on a clock that never goes back. The
// program's one source of time; a real one reads the system's monotonic clock,
// the tests' one moves only when they say.
#pragma once

#include <cstdint>

namespace appgen {

// A deadline that never comes.
inline constexpr std::int64_t kNoDeadline = INT64_MAX;
// A wait without a time limit.
inline constexpr std::int64_t kWaitForever = -1;

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t NowMs() = 0;
};

// How long until `deadline`, as a wait takes it: kWaitForever for no
// deadline, 0 for one already past.
inline std::int64_t TimeoutUntil(std::int64_t deadline, std::int64_t now) {
    if (deadline == kNoDeadline) return kWaitForever;
    return deadline > now ? deadline - now : 0;
}

}  // namespace appgen
