// The process's signals: flags raised by handlers, a self-pipe that wakes the
// main loop, and the terminal's modes given back when the program crashes.
#pragma once

#include <termios.h>

#include "core/transport.h"

namespace appgen {

// What a crash gives back before the process dies: the terminal's modes, a
// descriptor's flags shared with the shell, and a sequence on the output.
struct CrashRestore {
    int termios_fd = -1;
    struct termios saved {};
    int out = -1;
    int shared_flags_fd = -1;
    int shared_flags = 0;
};

namespace signals {

// The self-pipe the handlers wake the main loop through, above descriptor 2.
void OpenWakePipe();
void CloseWakePipe();
// Handlers for the breaking, hang-up, resize, stop and continue, terminating
// and crash signals; SIGPIPE and SIGXFSZ ignored (the write fails instead).
void InstallHandlers();
// Crash handlers back to their defaults and the self-pipe closed.
void Stop();
// Readable when a signal came.
int WakeFd();
// Empties the self-pipe.
void DrainWake();
// Whether any handler raised its flag since the last TakeFlags.
bool Raised();
// Whether a break, a hang-up or a terminating signal is pending.
bool EndRaised();
// The events the handlers raised, taken and cleared. A continue is a redraw.
TransportEvents TakeFlags();
void SetCrashRestore(const CrashRestore& restore);
void ClearCrashRestore();
// Stops the process by SIGTSTP's default action, returning once continued.
void StopForReal();

}  // namespace signals

// The process's signals for a transport without a terminal of its own (a
// socket handed over by a board): the same handlers and self-pipe.
class SignalEvents {
public:
    SignalEvents();
    ~SignalEvents();
    SignalEvents(const SignalEvents&) = delete;
    SignalEvents& operator=(const SignalEvents&) = delete;

    // Readable when a signal came.
    int WakeFd() const;
    // What the signals said since the last time, taken and cleared.
    TransportEvents Take();
};

// Ends the process by `sig` as its default action would, once the terminal is
// given back (a signal that ended the session).
[[noreturn]] void EndBySignal(int sig);

}  // namespace appgen
