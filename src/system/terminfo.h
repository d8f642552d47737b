// Reading what a terminal can do from its terminfo entry, through libtinfo.
#pragma once

#include <string>

#include "core/failure.h"
#include "core/terminal_caps.h"

namespace appgen {

// Reads what the terminal named by TERM can do from its terminfo entry; the
// BBS terminals get BbsCaps() without one. COLORTERM=truecolor or 24bit selects
// 24-bit colour. A terminal that cannot place the cursor (dumb, a printing
// terminal, an unknown TERM that no family entry stands in for, no TERM at all)
// is not usable: the failure is one line for standard error (without
// "appgen: "), which the caller reports before it exits with status 2.
//
// Inside a terminal multiplexer (`multiplexed`: TMUX or STY is set) the
// terminal is the multiplexer whatever TERM says, and REP is left out: tmux
// 3.3 repeats nothing after a UTF-8 character, so a pane told it is an xterm
// would lose every repeated block.
//
// The encoding of the result is DefaultEncodingFor(term); a session that
// sends code page 437 to any other terminal uses BbsCaps() instead, and one
// that sends UTF-8 to a BBS terminal sets `encoding` to kUtf8.
Result<TerminalCaps> DetectCaps(const char* term, const char* colorterm, bool multiplexed = false);

// Whether the environment says the program runs inside tmux or screen.
bool InsideMultiplexer();

}  // namespace appgen
