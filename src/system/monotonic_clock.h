// The system's monotonic clock, in milliseconds.
#pragma once

#include <cstdint>

#include "core/clock.h"

namespace appgen {

// Milliseconds on the system's monotonic clock.
std::int64_t MonotonicMs();

class MonotonicClock final : public Clock {
public:
    std::int64_t NowMs() override { return MonotonicMs(); }
};

}  // namespace appgen
