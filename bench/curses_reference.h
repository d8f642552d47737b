// The reference renderer: ncursesw, on a pseudo-terminal of 80x25 with the
// terminal type of a colour tier (xterm-direct, xterm-256color,
// xterm-16color), is given the same screen states as the program showed and
// left to its own optimiser (one doupdate per state). What it sends for each
// state is captured, and fed into a second terminal emulator to check that
// it does reproduce the state.
//
// It gets the freedom the program has: a blank cell shows only its
// background, so a blank whose look did not change keeps what curses has
// there, and a blank to be drawn takes the foreground and blink of the cell
// before it (curses then need not change colours for it).
#pragma once

#include <array>
#include <string>

#include "core/render.h"
#include "screen_model.h"

namespace bench {

class CursesReference {
public:
    CursesReference(const char* term, appgen::ColourMode mode);
    ~CursesReference();
    CursesReference(const CursesReference&) = delete;
    CursesReference& operator=(const CursesReference&) = delete;

    bool Ready() const { return ready_; }
    // What curses sent while starting, before the first state.
    const std::string& Setup() const { return setup_; }
    // Brings the terminal to `state`; returns the bytes curses sent for it.
    std::string Draw(const ScreenState& state);
    // Of those, the bytes at the end that only put the terminal's colours
    // back to its own (curses does that after every update).
    std::size_t LastReset() const { return last_reset_; }
    // States whose result on the checking terminal did not look like the state.
    int Mismatches() const { return mismatches_; }
    const std::string& FirstMismatch() const { return first_mismatch_; }

private:
    std::string Collect();

    bool ready_ = false;
    int master_ = -1;
    int slave_ = -1;
    void* screen_ = nullptr;  // SCREEN*
    void* out_ = nullptr;     // FILE*
    void* in_ = nullptr;      // FILE*
    int cursor_visible_ = -1;
    appgen::ColourMode mode_;
    std::array<appgen::Cell, appgen::kScreenCells> given_{};  // what curses was last given
    bool given_valid_ = false;
    std::size_t last_reset_ = 0;
    std::string setup_;
    ScreenModel check_;
    int mismatches_ = 0;
    int states_ = 0;
    std::string first_mismatch_;
};

}  // namespace bench
