#include "plain/line_session.h"

#include <algorithm>

#include "console/console.h"
#include "core/cp437.h"
#include "plain/conversation.h"

namespace appgen::plain {

LineSession::LineSession(Transport& transport, Clock& clock, const LineSettings& settings)
    : transport_(transport), clock_(clock), settings_(settings),
      input_(settings.input_charset, settings.output, !settings.terminal_echoes, settings.line_end,
             settings.terminal_echoes),
      le_(settings.line_end),
      session_clock_(ClockLimits{settings.idle_timeout_ms, settings.time_limit_ms}) {}

void LineSession::Begin() {
    started_ = true;
    session_clock_.Start(clock_.NowMs());
    if (!settings_.first_line.empty()) Say(settings_.first_line);
}

void LineSession::End() {
    if (!started_) return;
    started_ = false;
    if (mid_line_) Send(le_);
    if (!output_broken_) transport_.Drain(1000);
    transport_.Release();
}

void LineSession::Send(std::string_view bytes) {
    if (output_broken_ || bytes.empty()) return;
    if (!transport_.Write(bytes, session_clock_.WriteTimeout(clock_.NowMs()))) output_broken_ = true;
}

void LineSession::Say(std::string_view text) {
    std::string out = mid_line_ ? le_ : std::string();
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        for (const std::string& line : Wrap(text.substr(start, end - start))) out += line + le_;
        start = end + 1;
    }
    mid_line_ = false;
    Send(out);
}

std::string LineSession::Shown(std::string_view cp437) const { return plain::Shown(cp437, settings_.output); }

Line LineSession::Ask(std::string_view prompt, std::size_t answer_room) {
    // A prompt too long for a line has its start said as lines of their own,
    // so that the answer is typed after the last part; where the longest
    // answer would not fit after that part, the answer is typed on the line
    // below it.
    std::vector<std::string> lines = Wrap(prompt);
    const bool spaced = !prompt.empty() && prompt.back() == ' ';
    prompt_ = lines.back() + (spaced && lines.back().back() != ' ' ? " " : "");
    if (prompt_.size() + answer_room > kLineWidth) {
        while (!prompt_.empty() && prompt_.back() == ' ') prompt_.pop_back();
        prompt_ += le_;
    }
    lines.pop_back();
    question_.assign(prompt);
    while (!question_.empty() && (question_.back() == ' ' || question_.back() == ':')) question_.pop_back();
    for (const std::string& line : lines) Say(line);
    if (mid_line_) Send(le_);
    Send(prompt_);
    mid_line_ = AnswerLineStarted(false);
    return ReadLine();
}

// Whether the line the answer is typed on holds something: the prompt, or
// what was typed after a prompt said on a line of its own (a terminal that
// echoes itself may hold typing the program cannot see).
bool LineSession::AnswerLineStarted(bool typed) const {
    return !prompt_.ends_with(le_) || settings_.terminal_echoes || typed;
}

void LineSession::AskAgain() {
    Send(prompt_);
    const std::string typed = settings_.terminal_echoes ? std::string() : input_.PendingEcho();
    Send(typed);
    mid_line_ = AnswerLineStarted(!typed.empty());
}

void LineSession::Leave(std::string_view last_line, int exit_code) {
    Say(last_line);
    throw ProgramEnd{exit_code, {}};
}

bool LineSession::Report(std::string_view utf8) {
    std::string out = mid_line_ ? le_ : std::string();
    for (std::size_t start = 0; start <= utf8.size();) {
        const std::size_t end = std::min(utf8.find('\n', start), utf8.size());
        const std::string_view line = utf8.substr(start, end - start);
        if (settings_.output == OutputEncoding::kUtf8) {
            out += line;
        } else {
            const auto drawable = [](std::uint8_t code) -> std::optional<std::uint8_t> { return Cp437Drawable(code); };
            out += TextToCp437(line, drawable, '?').codes;
        }
        out += le_;
        start = end + 1;
    }
    mid_line_ = false;
    Send(out);
    return !output_broken_;
}

