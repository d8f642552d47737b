// Running a session over its link: the caller's socket or descriptors 0 and
// 1, a session of screens or of lines on it, and the program's end carried out.
#pragma once

#include <functional>

#include "console/session.h"
#include "delivery/delivery.h"
#include "packs/pack.h"
#include "shell/launch.h"
#include "shell/program.h"
#include "system/handle.h"
#include "system/terminal_transport.h"

namespace appgen {

// Ends as the program ended: the report on standard output once the terminal
// is given back, the signal that ended it, or the exit code.
int Finish(const ProgramEnd& end);

// What runs over a link: its transport, and the terminal transport when it
// is descriptors 0 and 1. Gives the exit status.
using LinkRun = std::function<int(Transport& transport, const TerminalTransport* terminal)>;

// Runs `run` over the link: the caller's socket when there is one (telnet
// on it as the plan says, the process's signals beside it), otherwise
// descriptors 0 and 1 in `mode`.
int OverLink(const LaunchPlan& plan, const Handle* socket, TerminalMode mode, const LinkRun& run);

// A session of screens running `program` over `transport`; a terminal of the
// applicant's own keeps what it showed in its scrollback.
int RunScreens(Transport& transport, const TerminalTransport* terminal, SessionSettings settings,
               const std::function<void()>& program);

// The line mode over `transport`, with a pack's kinds and group when there is one.
int RunLines(Transport& transport, const TerminalTransport* terminal, const LaunchPlan& plan,
             const packs::Pack* pack, const DeliverySettings& delivery);

}  // namespace appgen
