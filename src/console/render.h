// Turns the screen buffer into the bytes that make a terminal show it: only the
// cells that changed since the last frame, with the cheapest cursor moves and
// colour changes, glyphs in UTF-8 and never a control byte from a cell.
#pragma once

#include <cstdint>
#include <string>

#include "console/console_state.h"
#include "console/types.h"

namespace appgen {

enum class ColourMode : std::uint8_t { kAnsi16, kIndexed256, kTrueColour };

// The colour mode a terminal supports, from its TERM and COLORTERM values.
ColourMode ColourModeFor(const char* term, const char* colorterm);

// The standard VGA palette, as 0xRRGGBB.
std::uint32_t VgaColour(int colour);
// The entry of the 256-colour palette nearest to a VGA colour.
int NearestIndexedColour(int colour);

class Renderer {
public:
    // Frames larger than this are wrapped in synchronized-output brackets so
    // the terminal shows them at once; smaller ones arrive in one read anyway.
    static constexpr std::size_t kSyncThreshold = 256;

    Renderer(ColourMode mode, int columns, int rows);

    // The terminal's size changed or its content is unknown: the next frame
    // draws everything.
    void Resize(int columns, int rows);
    void Invalidate();

    // Appends to `out` what brings the terminal from the last frame to this one.
    // `bells` bell characters are sent too. Nothing is appended when nothing changed.
    void Render(const ScreenBuffer& screen, const console::CursorState& cursor, int bells,
                std::string& out);

    // Appends what leaves the terminal for the shell: the cursor on the line
    // below the last row in use, default colours, the cursor shown in its default shape.
    void RenderExit(const ScreenBuffer& screen, const console::CursorState& cursor,
                    std::string& out);

    // Appends the screen as lines of text for a file or a pager: each row's
    // glyphs with the same colour changes as a frame, up to its last cell that
    // shows anything, colours reset and a line end after every row; rows after
    // the last that shows anything are left out. No cursor moves, no bells.
    // The next frame draws everything.
    void RenderText(const ScreenBuffer& screen, std::string& out);

    // Whether the terminal takes cursor-shape commands (the Linux console does not).
    void SetCursorShapes(bool supported) { cursor_shapes_ = supported; }

    int VisibleRows() const { return rows_ < kScreenRows ? rows_ : kScreenRows; }

private:
    void Repaint(std::string& out);
    void MoveTo(int row, int column, const ScreenBuffer& screen, std::string& out);
    void SetAttribute(TextAttribute attribute, bool blank, std::string& out);
    void AppendSgr(TextAttribute attribute, std::string& out) const;
    void AppendColour(bool background, int colour, std::string& out) const;
    void PutGlyph(const Cell& cell, std::string& out);

    ColourMode mode_;
    int columns_;
    int rows_;
    bool valid_ = false;
    ScreenBuffer shown_{};        // what the terminal shows now, as looks (see Look)
    ScreenBuffer raw_{};          // the screen of the last frame, cell for cell
    bool raw_valid_ = false;
    int attribute_ = -1;          // the terminal's current colours; -1 unknown
    int row_ = 0, column_ = 0;    // the terminal cursor; 0 unknown; column 81 after a write in column 80
    int cursor_visible_ = -1;     // -1 unknown
    bool cursor_shapes_ = true;
    std::string frame_;           // the frame being built, kept to reuse its storage
};

}  // namespace appgen
