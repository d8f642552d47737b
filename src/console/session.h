// The session: one applicant's run of the program over one transport. It owns
// the console state, the key decoder and the renderer, and keeps the rules of
// waiting: it is the one place that turns bytes into key codes and screen
// states into bytes. The console services (console.h) act on the current
// session; the transport only moves bytes and reports what happened.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "console/console_state.h"
#include "console/keydecoder.h"
#include "console/render.h"
#include "console/transport.h"

namespace appgen {

struct SessionSettings {
    ColourMode colour_mode = ColourMode::kIndexed256;
    bool cursor_shapes = true;
    // Push what the terminal showed into its scrollback before the first frame,
    // instead of erasing it (a terminal of the applicant's own).
    bool keep_scrollback = false;
};

class Session {
public:
    // The smallest terminal the screen fits on: 80 columns, and 24 rows (the
    // bottom row of the 80x25 screen holds only prompts that fit elsewhere).
    static constexpr int kMinColumns = 80;
    static constexpr int kMinRows = 24;

    Session(Transport& transport, const SessionSettings& settings);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    console::State& State() { return state_; }
    Transport& Link() { return transport_; }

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
    void Deliver(const DecodedKeys& keys);
    void Send(const std::string& bytes);
    void StopHere();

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
    TerminalSize size_{};
};

}  // namespace appgen
