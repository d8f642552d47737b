// The line mode's session: one applicant's conversation of lines over one
// transport, on a clock it is handed. Nothing is drawn or redrawn: the
// program says lines, asks a question and reads one line for it. It keeps the
// same clock rule as the screen session (the idle timeout, the time left
// with its lines at 5, 3, 2 and 1 minutes) and ends the way it does (Ctrl-C,
// the end of input, a hang-up, a signal), by throwing ProgramEnd.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/keydecoder.h"
#include "core/session_clock.h"
#include "core/terminal_caps.h"
#include "core/transport.h"
#include "core/types.h"
#include "delivery/delivery.h"
#include "model/kinds.h"
#include "plain/line_input.h"

namespace appgen::plain {

struct LineSettings {
    InputCharset input_charset = InputCharset::kUtf8;
    OutputEncoding output = OutputEncoding::kUtf8;
    // The terminal echoes and edits the line itself (a local terminal in
    // canonical mode); otherwise the program echoes what is typed.
    bool terminal_echoes = false;
    // What ends a line: CR LF for a caller's terminal far away; LF where the
    // local terminal's driver makes it CR LF, and for pipes and files.
    std::string line_end = "\r\n";
    DeliverySettings delivery{};
    std::optional<std::int64_t> idle_timeout_ms;
    std::optional<std::int64_t> time_limit_ms;
    // Said before anything else: why the questions come as lines.
    std::string first_line;
    // The kinds asked about: the built-in ones, or a form pack's, with its
    // group's name (empty for the built-in group).
    std::span<const model::Kind> kinds = model::Kinds();
    std::string group;
};

class LineSession {
public:
    LineSession(Transport& transport, Clock& clock, const LineSettings& settings);
    LineSession(const LineSession&) = delete;
    LineSession& operator=(const LineSession&) = delete;

    const LineSettings& Settings() const { return settings_; }
    DeliverySettings& Delivery() { return settings_.delivery; }
    // Whether the session's time is over now (its idle timeout or the time it has).
    bool TimeIsUp() { return clock_.NowMs() >= session_clock_.EndsAt(); }

    // Starts the clock and says the first line, if there is one.
    void Begin();
    // Gives the terminal back. Safe to call more than once.
    void End();

    // Says `text` as one or more lines of at most 79 characters: its own
    // lines (ended by LF), each wrapped at spaces.
    void Say(std::string_view text);
    // Asks a question: the prompt, and the line typed for it. `answer_room`:
    // the longest answer the question takes, typed on the prompt's line when
    // it fits there within the line width, on the line below otherwise.
    Line Ask(std::string_view prompt, std::size_t answer_room = 0);
    // Text for the end of the session (UTF-8 lines apart by LF, such as an
    // application given back) said as lines in this session's encoding.
    // False when it could not be sent.
    bool Report(std::string_view utf8);
    // Code page 437 text as this session's terminal is sent it.
    std::string Shown(std::string_view cp437) const;

private:
    Line ReadLine();
    void Send(std::string_view bytes);
    void HandleEvents();
    void ReadInput();
    void Notices(const ClockEvents& events);
    void AskAgain();
    bool AnswerLineStarted(bool typed) const;
    [[noreturn]] void Leave(std::string_view last_line, int exit_code = 255);

    Transport& transport_;
    Clock& clock_;
    LineSettings settings_;
    LineInput input_;
    std::string le_;                // the line end
    SessionClock session_clock_;
    std::string prompt_;            // the question being asked, said again after a notice
    std::string question_;          // the whole question, without its colon
    bool started_ = false;
    bool mid_line_ = false;         // a prompt was sent and its line not yet ended
    bool input_ended_ = false;
    bool output_broken_ = false;
    bool hung_up_ = false;
    bool interrupted_ = false;      // Ctrl-C as a signal (a local terminal), SIGINT, SIGTERM
};

// Runs `program` in `session`: begun, run, ended with the terminal given
// back, whichever way the program ends. Returns how it ended (exit code 0
// when `program` returns).
ProgramEnd RunLines(LineSession& session, const std::function<void(LineSession&)>& program);

}  // namespace appgen::plain
