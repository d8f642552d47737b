// A host error number in the program's terms: the one place that reads errno
// values as causes (their words are CauseWords').
#pragma once

#include <string>

#include "core/failure.h"

namespace appgen {

Cause CauseOf(int host_errno);

// The failure of `what` for the host error number `host_errno`.
inline Failure HostFailureOf(std::string what, int host_errno) { return FailureOf(std::move(what), CauseOf(host_errno)); }

}  // namespace appgen
