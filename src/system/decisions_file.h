// The staff's decisions file on disk: in a directory of its own inside the
// spool (decisions/), so that the account that delivers applications, which
// owns the spool, can neither write it nor put another in its place when the
// staff's group owns that directory. Appended a whole line at a time under a
// lock, read whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/failure.h"

namespace appgen {

// The directory of the decisions on the applications of `spool`.
std::string DecisionsDirectory(const std::string& spool);

// Appends `line` (LF-ended) to the decisions file of `spool`: taken under an
// exclusive lock held at most `wait_ms` while another member of the staff
// appends, after a LF of its own when a crash cut the file's last line, in one
// write, then synced. The directory and the file (with its header) are made
// when missing, writable by the spool's group. The line is in the file whole,
// or the failure says why it is not there at all.
std::optional<Failure> AppendDecision(const std::string& spool, std::string_view line, int wait_ms = 5000);

// The text of the decisions file of `spool`: empty when there is none yet.
Result<std::string> ReadDecisionsText(const std::string& spool);

// The login name the system gives the user who runs the program (never one
// typed or taken from the environment): the password database's name for the
// user id, or "uid N" when it has none.
std::string LoginName();

}  // namespace appgen
