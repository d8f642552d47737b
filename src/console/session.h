// The session: one applicant's run of the program over one transport. It owns
// the console state, the key decoder and the renderer, and keeps the rules of
// waiting: it is the one place that turns bytes into key codes and screen
// states into bytes. The console services (console.h) act on the current
// session; the transport only moves bytes and reports what happened.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/console_state.h"
#include "delivery/delivery.h"
#include "core/keydecoder.h"
#include "core/render.h"
#include "core/terminal_caps.h"
#include "console/transport.h"

namespace appgen {

struct SessionSettings {
    // What the terminal can do, and the encoding the screen goes out in.
    TerminalCaps caps = TerminalCaps::Xterm(ColourMode::kIndexed256);
    InputCharset input_charset = InputCharset::kUtf8;
    // Push what the terminal showed into its scrollback before the first frame,
    // instead of erasing it (a terminal of the applicant's own).
    bool keep_scrollback = false;
    // Where and how the applications go.
    DeliverySettings delivery{};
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
    // When the transport cannot tell the terminal's size, ask the terminal
    // (a BBS client, a pipe): at most this long for its answer.
    bool ask_size = false;
    std::int64_t ask_size_wait_ms = 2000;
};

class Session {
public:
    // How long before the idle timeout its notice shows.
    static constexpr std::int64_t kIdleWarningMs = 60'000;
    // How long a time-left notice stays.
    static constexpr std::int64_t kTimeNoticeMs = 10'000;

    Session(Transport& transport, const SessionSettings& settings);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    console::State& State() { return state_; }
    SessionSettings& Settings() { return settings_; }

    // Takes the terminal: the scrollback kept, the size learnt. Before the program runs.
    void Begin();
    // Gives the terminal back: the last frame shown, the cursor below the last
    // row in use, colours and modes restored. Safe to call more than once.
    void End();

    std::int64_t NowMs() { return transport_.NowMs(); }
    // Makes the terminal show the screen and cursor, and rings pending bells.
    void Present();
    // Waits until NowMs() >= deadline, or until keys, a Ctrl-Break or the end of
    // input arrive during the call. Never spins.
    void WaitForInput(std::int64_t deadline);

private:
    void HandleEvents();
    void ApplySize();
    void ReadInput(std::int64_t arrival);
    void Deliver(const DecodedKeys& keys, std::int64_t now);
    void Send(const std::string& bytes);
    void StopHere();
    void AskSize();
    void CheckClock(std::int64_t now);
    std::int64_t NextClockEvent(std::int64_t now) const;
    bool Behind();
    void AskProgress();
    bool TakeProgressAnswer(const CursorReport& report);
    void AwaitLastAnswer();

    Transport& transport_;
    SessionSettings settings_;
    console::State state_{};
    KeyDecoder decoder_;
    Renderer renderer_;
    std::string frame_;
    bool started_ = false;
    bool input_ended_ = false;   // the transport said the input is over
    bool output_broken_ = false;
    bool too_small_ = false;
    bool frame_waiting_ = false;    // a frame held back while the terminal is behind
    std::int64_t last_idle_look_ = -1;  // when the input was last found empty, with nothing pending
    // How far behind the terminal is. `sent_` counts every byte written; at
    // most `queued_bound_` of them are still queued (what the transport last
    // told, plus what went since), so the transport is asked only when that
    // bound passes the limit. Unknown at the start.
    std::uint64_t sent_ = 0;
    std::optional<std::size_t> queued_bound_;
    // Where the transport cannot tell: the terminal's answers to where its
    // cursor is. The question went out when `sent_` was `asked_at_`; an answer
    // shows everything up to there; a terminal that never answered is never
    // held back.
    bool progress_unseen_ = false;
    bool progress_answered_ = false;
    bool asking_size_ = false;
    std::optional<std::uint64_t> asked_at_;
    CursorReport expected_answer_{};  // where the cursor is then; 0 where unknown
    std::int64_t asked_time_ = 0;
    std::uint64_t shown_ = 0;
    TerminalSize size_{};
    // The clock's rules: the last key, the session's start, the notice shown.
    std::int64_t started_at_ = 0;
    std::int64_t last_key_at_ = 0;
    int time_notices_given_ = 0;
    bool time_up_ = false;
    // The line written below the last screen as the session ends ("" for none).
    std::string last_line_;
    std::int64_t notice_until_ = 0;
    std::string notice_;            // the bottom row's notice, empty when none
    ScreenBuffer overlaid_{};
    std::optional<CursorReport> cursor_report_;  // the terminal's last answer to where its cursor is
    std::optional<TerminalSize> asked_size_;     // what the terminal answered when asked
};

}  // namespace appgen
