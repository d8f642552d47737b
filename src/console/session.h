// The session: one applicant's run of the program over one transport, on a
// clock it is handed. It owns the console state, the key decoder and the
// renderer, and coordinates the rules of waiting (the slow-link rule, the
// clock rule): it is the one place that turns bytes into key codes and screen
// states into bytes. Its waits say why they stopped; the console services
// (console.h) act on the current session and turn a session that is over
// into the end of the program. The transport only moves bytes and reports
// what happened.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/console_state.h"
#include "core/keydecoder.h"
#include "core/pacing.h"
#include "core/render.h"
#include "core/session_clock.h"
#include "core/size_rule.h"
#include "core/terminal_caps.h"
#include "core/transport.h"

namespace appgen {

struct SessionSettings {
    // What the terminal can do, and the encoding the screen goes out in.
    TerminalCaps caps = TerminalCaps::Xterm(ColourMode::kIndexed256);
    InputCharset input_charset = InputCharset::kUtf8;
    // Push what the terminal showed into its scrollback before the first frame,
    // instead of erasing it (a terminal of the applicant's own).
    bool keep_scrollback = false;
    // With no key for this long, the session ends as at a hang-up; a notice on
    // the bottom row warns a minute before.
    std::optional<std::int64_t> idle_timeout_ms;
    // The time the session has (a board's time left); notices on the bottom
    // row at 5, 3, 2 and 1 minutes left, then the session ends with a last
    // line that says so.
    std::optional<std::int64_t> time_limit_ms;
    // While more than this is queued and not yet taken by the terminal, frames
    // wait: the terminal gets the newest screen once it can take it.
    std::size_t max_queued_output = 256;
    // Where the transport cannot tell (ProgressUnseen), the terminal is asked
    // where its cursor is once this much has gone out since its last answer:
    // its answer says it has shown everything sent before the question.
    std::size_t progress_question_after = 128;
    // The link's rate in bytes a second, where the board or the command line
    // declares it (0: not known): frames wait while more has gone out than
    // it has carried in half a second, unless the terminal's answers tell.
    std::uint32_t link_bytes_per_second = 0;
    // When the transport cannot tell the terminal's size, ask the terminal
    // (a BBS client, a pipe): at most this long for its answer.
    bool ask_size = false;
    std::int64_t ask_size_wait_ms = 2000;
};

// Why a wait of the session returned.
enum class WaitEnd : std::uint8_t {
    kArrived,   // keys, a break, the end of the input or a cursor report came
    kDeadline,  // the deadline passed
    kTimeUp,    // the session's time is over (the idle timeout or the time limit)
    kSignal,    // a signal whose default ends the process came (Session::EndingSignal)
};

// Whether the session is over: the program is to end.
inline bool SessionOver(WaitEnd end) { return end == WaitEnd::kTimeUp || end == WaitEnd::kSignal; }

class Session {
public:
    Session(Transport& transport, Clock& clock, const SessionSettings& settings);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    console::State& State() { return state_; }
    SessionSettings& Settings() { return settings_; }

    // Takes the terminal: the scrollback kept, the size learnt. Before the
    // program runs. kTimeUp or kSignal when the session is over before it
    // began (while it asked the terminal's size), kArrived otherwise.
    WaitEnd Begin();
    // Gives the terminal back: the last frame shown, the cursor below the last
    // row in use, colours and modes restored. Safe to call more than once.
    void End();

    std::int64_t NowMs() { return clock_.NowMs(); }
    // Whether the session's time is over now, keys or no keys.
    bool TimeIsUp() { return started_ && NowMs() >= session_clock_.EndsAt(); }
    // Makes the terminal show the screen and cursor, and rings pending bells.
    void Present();
    // Waits until NowMs() >= deadline, or until keys, a Ctrl-Break or the end of
    // input arrive during the call, and says which. Never spins. Once the
    // session is over it says so at once, every time.
    WaitEnd WaitForInput(std::int64_t deadline);
    // The same with the deadline now: one look for what has come.
    WaitEnd LookForInput();
    // The signal that ended the session, once a wait said kSignal.
    int EndingSignal() const { return ending_signal_; }

private:
    // Whether anything was pending.
    bool HandleEvents();
    void TakeSize(std::int64_t now);
    void ApplySize();
    void ReadInput(std::int64_t arrival);
    void Deliver(const DecodedKeys& keys, std::int64_t now);
    void Send(const std::string& bytes);
    void Send(const std::string& bytes, std::int64_t now);
    std::int64_t WriteTimeout(std::int64_t now);
    WaitEnd WaitUntil(std::optional<std::int64_t> until_or_now);
    void StopHere();
    WaitEnd AskSize();
    bool CheckClock(std::int64_t now);
    CursorPlace TerminalCursor() const;
    void AwaitLastAnswer();

    Transport& transport_;
    Clock& clock_;
    SessionSettings settings_;
    console::State state_{};
    KeyDecoder decoder_;
    Renderer renderer_;
    Pacing pacing_;
    SessionClock session_clock_;
    std::string frame_;
    bool started_ = false;
    bool input_ended_ = false;   // the transport said the input is over
    bool output_broken_ = false;
    bool frame_waiting_ = false;    // a frame held back while the terminal is behind
    bool noticed_ = false;          // the last frame drawn carried the clock's notice
    int ending_signal_ = 0;
    std::int64_t last_idle_look_ = -1;  // when the input was last found empty, with nothing pending
    SizeRule size_rule_;
    ScreenBuffer overlaid_{};
    std::optional<CursorReport> cursor_report_;  // the terminal's last answer to where its cursor is
};

}  // namespace appgen
