// The session's rules: what a key is, when an Escape counts, how much input
// is taken while the key queue is full, what a resize, a stop, a hang-up or a
// broken output means. It coordinates the slow-link rule (pacing.h) and the
// clock rule (session_clock.h); the transport below only moves bytes.
#include "console/session.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace appgen {
namespace {

// One byte read gives at most this many key codes.
constexpr std::size_t kCodesPerByte = DecodedKeys::kMaxCodes;

// How often a frame held back for a terminal that is behind is tried again.
constexpr std::int64_t kBehindLookMs = 20;
// How long the end of a session waits for the last question's answer, so that
// it does not reach whoever has the terminal next.
constexpr std::int64_t kLastAnswerWaitMs = 1000;

PacingLimits PacingOf(const SessionSettings& settings) {
    return PacingLimits{settings.max_queued_output, settings.progress_question_after,
                        settings.link_bytes_per_second};
}

}  // namespace

Session::Session(Transport& transport, Clock& clock, const SessionSettings& settings)
    : transport_(transport), clock_(clock), settings_(settings), decoder_(settings.input_charset),
      renderer_(settings.caps, 80, 25), pacing_(PacingOf(settings), false),
      session_clock_(ClockLimits{settings.idle_timeout_ms, settings.time_limit_ms}) {}

std::int64_t Session::WriteTimeout(std::int64_t now) {
    return started_ ? session_clock_.WriteTimeout(now) : kWaitForever;
}

void Session::Send(const std::string& bytes) { Send(bytes, NowMs()); }

[[gnu::hot]] void Session::Send(const std::string& bytes, std::int64_t now) {
    if (output_broken_ || bytes.empty()) return;
    pacing_.Sent(bytes.size(), now);
    if (!transport_.Write(bytes, WriteTimeout(now))) {
        // Nobody can see the screen any more: that is the end of the input too.
        output_broken_ = true;
        state_.end_of_input = true;
    }
}

WaitEnd Session::Begin() {
    started_ = true;
    session_clock_.Start(NowMs());
    pacing_ = Pacing(PacingOf(settings_), transport_.ProgressUnseen());
    if (settings_.keep_scrollback) {
        const TerminalSize size = transport_.Size().value_or(TerminalSize{});
        std::string lines = "\r";
        lines.append(static_cast<std::size_t>(std::max(size.rows, 0)), '\n');
        Send(lines);
    }
    WaitEnd end = WaitEnd::kArrived;
    if (settings_.ask_size && !transport_.Size()) end = AskSize();
    ApplySize();
    return SessionOver(end) ? end : WaitEnd::kArrived;
}

// Asks the terminal for its size (SizeRule::kQuestion). Some clients never
// answer; an answer that comes late is taken by the key decoder and never
// typed.
WaitEnd Session::AskSize() {
    size_rule_.Asking(true);
    Send(std::string(SizeRule::kQuestion));
    const std::int64_t until = NowMs() + settings_.ask_size_wait_ms;
    WaitEnd end = WaitEnd::kArrived;
    while (!cursor_report_ && !input_ended_ && !state_.break_pending && !output_broken_ && NowMs() < until) {
        end = WaitForInput(until);
        if (SessionOver(end)) break;
    }
    size_rule_.Asking(false);
    if (!cursor_report_) return end;
    size_rule_.Answered(*cursor_report_);
    cursor_report_.reset();
    return end;
}

void Session::End() {
    if (!started_) return;
    frame_.clear();
    if (!size_rule_.TooSmall()) {
        renderer_.SetBrightBackgrounds(state_.bright_backgrounds);
        renderer_.Render(state_.screen, state_.cursor, state_.bells, frame_);
        renderer_.RenderExit(state_.screen, state_.cursor, frame_);
    } else {
        frame_ = "\x1b[0m\x1b[?25h\r\n";
    }
    // A session whose time ran out says so below its last screen.
    if (session_clock_.TimeLimitReached()) frame_ += "Your time is up.\r\n";
    Send(frame_);
    started_ = false;
    // The exit sequence must reach the terminal before it makes signals of keys
    // again: a signal key flushes what is still queued.
    if (!output_broken_) transport_.Drain(1000);
    AwaitLastAnswer();
    transport_.Release();
}

// An answer to where the cursor is that is still to come would be typed into
// whatever has the terminal after the session: it is waited for (a little).
void Session::AwaitLastAnswer() {
    if (!pacing_.AnswerDue() || output_broken_) return;
    const std::int64_t until = NowMs() + kLastAnswerWaitMs;
    while (pacing_.AnswerDue() && !input_ended_ && NowMs() < until) {
        if (transport_.Wait(TimeoutUntil(until, NowMs()), true)) ReadInput(NowMs());
    }
}

void Session::ApplySize() {
    size_rule_.Take(transport_.Size());
    renderer_.Resize(size_rule_.Size().columns, size_rule_.Size().rows);
    if (size_rule_.TooSmall()) {
        frame_.clear();
        renderer_.RenderSizeNotice(frame_);
        Send(frame_);
    }
}

