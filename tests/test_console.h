// The test console: the real program logic against a scripted keyboard and a
// fake clock. Keys arrive at the times the script gives; waiting advances the
// clock instead of sleeping; the screen is kept at every moment it was shown.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "console/console_state.h"
#include "console/types.h"
#include "gtest/gtest.h"

namespace appgen::testing {

class Script {
public:
    // Keys typed at the script's current time, one code per byte.
    Script& Type(std::string_view codes);
    Script& Key(std::uint8_t code);
    Script& Extended(std::uint8_t scan) { return Key(0).Key(scan); }
    Script& Enter() { return Key(13); }
    // Ctrl-Break (the Ctrl-C key or a terminating signal) at the current time.
    Script& Break();
    // Moves the script's clock on by `ms`.
    Script& After(std::int64_t ms);

    struct Event {
        std::int64_t at;
        bool is_break;
        std::uint8_t code;
    };
    const std::vector<Event>& Events() const { return events_; }

private:
    std::int64_t now_ = 0;
    std::vector<Event> events_;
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
    std::vector<Frame> frames;  // every distinct frame shown, in order
    int bells = 0;
};

// Runs `program` on the test console with `script` as the keyboard. When the
// script runs out while the program waits for a key, input ends (exit 255).
Outcome RunScripted(void (*program)(), const Script& script);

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

}  // namespace appgen::testing
