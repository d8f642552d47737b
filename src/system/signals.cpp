// The process's signals: handlers that only raise flags and wake the main
// loop through a self-pipe, and a crash handler that gives the terminal back.
#include "system/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace appgen {
namespace {

// What signal handlers may touch. A handler cannot reach an object, so this is
// the one place of state at file scope: flags the handlers raise, the write
// end of the self-pipe, and what a crash needs to give the terminal back.
struct SignalState {
    volatile std::sig_atomic_t break_signal = 0;   // SIGINT, SIGTERM
    volatile std::sig_atomic_t hang_up = 0;        // SIGHUP
    volatile std::sig_atomic_t resized = 0;        // SIGWINCH
    volatile std::sig_atomic_t continued = 0;      // SIGCONT
    volatile std::sig_atomic_t stop = 0;           // SIGTSTP
    volatile std::sig_atomic_t terminate = 0;      // another signal whose default ends the process
    int wake_read = -1;
    int wake_write = -1;
    // For the crash handler: the terminal's modes to give back.
    CrashRestore crash;
};

SignalState g_signals;

// What undoes our modes on the terminal when there is no time for more: ends a
// synchronized update that may be open, resets colours, shows the cursor.
constexpr char kRestoreSequence[] = "\x1b[?2026l\x1b[0m\x1b[?25h\r\n";

// Signals whose default ends the process, besides the ones that break, hang
// up, crash, or are ignored (SIGPIPE, SIGXFSZ: the write fails instead).
constexpr int kTerminatingSignals[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
                                       SIGVTALRM, SIGPROF, SIGIO, SIGPWR,
#ifdef SIGSTKFLT
                                       SIGSTKFLT,
#endif
};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

void Wake() {
    const char byte = 1;
    const int saved = errno;
    [[maybe_unused]] ssize_t n = ::write(g_signals.wake_write, &byte, 1);
    errno = saved;
}

void OnBreak(int) { g_signals.break_signal = 1; Wake(); }
void OnHangUp(int) { g_signals.hang_up = 1; Wake(); }
void OnResize(int) { g_signals.resized = 1; Wake(); }
void OnContinue(int) { g_signals.continued = 1; Wake(); }
void OnStop(int) { g_signals.stop = 1; Wake(); }
void OnTerminate(int sig) {
    if (g_signals.terminate == 0) g_signals.terminate = sig;
    Wake();
}

// A crash cannot wait for the main loop: give the terminal back from here,
// then die as the signal's default would.
void OnCrash(int sig) {
    const CrashRestore& crash = g_signals.crash;
    if (crash.termios_fd >= 0) ::tcsetattr(crash.termios_fd, TCSANOW, &crash.saved);
    if (crash.shared_flags_fd >= 0) ::fcntl(crash.shared_flags_fd, F_SETFL, crash.shared_flags);
    if (crash.out >= 0) {
        [[maybe_unused]] ssize_t n = ::write(crash.out, kRestoreSequence, sizeof kRestoreSequence - 1);
    }
    std::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Handlers run without SA_RESTART, so a signal ends a blocking call (an open,
// a write) and the program gets to look at it.
void Install(int sig, void (*handler)(int), int flags = 0) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    ::sigaction(sig, &sa, nullptr);
}

}  // namespace

namespace signals {

// The self-pipe the handlers wake the main loop through, above descriptor 2.
void OpenWakePipe() {
    int wake[2];
    if (::pipe(wake) != 0) return;
    g_signals.wake_read = ::fcntl(wake[0], F_DUPFD_CLOEXEC, 3);
    g_signals.wake_write = ::fcntl(wake[1], F_DUPFD_CLOEXEC, 3);
    ::close(wake[0]);
    ::close(wake[1]);
    for (int fd : {g_signals.wake_read, g_signals.wake_write}) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
}

void CloseWakePipe() {
    for (int fd : {g_signals.wake_read, g_signals.wake_write}) {
        if (fd >= 0) ::close(fd);
    }
    g_signals.wake_read = g_signals.wake_write = -1;
}

void DrainWake() {
    char drain[64];
    while (::read(g_signals.wake_read, drain, sizeof drain) > 0) {
    }
}

void InstallHandlers() {
    Install(SIGINT, OnBreak);
    Install(SIGTERM, OnBreak);
    // A board may start the program with SIGHUP ignored; a hang-up must still end it.
    Install(SIGHUP, OnHangUp);
    Install(SIGWINCH, OnResize, SA_RESTART);
    Install(SIGCONT, OnContinue, SA_RESTART);
    Install(SIGTSTP, OnStop);
    for (int sig : kTerminatingSignals) Install(sig, OnTerminate);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) Install(sig, OnTerminate);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);  // a file grown past its limit fails the write instead
    for (int sig : kCrashSignals) Install(sig, OnCrash, SA_RESETHAND);
}

// One flag as a handler left it, cleared.
int TakeFlag(volatile std::sig_atomic_t& flag) {
    const int value = flag;
    flag = 0;
    return value;
}

// The events the handlers raised, taken and cleared. A continue is a redraw.
TransportEvents TakeFlags() {
    TransportEvents events;
    events.interrupt = TakeFlag(g_signals.break_signal) != 0;
    events.hang_up = TakeFlag(g_signals.hang_up) != 0;
    events.resized = TakeFlag(g_signals.resized) != 0;
    events.redraw = TakeFlag(g_signals.continued) != 0;
    events.stop = TakeFlag(g_signals.stop) != 0;
    events.terminate_signal = TakeFlag(g_signals.terminate);
    return events;
}

void Stop() {
    for (int sig : kCrashSignals) std::signal(sig, SIG_DFL);
    CloseWakePipe();
}

int WakeFd() { return g_signals.wake_read; }

[[gnu::hot]] bool Raised() {
    return g_signals.break_signal || g_signals.hang_up || g_signals.resized || g_signals.continued ||
           g_signals.stop || g_signals.terminate;
}

bool EndRaised() { return g_signals.break_signal || g_signals.hang_up || g_signals.terminate; }

void SetCrashRestore(const CrashRestore& restore) { g_signals.crash = restore; }

void ClearCrashRestore() {
    for (int sig : kCrashSignals) std::signal(sig, SIG_DFL);
    g_signals.crash = CrashRestore{};
}

void StopForReal() {
    std::signal(SIGTSTP, SIG_DFL);
    ::raise(SIGTSTP);
    Install(SIGTSTP, OnStop);
}

}  // namespace signals

SignalEvents::SignalEvents() {
    signals::OpenWakePipe();
    signals::InstallHandlers();
}

SignalEvents::~SignalEvents() {
    for (int sig : kCrashSignals) std::signal(sig, SIG_DFL);
    signals::CloseWakePipe();
}

int SignalEvents::WakeFd() const { return g_signals.wake_read; }

// Looked at every frame: with no flag raised the pipe holds nothing for us
// (each handler raises its flag before it writes), so it is not read. The
// flags are taken before the pipe is emptied: a signal in between leaves its
// flag raised for the next look, never a byte with no flag behind it.
[[gnu::hot]] TransportEvents SignalEvents::Take() {
    if (!signals::Raised()) return {};
    const TransportEvents events = signals::TakeFlags();
    signals::DrainWake();
    return events;
}

[[noreturn]] void EndBySignal(int sig) {
    std::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    std::_Exit(128 + sig);
}

}  // namespace appgen