// A size change that was told: the screen is drawn again for the new size,
// and not at all when the size is what it was.
void Session::TakeSize(std::int64_t now) {
    if (!size_rule_.Differs(transport_.Size(), now)) return;
    ApplySize();
    Present();
}

// A stop asked from outside (the keyboard's Ctrl-Z is a key in raw mode):
// taken between frames, so the shell never gets the terminal mid-sequence.
void Session::StopHere() {
    frame_.clear();
    renderer_.RenderExit(state_.screen, state_.cursor, frame_);
    Send(frame_);
    if (!output_broken_) transport_.Drain(1000);
    AwaitLastAnswer();
    StopUntilContinued(transport_);
    renderer_.Invalidate();
}

[[gnu::hot]] bool Session::HandleEvents() {
    const TransportEvents events = transport_.TakeEvents();
    if (!events.Any()) return false;
    if (events.terminate_signal != 0) {
        // Ended from outside: the terminal is given back, then the signal does what it does.
        ending_signal_ = events.terminate_signal;
        return true;
    }
    if (events.interrupt || events.hang_up) state_.break_pending = true;
    if (events.stop && started_) StopHere();
    if (events.stop || events.redraw) {
        if (events.redraw) renderer_.Invalidate();
        size_rule_.Looked(NowMs());
        ApplySize();
        Present();
    } else if (events.resized) {
        size_rule_.Told();
    }
    return true;
}

CursorPlace Session::TerminalCursor() const {
    return CursorPlace{renderer_.TerminalRow(), renderer_.TerminalColumn()};
}

[[gnu::hot]] void Session::Present() {
    if (!started_ || output_broken_ || size_rule_.TooSmall()) {
        state_.bells = 0;
        return;
    }
    // The clock is read once a frame: drawing it takes microseconds.
    const std::int64_t now = NowMs();
    const auto queued = [this] { return transport_.OutputQueued(); };
    switch (pacing_.BeforeFrame(now, queued, TerminalCursor())) {
        case Pacing::Frame::kSend: break;
        case Pacing::Frame::kAskAndWait:
            Send(std::string(Pacing::kQuestion), now);
            [[fallthrough]];
        case Pacing::Frame::kWait:
            // The terminal gets only the newest screen once it has caught up.
            frame_waiting_ = true;
            return;
    }
    frame_waiting_ = false;
    const ScreenBuffer* screen = &state_.screen;
    const std::string& notice = session_clock_.Notice();
    if (!notice.empty()) {
        // The notice covers the bottom row the terminal shows (row 24 on a
        // terminal of 24 rows); the program's screen stays as it is.
        overlaid_ = state_.screen;
        Cell* row = &overlaid_[(renderer_.VisibleRows() - 1) * kScreenColumns];
        for (int c = 0; c < kScreenColumns; ++c) {
            const auto i = static_cast<std::size_t>(c);
            row[c] = Cell{i < notice.size() ? static_cast<std::uint8_t>(notice[i]) : std::uint8_t{' '},
                          MakeAttribute(kBlack, kLightGrey, false)};
        }
        screen = &overlaid_;
    }
    // The notice's row differs from the program's while a notice comes or goes.
    std::uint32_t rows_written = state_.rows_written;
    if (!notice.empty() || noticed_) rows_written |= std::uint32_t{1} << (renderer_.VisibleRows() - 1);
    noticed_ = !notice.empty();
    frame_.clear();
    renderer_.SetBrightBackgrounds(state_.bright_backgrounds);
    renderer_.Render(*screen, state_.cursor, state_.bells, frame_, rows_written);
    state_.rows_written = 0;
    state_.bells = 0;
    // Where the transport cannot tell how far the terminal has got, the frame
    // may carry the question of where the cursor is.
    if (!size_rule_.IsAsking() && pacing_.AskWithFrame(frame_.size(), now, TerminalCursor())) {
        frame_ += Pacing::kQuestion;
    }
    Send(frame_, now);
}

// The session's clock: the bottom row's notice kept up to date. True when the
// session's time is over: it ends as at a hang-up, whatever the program is doing.
[[gnu::hot]] bool Session::CheckClock(std::int64_t now) {
    if (session_clock_.Advance(now).notice_changed) Present();
    return session_clock_.TimeUp();
}

void Session::Deliver(const DecodedKeys& keys, std::int64_t now) {
    // Only keys count as the applicant being there: not replies, not negotiation.
    if (keys.count > 0 || keys.ctrl_break) session_clock_.KeyAt(now);
    for (int i = 0; i < keys.count; ++i) state_.keys.Push(keys.codes[static_cast<std::size_t>(i)], keys.IsGlyph(i));
    if (keys.cursor_report) {
        const bool answer = !size_rule_.IsAsking() &&
                            pacing_.TakeAnswer(CursorPlace{keys.cursor_report->row, keys.cursor_report->column}, now);
        if (!answer) cursor_report_ = keys.cursor_report;
    }
    if (keys.ctrl_break) state_.break_pending = true;
}

