// The terminal host: raw keyboard input decoded into PC key codes, frames sent
// to the terminal, a monotonic clock, and the signals that end or resize the
// program. This is the only place that knows termios, escape sequences and poll.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "console/console_state.h"
#include "console/host.h"
#include "console/keydecoder.h"
#include "console/render.h"

namespace appgen::host {
namespace {

constexpr int kMinColumns = 80;
constexpr int kMinRows = 24;

int g_in = STDIN_FILENO;
int g_out = STDOUT_FILENO;
int g_termios_fd = -1;          // the terminal whose modes we changed, or -1
struct termios g_saved_termios;
struct termios g_program_termios;
bool g_started = false;
bool g_input_closed = false;
bool g_output_broken = false;
bool g_too_small = false;
int g_columns = 80, g_rows = 25;

int g_wake_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_break_signal = 0;
volatile std::sig_atomic_t g_resize_signal = 0;
volatile std::sig_atomic_t g_continued_signal = 0;

KeyDecoder g_decoder;
std::optional<Renderer> g_renderer;
std::string g_frame;

// What undoes our modes on the terminal, for the signal handlers that cannot
// build it themselves.
constexpr char kRestoreSequence[] = "\x1b[0m\x1b[?25h\r\n";

void WriteAll(const char* data, std::size_t size) {
    while (size > 0 && !g_output_broken) {
        const ssize_t n = ::write(g_out, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            struct pollfd p = {g_out, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            // The terminal is gone: nobody can see or type any more.
            g_output_broken = true;
            console::RaiseEndOfInput();
        }
    }
}

void Wake() {
    const char byte = 1;
    const int saved = errno;
    [[maybe_unused]] ssize_t n = ::write(g_wake_pipe[1], &byte, 1);
    errno = saved;
}

void Install(int sig, void (*handler)(int));

void OnBreakSignal(int) {
    g_break_signal = 1;
    Wake();
}

void OnResizeSignal(int) {
    g_resize_signal = 1;
    Wake();
}

void OnContinueSignal(int) {
    if (g_termios_fd >= 0) ::tcsetattr(g_termios_fd, TCSAFLUSH, &g_program_termios);
    g_continued_signal = 1;
    Wake();
}

// A stop sent from outside (the keyboard's Ctrl-Z is a key in raw mode): give
// the terminal back while stopped, take it again after, and draw afresh.
void OnStopSignal(int) {
    const int saved = errno;
    if (g_termios_fd >= 0) ::tcsetattr(g_termios_fd, TCSAFLUSH, &g_saved_termios);
    [[maybe_unused]] ssize_t n = ::write(g_out, kRestoreSequence, sizeof kRestoreSequence - 1);
    // Stop for real: the default action, with the signal let through while
    // this handler runs (it is blocked here otherwise and would call us again).
    std::signal(SIGTSTP, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    ::raise(SIGTSTP);
    // Continued, or the stop was dropped because no shell does job control.
    ::sigprocmask(SIG_BLOCK, &stop, nullptr);
    Install(SIGTSTP, OnStopSignal);
    if (g_termios_fd >= 0) ::tcsetattr(g_termios_fd, TCSAFLUSH, &g_program_termios);
    g_continued_signal = 1;
    Wake();
    errno = saved;
}

// A crash must not leave the shell in raw mode.
void OnFatalSignal(int sig) {
    if (g_termios_fd >= 0) ::tcsetattr(g_termios_fd, TCSAFLUSH, &g_saved_termios);
    [[maybe_unused]] ssize_t n = ::write(g_out, kRestoreSequence, sizeof kRestoreSequence - 1);
    std::signal(sig, SIG_DFL);
    ::raise(sig);
}

void Install(int sig, void (*handler)(int)) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(sig, &sa, nullptr);
}

void QuerySize() {
    struct winsize ws;
    if (::isatty(g_out) && ::ioctl(g_out, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        g_columns = ws.ws_col;
        g_rows = ws.ws_row;
    } else {
        g_columns = 80;
        g_rows = 25;
    }
}

void ShowSizeNotice() {
    char text[160];
    std::snprintf(text, sizeof text,
                  "appgen needs at least %dx%d; this terminal is %dx%d.", kMinColumns,
                  kMinRows, g_columns, g_rows);
    std::string notice = "\x1b[0m\x1b[H\x1b[2J\x1b[?25l";
    notice.append(text, std::min<std::size_t>(std::strlen(text), static_cast<std::size_t>(g_columns)));
    WriteAll(notice.data(), notice.size());
}

void ApplySize() {
    QuerySize();
    g_too_small = g_columns < kMinColumns || g_rows < kMinRows;
    g_renderer->Resize(g_columns, g_rows);
    if (g_too_small) ShowSizeNotice();
}

void HandleSignals() {
    if (g_break_signal) {
        g_break_signal = 0;
        console::RaiseBreak();
    }
    if (g_resize_signal || g_continued_signal) {
        g_resize_signal = 0;
        g_continued_signal = 0;
        ApplySize();
        Present();
    }
}

void Deliver(const DecodedKeys& keys) {
    auto& state = console::Console();
    for (int i = 0; i < keys.count; ++i) state.keys.Push(keys.codes[i]);
    if (keys.ctrl_break) console::RaiseBreak();
}

// Reads what the keyboard has sent. `arrival` is the time the bytes count as
// having come at.
void ReadInput(std::int64_t arrival) {
    // Read no more than the key queue can take: what stays in the terminal's
    // buffer is read later, so no key is lost. One byte gives at most three codes.
    const std::size_t room = console::KeyQueue::kCapacity - console::Console().keys.Size();
    unsigned char bytes[4096];
    const std::size_t want = std::min(sizeof bytes, room / 3);
    if (want == 0) return;
    const ssize_t n = ::read(g_in, bytes, want);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        // End of input (or the terminal hung up): settle what is pending first.
        g_input_closed = true;
        Deliver(g_decoder.Flush());
        console::RaiseEndOfInput();
        return;
    }
    for (ssize_t i = 0; i < n; ++i) Deliver(g_decoder.Feed(bytes[i], arrival));
}

bool InputWaiting() {
    struct pollfd p = {g_in, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

}  // namespace

std::int64_t NowMs() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void Present() {
    auto& state = console::Console();
    if (!g_started || g_output_broken || g_too_small) {
        state.bells = 0;
        return;
    }
    g_frame.clear();
    g_renderer->Render(state.screen, state.cursor, state.bells, g_frame);
    state.bells = 0;
    if (!g_frame.empty()) WriteAll(g_frame.data(), g_frame.size());
}

void WaitForInput(std::int64_t deadline) {
    // Returns early only for what arrives during this call, so that a pause
    // with keys already queued still sleeps to its end.
    auto& state = console::Console();
    const std::size_t keys_before = state.keys.Size();
    const bool ended_before = state.end_of_input;
    auto arrived = [&] {
        return state.keys.Size() != keys_before || state.break_pending ||
               state.end_of_input != ended_before;
    };
    bool polled = false;  // a deadline already past still looks once for input
    // The rest of an escape sequence that came while the program was busy
    // elsewhere counts as having come in time: the Escape's timeout runs only
    // while the program listens.
    if (auto escape = g_decoder.Deadline();
        escape && !g_input_closed && NowMs() >= *escape && InputWaiting()) {
        ReadInput(*escape - 1);
    }
    for (;;) {
        HandleSignals();
        // While the key queue is too full to take more, the keyboard is not
        // listened to, and an Escape's silence is not counted either.
        const bool read_keys =
            !g_input_closed && state.keys.Size() + 3 <= console::KeyQueue::kCapacity;
        const std::int64_t now = NowMs();
        if (read_keys || g_input_closed) Deliver(g_decoder.Expire(now));
        if (arrived() || (now >= deadline && polled)) return;

        std::int64_t until = deadline;
        if (auto escape = g_decoder.Deadline(); read_keys && escape && *escape < until) until = *escape;
        int timeout = -1;
        if (until != kForever) {
            const std::int64_t wait = until - now;
            timeout = wait > 60000 ? 60000 : static_cast<int>(wait < 0 ? 0 : wait);
        }
        struct pollfd fds[2] = {{g_wake_pipe[0], POLLIN, 0}, {g_in, POLLIN, 0}};
        const int ready = ::poll(fds, read_keys ? 2 : 1, timeout);
        polled = true;
        if (ready < 0 && errno != EINTR) {
            g_input_closed = true;
            console::RaiseEndOfInput();
            return;
        }
        if (ready <= 0) continue;
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (::read(g_wake_pipe[0], drain, sizeof drain) > 0) {
            }
        }
        if (read_keys && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) ReadInput(NowMs());
    }
}

void Start() {
    if (::pipe(g_wake_pipe) == 0) {
        for (int fd : g_wake_pipe) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }

    const bool in_tty = ::isatty(g_in);
    const bool out_tty = ::isatty(g_out);
    g_termios_fd = in_tty ? g_in : out_tty ? g_out : -1;
    if (g_termios_fd >= 0 && ::tcgetattr(g_termios_fd, &g_saved_termios) == 0) {
        g_program_termios = g_saved_termios;
        auto& t = g_program_termios;
        if (in_tty) {
            // Raw keys: no echo, no line editing, no signals or flow control from keys.
            t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                                ICRNL | IXON);
            t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
            t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
        } else {
            // Keys come from a pipe: only keep the terminal from echoing what is typed.
            t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
        }
        t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        ::tcsetattr(g_termios_fd, TCSAFLUSH, &g_program_termios);
    } else {
        g_termios_fd = -1;
    }

    Install(SIGINT, OnBreakSignal);
    Install(SIGTERM, OnBreakSignal);
    Install(SIGHUP, OnBreakSignal);
    Install(SIGWINCH, OnResizeSignal);
    Install(SIGCONT, OnContinueSignal);
    Install(SIGTSTP, OnStopSignal);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);  // a file grown past its limit fails the write instead
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = OnFatalSignal;
        sa.sa_flags = static_cast<int>(SA_RESETHAND);
        ::sigaction(sig, &sa, nullptr);
    }