// The notices of the session's clock, each said once as a line of its own;
// the question is asked again after it.
void LineSession::Notices(const ClockEvents& events) {
    const std::int64_t minutes = events.time_left_minutes;
    if (minutes > 0) {
        Say("Time left in this session: " + std::to_string(minutes) + (minutes == 1 ? " minute." : " minutes."));
    }
    if (events.idle_seconds_left > 0) {
        Say("Nothing typed for a while: this session ends in " + std::to_string(events.idle_seconds_left) +
            " s unless a line comes.");
    }
    if ((minutes > 0 || events.idle_seconds_left > 0) && !prompt_.empty()) AskAgain();
}

void LineSession::HandleEvents() {
    const TransportEvents events = transport_.TakeEvents();
    if (!events.Any()) return;
    if (events.terminate_signal != 0) {
        throw ProgramEnd{128 + events.terminate_signal, {}, events.terminate_signal};
    }
    if (events.hang_up) hung_up_ = true;
    if (events.interrupt) interrupted_ = true;
    if (events.stop) {
        // Stopped from outside: the terminal is given back meanwhile.
        if (!output_broken_) transport_.Drain(1000);
        StopUntilContinued(transport_);
    }
    // Continued after a stop: the question again, on a line of its own.
    if (events.redraw && !prompt_.empty()) {
        Send(le_);
        AskAgain();
    }
}

void LineSession::ReadInput() {
    std::uint8_t bytes[4096];
    std::size_t got = 0;
    switch (transport_.Read(bytes, sizeof bytes, got)) {
        case ReadResult::kNothing: return;
        case ReadResult::kEnd:
            input_ended_ = true;
            input_.End();
            return;
        case ReadResult::kBytes: {
            const std::int64_t now = clock_.NowMs();
            if (got > 0) {
                // Any byte counts as the applicant being there: a local
                // terminal hands over nothing until the line is done.
                session_clock_.KeyAt(now);
            }
            input_.Feed(bytes, got, now);
            return;
        }
    }
}

Line LineSession::ReadLine() {
    for (;;) {
        if (const std::string echo = input_.TakeEcho(); !echo.empty()) {
            Send(echo);
            mid_line_ = AnswerLineStarted(!input_.PendingEcho().empty());
        }
        if (input_.Break() || interrupted_) {
            // As the screen form ends: "^C" and a line end where the typing
            // stands (a local terminal has shown the ^C itself).
            mid_line_ = false;
            Leave(settings_.terminal_echoes ? "" : "^C");
        }
        if (input_.HasLine()) {
            mid_line_ = false;
            prompt_.clear();
            return input_.TakeLine();
        }
        if (hung_up_ || output_broken_) throw ProgramEnd{255, {}};
        // The input ended before the line did: a last line says where.
        if (input_ended_) Leave("The input ended before an answer to \"" + question_ + "\".");
        HandleEvents();
        if (interrupted_ || hung_up_) continue;
        const std::int64_t now = clock_.NowMs();
        const ClockEvents events = session_clock_.Advance(now);
        if (session_clock_.TimeUp()) {
            Leave(session_clock_.TimeLimitReached() ? "Your time is up."
                                                    : "Nothing typed for too long: this session is over.");
        }
        Notices(events);
        if (const auto escape = input_.Deadline(); escape && now >= *escape) {
            input_.Expire(now);
            continue;
        }
        std::int64_t until = session_clock_.NextEvent(now);
        if (const auto escape = input_.Deadline()) until = std::min(until, *escape);
        if (transport_.Wait(TimeoutUntil(until, now), true)) ReadInput();
    }
}

ProgramEnd RunLines(LineSession& session, const std::function<void(LineSession&)>& program) {
    // What the program leaves for its end (the answers of an application
    // that could not be delivered) goes to the applicant, in the session's
    // encoding: over a socket, standard output is not theirs.
    return RunToEnd([&] { session.Begin(); }, [&] { program(session); },
                    [&](ProgramEnd& how) {
                        if (!how.report.empty() && session.Report(how.report)) how.report.clear();
                        session.End();
                    });
}

}  // namespace appgen::plain
