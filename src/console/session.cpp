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

// One byte read gives at most this many key codes (an Escape, then an
// extended key's two codes).
constexpr std::size_t kCodesPerByte = 3;

// The notice shown while the terminal is too small, in the longest form that
// fits its width: whole from 52 columns, shortened down to 8, cut below that.
std::string SizeNoticeFrame(int columns, int rows) {
    const std::string need = std::to_string(Session::kMinColumns) + "x" + std::to_string(Session::kMinRows);
    const std::string have = std::to_string(columns) + "x" + std::to_string(rows);
    const std::string forms[] = {
        "appgen needs at least " + need + "; this terminal is " + have + ".",
        "appgen needs " + need + "; this is " + have + ".",
        "needs " + need + ", is " + have,
        "need " + need,
        "min " + need,
        "min" + need,
    };
    std::string text = forms[std::size(forms) - 1].substr(0, static_cast<std::size_t>(std::max(columns, 0)));
    for (const std::string& form : forms) {
        if (static_cast<int>(form.size()) <= columns) {
            text = form;
            break;
        }
    }
    return "\x1b[0m\x1b[H\x1b[2J\x1b[?25l" + text;
}

}  // namespace

Session::Session(Transport& transport, const SessionSettings& settings)
    : transport_(transport), settings_(settings), renderer_(settings.colour_mode, 80, 25) {
    renderer_.SetCursorShapes(settings.cursor_shapes);
}

void Session::Send(const std::string& bytes) {
    if (output_broken_ || bytes.empty()) return;
    if (!transport_.Write(bytes)) {
        // Nobody can see the screen any more: that is the end of the input too.
        output_broken_ = true;
        state_.end_of_input = true;
    }
}

void Session::Begin() {
    started_ = true;
    if (settings_.keep_scrollback) {
        const TerminalSize size = transport_.Size().value_or(TerminalSize{});
        std::string lines = "\r";
        lines.append(static_cast<std::size_t>(std::max(size.rows, 0)), '\n');
        Send(lines);
    }
    ApplySize();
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
    Send(frame_);
    // The exit sequence must reach the terminal before it makes signals of keys
    // again: a signal key flushes what is still queued.
    if (!output_broken_) transport_.Drain(1000);
    transport_.Release();
}

void Session::ApplySize() {
    size_ = transport_.Size().value_or(TerminalSize{});
    too_small_ = size_.columns < kMinColumns || size_.rows < kMinRows;
    renderer_.Resize(size_.columns, size_.rows);
    if (too_small_) Send(SizeNoticeFrame(size_.columns, size_.rows));
}

// A stop asked from outside (the keyboard's Ctrl-Z is a key in raw mode):
// taken between frames, so the shell never gets the terminal mid-sequence.
void Session::StopHere() {
    frame_.clear();
    renderer_.RenderExit(state_.screen, state_.cursor, frame_);
    Send(frame_);
    if (!output_broken_) transport_.Drain(1000);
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

void Session::Present() {
    if (!started_ || output_broken_ || too_small_) {
        state_.bells = 0;
        return;
    }
    frame_.clear();
    renderer_.Render(state_.screen, state_.cursor, state_.bells, frame_);
    state_.bells = 0;
    Send(frame_);
}

void Session::Deliver(const DecodedKeys& keys) {
    for (int i = 0; i < keys.count; ++i) state_.keys.Push(keys.codes[static_cast<std::size_t>(i)]);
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
            Deliver(decoder_.Flush());
            state_.end_of_input = true;
            return;
        case ReadResult::kBytes:
            for (std::size_t i = 0; i < got; ++i) Deliver(decoder_.Feed(bytes[i], arrival));
            return;
    }
}

void Session::WaitForInput(std::int64_t deadline) {
    // Returns early only for what arrives during this call, so that a pause
    // with keys already queued still sleeps to its end.
    const std::size_t keys_before = state_.keys.Size();
    const bool ended_before = state_.end_of_input;
    auto arrived = [&] {
        return state_.keys.Size() != keys_before || state_.break_pending ||
               state_.end_of_input != ended_before;
    };
    bool waited = false;  // a deadline already past still looks once for input
    // The rest of an escape sequence that came while the program was busy
    // elsewhere counts as having come in time: the Escape's timeout runs only
    // while the program listens.
    if (auto escape = decoder_.Deadline();
        escape && !input_ended_ && NowMs() >= *escape && transport_.InputReady()) {
        ReadInput(*escape - 1);
    }
    for (;;) {
        HandleEvents();
        // While the key queue is too full to take more, the keyboard is not
        // listened to, and an Escape's silence is not counted either.
        const bool read_keys =
            !input_ended_ && state_.keys.Size() + kCodesPerByte <= console::KeyQueue::kCapacity;
        const std::int64_t now = NowMs();
        if (read_keys || input_ended_) Deliver(decoder_.Expire(now));
        if (arrived() || (now >= deadline && waited)) return;

        std::int64_t until = deadline;
        if (auto escape = decoder_.Deadline(); read_keys && escape && *escape < until) until = *escape;
        const bool ready = transport_.Wait(until, read_keys);
        waited = true;
        if (read_keys && ready) ReadInput(NowMs());
    }
}

}  // namespace appgen
