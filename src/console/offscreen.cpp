#include "console/offscreen.h"

#include "console/console.h"
#include "console/session.h"

namespace appgen {
namespace {

// A terminal that takes every byte and never types: the input has ended.
class NoTerminal final : public Transport {
public:
    std::int64_t NowMs() override { return 0; }
    bool Wait(std::int64_t, bool) override { return true; }
    ReadResult Read(std::uint8_t*, std::size_t, std::size_t& got) override {
        got = 0;
        return ReadResult::kEnd;
    }
    bool InputReady() override { return true; }
    bool Write(std::string_view) override { return true; }
    TransportEvents TakeEvents() override { return {}; }
    std::optional<TerminalSize> Size() override { return TerminalSize{}; }
};

}  // namespace

ScreenBuffer DrawOffscreen(const std::function<void()>& draw) {
    NoTerminal terminal;
    Session session(terminal, SessionSettings{});
    RunOnConsole(session, draw);
    return session.State().screen;
}

}  // namespace appgen
