// The test console: the real program logic against a scripted keyboard and a
// fake clock. Keys arrive at the times the script gives; waiting advances the
// clock instead of sleeping; the screen is kept at every moment it was shown.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/session.h"
#include "core/console_state.h"
#include "core/transport.h"
#include "core/types.h"
#include "gtest/gtest.h"
#include "terminal_model.h"

namespace appgen::testing {

// What the applicant's terminal does, and when. Keys are given as the PC key
// codes they must decode to, and sent as the bytes a terminal sends for them.
class Script {
public:
    // Keys typed at the script's current time, one code per byte.
    Script& Type(std::string_view codes);
    Script& Key(std::uint8_t code);
    Script& Extended(std::uint8_t scan);
    Script& Enter() { return Key(13); }
    // Bytes exactly as the terminal sends them.
    Script& Bytes(std::string_view bytes);
    // Ctrl-Break (a terminating signal) at the current time.
    Script& Break();
    // The terminal's window changes size.
    Script& Resize(int columns, int rows);
    // Moves the script's clock on by `ms`.
    Script& After(std::int64_t ms);

    struct Event {
        enum class Kind { kBytes, kBreak, kResize } kind;
        std::int64_t at;
        std::string bytes;
        TerminalSize size{};
    };
    const std::vector<Event>& Events() const { return events_; }

private:
    std::int64_t now_ = 0;
    std::vector<Event> events_;
};

// A clock that moves only when the test (or the fake transport) moves it.
struct FakeClock final : Clock {
    std::int64_t now = 0;
    std::int64_t NowMs() override { return now; }
};

// A transport that plays a script on a fake clock: waiting moves the clock on
// to the next event or the deadline instead of sleeping. What the session
// writes is replayed on a terminal model, which must understand all of it.
class FakeTransport final : public Transport {
public:
    explicit FakeTransport(const Script& script) : script_(script) {}

    FakeClock clock;                    // the session's clock: waiting moves it on
    TerminalSize size{80, 25};
    bool fail_writes = false;           // the terminal is gone: every write fails
    // From this time on the terminal takes nothing: a write waits out its
    // time limit (a write without one is a fault: it would wait for ever).
    std::optional<std::int64_t> takes_nothing_from;
    std::string written;                // every byte the session sent
    TerminalModel model{80, 25};
    std::function<void()> on_write;     // called after each write
    int reads = 0;                      // calls of Read that handed over bytes
    int writes = 0;                     // calls of Write
    int waits = 0;                      // calls of Wait
    // Bytes the terminal has not taken yet, as the session would be told.
    std::function<std::optional<std::size_t>()> queued;
    // The transport cannot see how far the terminal has got (a pseudo-terminal).
    bool progress_unseen = false;
    // The terminal sends `bytes` at `at` (an answer to a question the session
    // wrote): in time order, after the script's events of the same moment.
    void AnswerAt(std::int64_t at, std::string bytes) { answers_.emplace_back(at, std::move(bytes)); }

    bool Wait(std::int64_t timeout_ms, bool want_input) override;
    ReadResult Read(std::uint8_t* bytes, std::size_t room, std::size_t& got) override;
    bool InputReady() override;
    bool Write(std::string_view bytes, std::int64_t timeout_ms) override;
    TransportEvents TakeEvents() override;
    std::optional<TerminalSize> Size() override { return size; }
    std::optional<std::size_t> OutputQueued() override { return queued ? queued() : std::nullopt; }
    bool ProgressUnseen() override { return progress_unseen; }

private:
    void DeliverDue();

    const Script& script_;
    std::size_t next_ = 0;
    std::string input_;                 // bytes arrived and not yet read
    std::vector<std::pair<std::int64_t, std::string>> answers_;  // the terminal's own, still to come
    bool ended_ = false;                // the script has run out while the session waited for ever
    TransportEvents events_{};
    std::int64_t last_wait_at_ = -1;
    int waits_at_once_ = 0;
    bool spun_ = false;
};

// What the terminal was shown at one moment.
struct Frame {
    std::int64_t at;
    ScreenBuffer screen;
    console::CursorState cursor;
};

struct Outcome {
    int exit_code = -1;
    std::string report;
    std::int64_t end_time = 0;
    ScreenBuffer screen{};
    console::CursorState cursor{};
    TextAttribute attribute = 0;  // the current attribute at the end
    std::vector<Frame> frames;  // every distinct frame shown, in order
    int bells = 0;
};

// Runs `program` in a session over a FakeTransport playing `script`. When the
// script runs out while the program waits for a key, input ends (exit 255).
Outcome RunScripted(const std::function<void()>& program, const Script& script,
                    const SessionSettings& settings = {});

// The whole program from its title, with a fresh run state.
void RunWholeProgram();

// The golden-screen text of a screen (see tools/artfile.h), with the cursor.
std::string ScreenText(const ScreenBuffer& screen, const console::CursorState& cursor);
// Compares `actual` with the golden file tests/golden/<name>.screen. When the
// environment has APPGEN_UPDATE_GOLDEN=1, writes the file instead.
::testing::AssertionResult MatchesGolden(const std::string& name, const std::string& actual);

// The text of one row, columns from..to (1-based), as code page 437 bytes.
std::string RowText(const ScreenBuffer& screen, int row, int from = 1, int to = 80);

// A fresh empty working directory for the duration of a test.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

std::string ReadFileBytes(const std::filesystem::path& path);

// The answer lines of an application file, without their "└──■" prefix.
std::vector<std::string> AnswerLines(const std::string& bytes);

// What `run` writes to the two streams it is handed (standard output, standard
// error), with its exit status.
std::string Captured(const std::function<int(std::FILE*, std::FILE*)>& run, int& exit_code, std::string& err);

// What the Python script `script` (a path under tests/, with its arguments)
// prints when it reads `input` on standard input; nothing when it fails.
std::optional<std::string> RunPython(const std::string& script, const std::string& input);

}  // namespace appgen::testing
