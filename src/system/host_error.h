// The host's error numbers in the program's terms: the one table that turns
// an error number into a Cause. Error numbers go no further than src/system;
// what the rest of the program sees is a Failure.
#pragma once

#include <string>
#include <utility>

#include "core/failure.h"

namespace appgen {

// The cause an error number of the host stands for.
Cause CauseOf(int host_error);

// The failure of `what` for the host error number `host_error`.
inline Failure HostFailureOf(std::string what, int host_error) { return FailureOf(std::move(what), CauseOf(host_error)); }

// The cause of the last call that failed (errno).
Cause LastCause();

// The failure of `what` for the last call that failed (errno), in the
// cause's words.
Failure LastFailure(std::string what);

}  // namespace appgen
