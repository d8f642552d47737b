// Everything the tmux-based tests share, in one include: the basics (paths,
// waits, processes, files), the screens, the program's keys and forms, and
// the tmux pane. Tests on a pseudo-terminal of their own include pty_run.h.
#pragma once

#include "program_ui.h"
#include "screens.h"
#include "support.h"
#include "tmux_pane.h"