    const char* term = std::getenv("TERM");
    g_renderer.emplace(ColourModeFor(term, std::getenv("COLORTERM")), 80, 25);
    g_renderer->SetCursorShapes(!(term && std::strncmp(term, "linux", 5) == 0));
    g_started = true;

    if (out_tty) {
        // Push what the terminal showed into its scrollback instead of erasing it.
        QuerySize();
        std::string lines = "\r";
        lines.append(static_cast<std::size_t>(g_rows), '\n');
        WriteAll(lines.data(), lines.size());
    }
    ApplySize();
}

void Stop(const std::string& report) {
    if (g_started) {
        g_started = false;
        if (!g_output_broken) {
            g_frame.clear();
            if (!g_too_small) {
                const auto& state = console::Console();
                g_renderer->Render(state.screen, state.cursor, state.bells, g_frame);
                g_renderer->RenderExit(state.screen, state.cursor, g_frame);
            } else {
                g_frame = "\x1b[0m\x1b[?25h\r\n";
            }
            WriteAll(g_frame.data(), g_frame.size());
        }
        // From here the terminal makes signals of keys again: keys typed in the
        // last moments must not kill the program on its way out.
        for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP}) std::signal(sig, SIG_IGN);
        for (int sig : {SIGWINCH, SIGCONT}) std::signal(sig, SIG_DFL);
        if (g_termios_fd >= 0) ::tcsetattr(g_termios_fd, TCSAFLUSH, &g_saved_termios);
        for (int& fd : g_wake_pipe) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }
    if (!report.empty()) {
        std::fputs(report.c_str(), stdout);
        std::fputs("\n", stdout);
        std::fflush(stdout);
    }
}

}  // namespace appgen::host
