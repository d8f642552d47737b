// A terminal emulator (libvterm, 80x25) that turns a byte stream back into
// screen states: code page 437 characters with PC attributes, and the cursor.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/types.h"

struct VTerm;
struct VTermScreen;

namespace bench {

struct ScreenState {
    appgen::ScreenBuffer cells{};
    int cursor_row = 1;     // 1-based
    int cursor_column = 1;  // 1-based
    bool cursor_visible = true;
};

// Whether two states look the same on a terminal: a blank shows only its
// background, and a hidden cursor's place does not matter.
bool LookAlike(const ScreenState& a, const ScreenState& b, std::string* first_difference);

// The 256-colour palette index used for a PC colour, as the program and the
// reference both send it.
int PaletteIndex(int pc_colour);

class ScreenModel {
public:
    ScreenModel();
    ~ScreenModel();
    ScreenModel(const ScreenModel&) = delete;
    ScreenModel& operator=(const ScreenModel&) = delete;

    void Feed(std::string_view bytes);
    ScreenState Snapshot() const;

    // Readers for the driver's conditions; rows and columns from 1.
    char32_t CharAt(int row, int column) const;
    int ForegroundAt(int row, int column) const;  // PC colour, -1 if not one
    std::u32string Text(int row, int column, int length) const;
    bool RowContains(int row, std::u32string_view text) const;
    int CursorRow() const;
    int CursorColumn() const;
    bool CursorVisible() const { return cursor_visible_; }
    // The colours the next glyph gets: PC colours, -1 the terminal's own, -2 none of these.
    int PenForeground() const;
    int PenBackground() const;
    bool PenBlink() const;
    bool PenReverse() const;

    // Cells whose colour or character had no PC meaning (should stay 0).
    std::size_t Unmapped() const { return unmapped_; }
    void SetCursorVisible(bool visible) { cursor_visible_ = visible; }

private:
    VTerm* vt_;
    VTermScreen* screen_;
    bool cursor_visible_ = true;
    mutable std::size_t unmapped_ = 0;
};

}  // namespace bench
