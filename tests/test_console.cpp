// The scripted host: fake clock, scripted keys, frames recorded.
#include "test_console.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "artfile.h"
#include "console/console.h"
#include "console/host.h"

namespace appgen {
namespace {

struct FakeHost {
    std::int64_t now = 0;
    const testing::Script* script = nullptr;
    std::size_t next_event = 0;
    testing::Outcome* outcome = nullptr;
};

FakeHost g_host;

void DeliverDue() {
    const auto& events = g_host.script->Events();
    while (g_host.next_event < events.size() && events[g_host.next_event].at <= g_host.now) {
        const auto& e = events[g_host.next_event++];
        if (e.is_break) {
            console::RaiseBreak();
        } else {
            console::Console().keys.Push(e.code);
        }
    }
}

}  // namespace

namespace host {

std::int64_t NowMs() { return g_host.now; }

void Present() {
    auto& state = console::Console();
    auto& frames = g_host.outcome->frames;
    g_host.outcome->bells += state.bells;
    state.bells = 0;
    if (!frames.empty() && frames.back().screen == state.screen &&
        frames.back().cursor.column == state.cursor.column &&
        frames.back().cursor.row == state.cursor.row &&
        frames.back().cursor.visible == state.cursor.visible) {
        return;
    }
    frames.push_back(testing::Frame{g_host.now, state.screen, state.cursor});
}

void WaitForInput(std::int64_t deadline) {
    const auto& events = g_host.script->Events();
    if (g_host.next_event < events.size() && events[g_host.next_event].at <= deadline) {
        if (events[g_host.next_event].at > g_host.now) g_host.now = events[g_host.next_event].at;
        DeliverDue();
        return;
    }
    if (deadline == kForever) {
        console::RaiseEndOfInput();
        return;
    }
    if (deadline > g_host.now) g_host.now = deadline;
}

void Start() {}
void Stop(const std::string& report) {
    if (g_host.outcome) g_host.outcome->report = report;
}

}  // namespace host

namespace testing {

Script& Script::Type(std::string_view codes) {
    for (char c : codes) Key(static_cast<std::uint8_t>(c));
    return *this;
}

Script& Script::Key(std::uint8_t code) {
    events_.push_back(Event{now_, false, code});
    return *this;
}

Script& Script::Break() {
    events_.push_back(Event{now_, true, 0});
    return *this;
}

Script& Script::After(std::int64_t ms) {
    now_ += ms;
    return *this;
}

Outcome RunScripted(void (*program)(), const Script& script) {
    Outcome outcome;
    g_host = FakeHost{};
    g_host.script = &script;
    g_host.outcome = &outcome;
    outcome.exit_code = RunOnConsole(program);
    outcome.end_time = g_host.now;
    outcome.screen = console::Console().screen;
    outcome.cursor = console::Console().cursor;
    g_host.outcome = nullptr;
    return outcome;
}

std::string ScreenText(const ScreenBuffer& screen, const console::CursorState& cursor) {
    std::string text = art::Dump(screen);
    text += "@cursor " + std::to_string(cursor.column) + " " + std::to_string(cursor.row) +
            (cursor.visible ? " shown\n" : " hidden\n");
    return text;
}

::testing::AssertionResult MatchesGolden(const std::string& name, const std::string& actual) {
    const std::filesystem::path path =
        std::filesystem::path(APPGEN_SOURCE_DIR) / "tests" / "golden" / (name + ".screen");
    const char* update = std::getenv("APPGEN_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        std::ofstream(path, std::ios::binary) << actual;
        return ::testing::AssertionSuccess();
    }
    const std::string expected = ReadFileBytes(path);
    if (expected.empty()) return ::testing::AssertionFailure() << "no golden screen " << path;
    if (expected == actual) return ::testing::AssertionSuccess();
    // Report the first line that differs, with the layer it belongs to.
    std::istringstream a(actual), e(expected);
    std::string la, le, section;
    for (int line = 1;; ++line) {
        const bool more_a = static_cast<bool>(std::getline(a, la));
        const bool more_e = static_cast<bool>(std::getline(e, le));
        if (!more_a && !more_e) break;
        if (!le.empty() && le[0] == '@') section = le;
        if (la != le || more_a != more_e) {
            return ::testing::AssertionFailure()
                   << name << ".screen line " << line << " (" << section << ") differs\n  expected: "
                   << le << "\n  actual:   " << la
                   << "\n(APPGEN_UPDATE_GOLDEN=1 rewrites the golden screens)";
        }
    }
    return ::testing::AssertionFailure() << name << ": screens differ";
}

std::string RowText(const ScreenBuffer& screen, int row, int from, int to) {
    std::string text;
    for (int c = from; c <= to; ++c) text += static_cast<char>(screen[(row - 1) * 80 + c - 1].character);
    return text;
}

ScratchDirectory::ScratchDirectory() {
    previous_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "appgen-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    std::filesystem::current_path(path_);
}

ScratchDirectory::~ScratchDirectory() {
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace testing
}  // namespace appgen
