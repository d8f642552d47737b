// The console's inner state: the screen cells, the cursor, the current colour
// and the keys typed; kept by the session, changed by the console services and
// drawn by the renderer.
#pragma once

#include <array>
#include <cstdint>

#include "core/types.h"

namespace appgen::console {

// Keys typed and not yet read. Large enough for any burst a terminal delivers in
// one read; when it is full the oldest keys are kept and the newest dropped,
// as a PC keyboard buffer does. Each code says whether it is a typed glyph
// (see KeyPress).
class KeyQueue {
public:
    static constexpr std::size_t kCapacity = 4096;
    bool Empty() const { return count_ == 0; }
    std::size_t Size() const { return count_; }
    bool Push(std::uint8_t code, bool glyph = false);
    KeyPress Pop();
    void Clear() { head_ = 0; count_ = 0; }

private:
    // The counts first: a frame that looks for keys reads them, not the codes.
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    std::array<KeyPress, kCapacity> codes_{};
};

struct CursorState {
    int column = 1;
    int row = 1;
    bool visible = true;
};

// Every row of the screen, row r as bit r - 1.
inline constexpr std::uint32_t kEveryRow = (std::uint32_t{1} << kScreenRows) - 1;

struct State {
    ScreenBuffer screen{};
    // The rows written since the screen last went to the terminal, row r as
    // bit r - 1: only these can differ from the frame before. Whoever writes
    // `screen` marks what it wrote (every row, where it cannot tell).
    std::uint32_t rows_written = kEveryRow;
    CursorState cursor{};
    TextAttribute attribute = 0x07;
    // The PC's blink/intensity switch, for the whole screen: bit 7 of every
    // cell is a bright background (background + 8) while on, blink while off.
    // On while a picture in iCE colours is on the screen.
    bool bright_backgrounds = false;
    KeyQueue keys{};
    int bells = 0;                  // bells rung since the terminal last showed the screen
    bool break_pending = false;     // set by the session, never from a signal handler
    bool end_of_input = false;
};

}  // namespace appgen::console
