// The session's rules: what a key is, when an Escape counts, how much input
// is taken while the key queue is full, what a resize, a stop, a hang-up or a
// broken output means. The transport below only moves bytes.
#include "console/session.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "console/console.h"

namespace appgen {
namespace {

// One byte read gives at most this many key codes.
constexpr std::size_t kCodesPerByte = DecodedKeys::kMaxCodes;

// How often a frame held back for a terminal that is behind is tried again.
constexpr std::int64_t kBehindLookMs = 20;

// The question of where the terminal's cursor is; its answer (CSI row;column R)
// comes once the terminal has shown everything sent before it.
constexpr char kWhereIsTheCursor[] = "\x1b[6n";
// A question without an answer for this long is taken as lost, and the
// terminal as having caught up.
constexpr std::int64_t kAnswerLostMs = 10'000;
// How long the end of a session waits for the last question's answer, so that
// it does not reach whoever has the terminal next.
constexpr std::int64_t kLastAnswerWaitMs = 1000;

}  // namespace

Session::Session(Transport& transport, const SessionSettings& settings)
    : transport_(transport), settings_(settings), decoder_(settings.input_charset),
      renderer_(settings.caps, 80, 25) {}

void Session::Send(const std::string& bytes) {
    if (output_broken_ || bytes.empty()) return;
    sent_ += bytes.size();
    if (queued_bound_) *queued_bound_ += bytes.size();
    if (!transport_.Write(bytes)) {
        // Nobody can see the screen any more: that is the end of the input too.
        output_broken_ = true;
        state_.end_of_input = true;
    }
}

void Session::Begin() {
    started_ = true;
    started_at_ = last_key_at_ = NowMs();
    progress_unseen_ = transport_.ProgressUnseen();
    if (settings_.keep_scrollback) {
        const TerminalSize size = transport_.Size().value_or(TerminalSize{});
        std::string lines = "\r";
        lines.append(static_cast<std::size_t>(std::max(size.rows, 0)), '\n');
        Send(lines);
    }
    if (settings_.ask_size && !transport_.Size()) AskSize();
    ApplySize();
}

// Asks the terminal for its size: the cursor sent as far as it goes, then where
// it is (and a BBS client's own size report, which answers the same way).
// Some clients never answer; an answer that comes late is taken by the key
// decoder and never typed.
void Session::AskSize() {
    asking_size_ = true;
    Send("\x1b[999;999H\x1b[6n\x1b[255n");
    const std::int64_t until = NowMs() + settings_.ask_size_wait_ms;
    while (!cursor_report_ && !input_ended_ && !state_.break_pending && !output_broken_ && NowMs() < until) {
        WaitForInput(until);
    }
    asking_size_ = false;
    if (!cursor_report_) return;
    // A client that clamps nothing answers 999; a tiny answer is a broken one.
    const auto [row, column] = *cursor_report_;
    if (row >= 10 && column >= 10 && row != 999 && column != 999) asked_size_ = TerminalSize{column, row};
    cursor_report_.reset();
}

void Session::End() {
    if (!started_) return;
    started_ = false;
    frame_.clear();
    if (!too_small_) {
        renderer_.Render(state_.screen, state_.cursor, state_.bells, frame_);
        renderer_.RenderExit(state_.screen, state_.cursor, frame_);
    } else {
        frame_ = "\x1b[0m\x1b[?25h\r\n";
    }
    frame_ += last_line_;
    Send(frame_);
    // The exit sequence must reach the terminal before it makes signals of keys
    // again: a signal key flushes what is still queued.
    if (!output_broken_) transport_.Drain(1000);
    AwaitLastAnswer();
    transport_.Release();
}

// An answer to where the cursor is that is still to come would be typed into
// whatever has the terminal after the session: it is waited for (a little).
void Session::AwaitLastAnswer() {
    if (!asked_at_ || !progress_answered_ || output_broken_) return;
    const std::int64_t until = NowMs() + kLastAnswerWaitMs;
    while (asked_at_ && !input_ended_ && NowMs() < until) {
        if (transport_.Wait(until, true)) ReadInput(NowMs());
    }
}

void Session::ApplySize() {
    size_ = transport_.Size().value_or(asked_size_.value_or(TerminalSize{}));
    too_small_ = size_.columns < kMinimumColumns || size_.rows < kMinimumRows;
    renderer_.Resize(size_.columns, size_.rows);
    if (too_small_) {
        frame_.clear();
        renderer_.RenderSizeNotice(frame_);
        Send(frame_);
    }
}

// A stop asked from outside (the keyboard's Ctrl-Z is a key in raw mode):
// taken between frames, so the shell never gets the terminal mid-sequence.
void Session::StopHere() {
    frame_.clear();
    renderer_.RenderExit(state_.screen, state_.cursor, frame_);
    Send(frame_);
    if (!output_broken_) transport_.Drain(1000);
    AwaitLastAnswer();
    transport_.Release();
    transport_.StopProcess();
    transport_.Reacquire();
    renderer_.Invalidate();
}

void Session::HandleEvents() {
    const TransportEvents events = transport_.TakeEvents();
    if (!events.Any()) return;
    if (events.terminate_signal != 0) {
        // Ended from outside: the terminal is given back, then the signal does what it does.
        throw ProgramEnd{128 + events.terminate_signal, {}, events.terminate_signal};
    }
    if (events.interrupt || events.hang_up) state_.break_pending = true;
    if (events.stop && started_) StopHere();
    if (events.stop || events.resized || events.redraw) {
        if (events.redraw) renderer_.Invalidate();
        ApplySize();
        Present();
    }
}

// Whether the terminal has more queued than it should: then frames wait, and
// it gets only the newest screen once it has caught up. The transport is asked
// only when what it last told plus what went since could pass the limit: a
// terminal that keeps up costs one look in many frames.
bool Session::Behind() {
    if (progress_unseen_) {
        if (!progress_answered_) return false;  // a terminal that never answers is never held back
        if (asked_at_ && NowMs() - asked_time_ >= kAnswerLostMs) {
            asked_at_.reset();
            shown_ = sent_;
        }
        if (sent_ - shown_ <= settings_.max_queued_output) return false;
        if (!asked_at_) {
            // More went out after the last question than the limit, and nothing
            // is asked: only a question of its own can tell when the terminal
            // has caught up.
            expected_answer_ = CursorReport{renderer_.TerminalRow(), renderer_.TerminalColumn()};
            Send(kWhereIsTheCursor);
            asked_at_ = sent_;
            asked_time_ = std::max<std::int64_t>(NowMs(), 1);
        }
        return true;
    }
    if (queued_bound_ && *queued_bound_ <= settings_.max_queued_output) return false;
    queued_bound_ = transport_.OutputQueued();
    return queued_bound_ && *queued_bound_ > settings_.max_queued_output;
}

// Where the transport cannot tell how far the terminal has got, the frame
// carries the question of where the cursor is: once a terminal has answered,
// each time enough has gone out since its last answer; before that, once.
void Session::AskProgress() {
    if (!progress_unseen_ || asked_at_ || asking_size_ || frame_.empty()) return;
    if (progress_answered_ ? sent_ + frame_.size() - shown_ < settings_.progress_question_after : asked_time_ != 0) {
        return;
    }
    frame_ += kWhereIsTheCursor;
    expected_answer_ = CursorReport{renderer_.TerminalRow(), renderer_.TerminalColumn()};
    asked_at_ = sent_ + frame_.size();
    asked_time_ = std::max<std::int64_t>(NowMs(), 1);
}

// A cursor report that answers the session's own question: the terminal has
// shown everything up to it. A report of another place is not the answer
// (keys can look like one); after a write in the last column terminals differ
// by one on where the cursor waits, so the column may be one off.
bool Session::TakeProgressAnswer(const CursorReport& report) {
    if (!asked_at_ || asking_size_) return false;
    const bool row_ok = expected_answer_.row == 0 || report.row == expected_answer_.row;
    const bool column_ok = expected_answer_.column == 0 || report.column == expected_answer_.column ||
                           report.column == expected_answer_.column + 1 ||
                           report.column + 1 == expected_answer_.column;
    if (!row_ok || !column_ok) return false;
    shown_ = std::max(shown_, *asked_at_);
    asked_at_.reset();
    progress_answered_ = true;
    return true;
}

void Session::Present() {
    if (!started_ || output_broken_ || too_small_) {
        state_.bells = 0;
        return;
    }
    if (Behind()) {
        frame_waiting_ = true;
        return;
    }
    frame_waiting_ = false;
    const ScreenBuffer* screen = &state_.screen;
    if (!notice_.empty()) {
        // The notice covers the bottom row the terminal shows (row 24 on a
        // terminal of 24 rows); the program's screen stays as it is.
        overlaid_ = state_.screen;
        Cell* row = &overlaid_[(renderer_.VisibleRows() - 1) * kScreenColumns];
        for (int c = 0; c < kScreenColumns; ++c) {
            const auto i = static_cast<std::size_t>(c);
            row[c] = Cell{i < notice_.size() ? static_cast<std::uint8_t>(notice_[i]) : std::uint8_t{' '},
                          MakeAttribute(kBlack, kLightGrey, false)};
        }
        screen = &overlaid_;
    }
    frame_.clear();
    renderer_.Render(*screen, state_.cursor, state_.bells, frame_);
    state_.bells = 0;
    AskProgress();
    Send(frame_);
}

// The session's clock: the idle timeout and the time the session has. Sets
// the bottom row's notice, and ends the session (as a hang-up) when time is up.
void Session::CheckClock(std::int64_t now) {
    std::string notice;
    if (settings_.idle_timeout_ms) {
        const std::int64_t end = last_key_at_ + *settings_.idle_timeout_ms;
        if (now >= end) {
            time_up_ = true;
        } else if (now >= end - kIdleWarningMs) {
            const std::int64_t seconds = (end - now + 999) / 1000;
            notice = " No key for a while: this session ends in " + std::to_string(seconds) +
                     " s unless a key comes.";
        }
    }
    if (settings_.time_limit_ms) {
        const std::int64_t left = started_at_ + *settings_.time_limit_ms - now;
        static constexpr int kNoticeMinutes[] = {5, 3, 2, 1};
        if (left <= 0) {
            time_up_ = true;
            last_line_ = "Your time is up.\r\n";
        } else {
            while (time_notices_given_ < 4 && left <= kNoticeMinutes[time_notices_given_] * 60'000) {
                ++time_notices_given_;
                notice_until_ = now + kTimeNoticeMs;
            }
            if (notice.empty() && time_notices_given_ > 0 && now < notice_until_) {
                const std::int64_t minutes = (left + 59'999) / 60'000;
                notice = " Time left in this session: " + std::to_string(minutes) +
                         (minutes == 1 ? " minute." : " minutes.");
            }
        }
    }
    if (notice != notice_) {
        notice_ = std::move(notice);
        Present();
    }
    // Ended as at a hang-up, whatever the program is doing.
    if (time_up_) throw ProgramEnd{255, {}};
}

// When CheckClock next has something to do.
std::int64_t Session::NextClockEvent(std::int64_t now) const {
    std::int64_t next = kNoDeadline;
    if (settings_.idle_timeout_ms) {
        const std::int64_t end = last_key_at_ + *settings_.idle_timeout_ms;
        const std::int64_t warn = end - kIdleWarningMs;
        // During the warning the count goes down once a second.
        next = std::min(next, now < warn ? warn : std::min(end, now + 1000 - (end - now) % 1000 + 1));
    }
    if (settings_.time_limit_ms) {
        const std::int64_t end = started_at_ + *settings_.time_limit_ms;
        next = std::min(next, end);
        static constexpr int kNoticeMinutes[] = {5, 3, 2, 1};
        if (time_notices_given_ < 4) next = std::min(next, end - kNoticeMinutes[time_notices_given_] * 60'000);
        if (!notice_.empty() && notice_until_ > now) next = std::min(next, notice_until_);
    }
    return next;
}

void Session::Deliver(const DecodedKeys& keys, std::int64_t now) {
    // Only keys count as the applicant being there: not replies, not negotiation.
    if (keys.count > 0 || keys.ctrl_break) last_key_at_ = now;
    for (int i = 0; i < keys.count; ++i) state_.keys.Push(keys.codes[static_cast<std::size_t>(i)], keys.IsGlyph(i));
    if (keys.cursor_report && !TakeProgressAnswer(*keys.cursor_report)) cursor_report_ = keys.cursor_report;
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

void Session::WaitForInput(std::int64_t deadline) {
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
    bool waited = deadline <= start && last_idle_look_ == start && !decoder_.Deadline();
    // The rest of an escape sequence that came while the program was busy
    // elsewhere counts as having come in time: the Escape's timeout runs only
    // while the program listens.
    if (auto escape = decoder_.Deadline();
        escape && !input_ended_ && start >= *escape && transport_.InputReady()) {
        ReadInput(*escape - 1);
    }
    for (;;) {
        HandleEvents();
        // The clock is read once a round (after a stop it has moved on).
        const std::int64_t now = NowMs();
        if (started_) CheckClock(now);
        if (frame_waiting_) Present();
        // While the key queue is too full to take more, the keyboard is not
        // listened to, and an Escape's silence is not counted either.
        const bool read_keys =
            !input_ended_ && state_.keys.Size() + kCodesPerByte <= console::KeyQueue::kCapacity;
        if (read_keys || input_ended_) Deliver(decoder_.Expire(now), now);
        if (arrived() || (now >= deadline && waited)) return;

        std::int64_t until = deadline;
        if (auto escape = decoder_.Deadline(); read_keys && escape && *escape < until) until = *escape;
        if (started_) until = std::min(until, NextClockEvent(now));
        // A frame held back is looked at again soon.
        if (frame_waiting_) until = std::min(until, now + kBehindLookMs);
        const bool ready = transport_.Wait(until, read_keys);
        waited = true;
        if (read_keys && ready) {
            ReadInput(NowMs());
        } else {
            last_idle_look_ = NowMs();
        }
    }
}

}  // namespace appgen
