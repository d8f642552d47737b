// The staff's actions: --list, --show, --review, --check-forms,
// --write-forms and --mail-pending, the group's side, never a session of an
// applicant's.
#pragma once

#include "core/failure.h"
#include "core/terminal_caps.h"
#include "shell/options.h"

namespace appgen {

// Runs the action `options` chose, on a terminal detected as `detected`; its exit status.
int RunStaff(const Options& options, const Result<TerminalCaps>& detected);

}  // namespace appgen
