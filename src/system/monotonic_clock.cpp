/*
 * Turns CLOCK_MONOTONIC into whole milliseconds, rounded down: 2 s and 1999999 ns give 2001.
 */
#include "system/monotonic_clock.h"

#include <time.h>

namespace appgen {

[[gnu::hot]] std::int64_t MonotonicMs() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace appgen
