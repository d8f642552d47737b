/*
 * Runs a drawing callback on a throwaway session whose transport and clock are stubs, then copies
 * the screen and its bit 7 switch out of the session's state.
 */
#include "console/offscreen.h"

#include "console/console.h"
#include "console/session.h"

namespace appgen {
namespace {

// A terminal that takes every byte and never types: the input has ended.
class NoTerminal final : public Transport {
public:
    // Claims input at once instead of sleeping, so a caller that goes on to Read meets kEnd there.
    bool Wait(std::int64_t, bool) override { return true; }
    ReadResult Read(std::uint8_t*, std::size_t, std::size_t& got) override {
        got = 0;
        return ReadResult::kEnd;
    }
    bool InputReady() override { return true; }
    bool Write(std::string_view, std::int64_t) override { return true; }
    TransportEvents TakeEvents() override { return {}; }
    std::optional<TerminalSize> Size() override { return TerminalSize{}; }
};

// Time stands still where nobody watches.
class StoppedClock final : public Clock {
public:
    std::int64_t NowMs() override { return 0; }
};

}  // namespace

ScreenBuffer DrawOffscreen(const std::function<void()>& draw, bool& bright_backgrounds) {
    NoTerminal terminal;
    StoppedClock clock;
    // Declared after the terminal and clock it is given, so it is destroyed before them.
    Session session(terminal, clock, SessionSettings{});
    // The returned ProgramEnd is dropped: drawing code that calls EndProgram ends only this run,
    // and the state is still read below.
    RunOnConsole(session, draw);
    bright_backgrounds = session.State().bright_backgrounds;
    return session.State().screen;
}

ScreenBuffer DrawOffscreen(const std::function<void()>& draw) {
    bool bright_backgrounds = false;
    return DrawOffscreen(draw, bright_backgrounds);
}

}  // namespace appgen