// Reads what the keyboard has sent. `arrival` is the time the bytes count as
// having come at.
void Session::ReadInput(std::int64_t arrival) {
    // Read no more than the key queue can take: what stays in the transport is
    // read later, so no key is lost.
    const std::size_t room = console::KeyQueue::kCapacity - state_.keys.Size();
    std::uint8_t bytes[4096];
    const std::size_t want = std::min(sizeof bytes, room / kCodesPerByte);
    if (want == 0) return;
    std::size_t got = 0;
    switch (transport_.Read(bytes, want, got)) {
        case ReadResult::kNothing:
            return;
        case ReadResult::kEnd:
            // Settle what is pending first.
            input_ended_ = true;
            Deliver(decoder_.Flush(), NowMs());
            state_.end_of_input = true;
            return;
        case ReadResult::kBytes: {
            // The clock is read once a read, not once a key.
            const std::int64_t now = NowMs();
            for (std::size_t i = 0; i < got; ++i) Deliver(decoder_.Feed(bytes[i], arrival), now);
            return;
        }
    }
}

[[gnu::hot]] WaitEnd Session::WaitForInput(std::int64_t deadline) { return WaitUntil(deadline); }

[[gnu::hot]] WaitEnd Session::LookForInput() { return WaitUntil(std::nullopt); }

[[gnu::hot]] WaitEnd Session::WaitUntil(std::optional<std::int64_t> until_or_now) {
    if (ending_signal_ != 0) return WaitEnd::kSignal;
    if (started_ && session_clock_.TimeUp()) return WaitEnd::kTimeUp;
    // Returns early only for what arrives during this call, so that a pause
    // with keys already queued still sleeps to its end.
    const std::size_t keys_before = state_.keys.Size();
    const bool ended_before = state_.end_of_input;
    const bool reported_before = cursor_report_.has_value();
    auto arrived = [&] {
        return state_.keys.Size() != keys_before || state_.break_pending ||
               state_.end_of_input != ended_before || cursor_report_.has_value() != reported_before;
    };
    // A deadline already past still looks once for input, unless the input was
    // found empty this very millisecond (the end of a pause): one look per frame.
    const std::int64_t start = NowMs();
    const std::int64_t deadline = until_or_now.value_or(start);
    bool waited = deadline <= start && last_idle_look_ == start && !decoder_.Deadline();
    // The clock as last read, where nothing that takes time (a stop, a read,
    // a frame) has happened since: the round takes it instead of reading again.
    std::optional<std::int64_t> read_at = start;
    // The rest of an escape sequence that came while the program was busy
    // elsewhere counts as having come in time: the Escape's timeout runs only
    // while the program listens.
    if (auto escape = decoder_.Deadline();
        escape && !input_ended_ && start >= *escape && transport_.InputReady()) {
        ReadInput(*escape - 1);
        read_at.reset();
    }
    // A look in the millisecond whose round found the input empty (and kept
    // the clock) finds what it found, with no frame held back or size to
    // take: only a signal can be new.
    if (waited && !until_or_now && !frame_waiting_ && !state_.break_pending && !size_rule_.Due(start)) {
        if (!HandleEvents()) return WaitEnd::kDeadline;
        read_at.reset();
    }
    for (;;) {
        if (HandleEvents()) read_at.reset();
        if (ending_signal_ != 0) return WaitEnd::kSignal;
        // The clock is read once a round (after a stop it has moved on).
        const std::int64_t now = read_at ? *read_at : NowMs();
        read_at.reset();
        if (started_ && CheckClock(now)) return WaitEnd::kTimeUp;
        if (size_rule_.Due(now)) TakeSize(now);
        if (frame_waiting_) Present();
        // While the key queue is too full to take more, the keyboard is not
        // listened to, and an Escape's silence is not counted either.
        const bool read_keys =
            !input_ended_ && state_.keys.Size() + kCodesPerByte <= console::KeyQueue::kCapacity;
        if (read_keys || input_ended_) Deliver(decoder_.Expire(now), now);
        if (arrived()) return WaitEnd::kArrived;
        if (now >= deadline && waited) return WaitEnd::kDeadline;

        std::int64_t until = deadline;
        if (auto escape = decoder_.Deadline(); read_keys && escape && *escape < until) until = *escape;
        if (started_) until = std::min(until, session_clock_.NextEvent(now));
        // A frame held back is looked at again soon, and so is a size change.
        if (frame_waiting_) until = std::min(until, now + kBehindLookMs);
        until = std::min(until, size_rule_.NextLook());
        const bool ready = transport_.Wait(TimeoutUntil(until, now), read_keys);
        waited = true;
        const std::int64_t woke = NowMs();
        if (read_keys && ready) {
            ReadInput(woke);
        } else {
            last_idle_look_ = woke;
            read_at = woke;
        }
    }
}

}  // namespace appgen
