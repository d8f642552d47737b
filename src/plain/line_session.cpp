#include "plain/line_session.h"

#include <algorithm>

#include "console/console.h"
#include "plain/conversation.h"

namespace appgen::plain {

LineSession::LineSession(Transport& transport, Clock& clock, const LineSettings& settings)
    : transport_(transport), clock_(clock), settings_(settings),
      input_(settings.input_charset, settings.output, !settings.terminal_echoes, settings.line_end),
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

Line LineSession::Ask(std::string_view prompt) {
    // A prompt too long for a line has its start said as lines of their own,
    // so that the answer is typed after the last part.
    std::vector<std::string> lines = Wrap(prompt);
    const bool spaced = !prompt.empty() && prompt.back() == ' ';
    prompt_ = lines.back() + (spaced && lines.back().back() != ' ' ? " " : "");
    lines.pop_back();
    for (const std::string& line : lines) Say(line);
    if (mid_line_) Send(le_);
    Send(prompt_);
    mid_line_ = true;
    return ReadLine();
}

void LineSession::AskAgain() {
    Send(prompt_);
    if (!settings_.terminal_echoes) Send(input_.PendingEcho());
    mid_line_ = true;
}

void LineSession::Leave(std::string_view last_line, int exit_code) {
    std::string out = mid_line_ ? le_ : std::string();
    out += std::string(last_line) + le_;
    mid_line_ = false;
    Send(out);
    throw ProgramEnd{exit_code, {}};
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
        Send(input_.TakeEcho());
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
        if (input_ended_) {
            mid_line_ = false;
            Leave("");
        }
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
    return RunToEnd([&] { session.Begin(); }, [&] { program(session); }, [&](const ProgramEnd&) { session.End(); });
}

}  // namespace appgen::plain
