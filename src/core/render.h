// Turns the screen buffer into the bytes that make a terminal show it: only the
// cells that changed since the last frame, with the cheapest cursor moves and
// colour changes the terminal has, glyphs in its encoding (UTF-8 or code page
// 437 bytes) and never a control byte from a cell.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/console_state.h"
#include "core/terminal_caps.h"
#include "core/types.h"

namespace appgen {

// The standard VGA palette, as 0xRRGGBB.
std::uint32_t VgaColour(int colour);
// The entry of the 256-colour palette nearest to a VGA colour.
int NearestIndexedColour(int colour);

// Writes the bytes that show the character of code `code` to `out` (room for
// 4) and returns their number: a blank (0, 32, 255) as a space, any other code
// as the UTF-8 of its glyph or as its code page 437 byte (Cp437Drawable).
int EncodeGlyph(std::uint8_t code, OutputEncoding encoding, char* out);

// The least terminal size the program draws on; below it a notice is shown.
inline constexpr int kMinimumColumns = 80;
inline constexpr int kMinimumRows = 24;

// The notice shown while the terminal is smaller than 80x24, shortened to fit
// `columns`: whole where it fits (about 52 columns), then shorter forms down
// to "min80x24" in 8 columns, cut below that. Plain ASCII.
std::string SizeNotice(int columns, int rows);

class Renderer {
public:
    // Frames larger than this are wrapped in synchronized-output brackets so
    // the terminal shows them at once; smaller ones arrive in one read anyway.
    static constexpr std::size_t kSyncThreshold = 256;

    // Draws for a terminal that can do what `caps` says (DetectCaps, BbsCaps),
    // of `columns` x `rows`; the screen goes at its top left.
    Renderer(const TerminalCaps& caps, int columns, int rows);
    // An xterm-family terminal in that colour mode (TerminalCaps::Xterm).
    Renderer(ColourMode mode, int columns, int rows) : Renderer(TerminalCaps::Xterm(mode), columns, rows) {}

    // The terminal's size changed or its content is unknown: the next frame
    // draws everything.
    void Resize(int columns, int rows);
    void Invalidate();

    // Appends to `out` what brings the terminal from the last frame to this one.
    // `bells` bell characters are sent too. Nothing is appended when nothing changed.
    // Rows outside `rows_written` (row r as bit r - 1) are taken to be as in
    // the last frame and not compared.
    void Render(const ScreenBuffer& screen, const console::CursorState& cursor, int bells,
                std::string& out, std::uint32_t rows_written = console::kEveryRow);

    // Appends what leaves the terminal for the shell: the cursor on the line
    // below the last row in use, default colours, the cursor shown in its
    // default shape, wrapping on again where the frames turned it off.
    void RenderExit(const ScreenBuffer& screen, const console::CursorState& cursor,
                    std::string& out);

    // Appends the screen as lines of text for a file or a pager: each row's
    // glyphs with the same colour changes as a frame, up to its last cell that
    // shows anything, colours reset and a line end after every row; rows after
    // the last that shows anything are left out. No cursor moves, no bells.
    // The next frame draws everything.
    void RenderText(const ScreenBuffer& screen, std::string& out);

    // Appends the size notice for the terminal's size: the terminal cleared to
    // its own colours, the cursor hidden, the notice on the first row. The next
    // frame draws everything.
    void RenderSizeNotice(std::string& out);

    // Whether the terminal takes cursor-shape commands (DetectCaps reads it
    // from the terminfo entry; the Linux console does not).
    void SetCursorShapes(bool supported) {
        caps_.cursor_shape = supported;
        cache_.clear();
    }

    // Whether frames already built are kept and sent again (on unless
    // turned off; the bytes are the same either way).
    void KeepFrames(bool keep) {
        keep_frames_ = keep;
        cache_.clear();
    }

    // The screen's blink/intensity switch (console::State::bright_backgrounds):
    // bit 7 of a cell is blink while off (as at the start), a bright
    // background while on: in 256 and 24-bit colours the bright colour, in 16
    // colours SGR 100-107 where the terminal has them (else the dark one), on
    // a terminal without colours nothing. Cells that show bit 7 are drawn
    // again in the next frame when it changes.
    void SetBrightBackgrounds(bool on);

    const TerminalCaps& Caps() const { return caps_; }

    int VisibleRows() const { return rows_ < kScreenRows ? rows_ : kScreenRows; }

    // Where the terminal's cursor is after the last frame, as the terminal
    // would report it: row and column from 1, 0 where unknown.
    int TerminalRow() const { return row_; }
    int TerminalColumn() const { return column_ < columns_ ? column_ : columns_; }

private:
    // Frames that change at least this many rows are also tried with erases.
    static constexpr int kEraseTrialRows = 4;
    // Frames are tried with the glyphs of up to this many colours each drawn
    // in a pass of its own before the rest.
    static constexpr int kPassColours = 8;
    // Up to this many, the passes are tried in every order.
    static constexpr int kEveryOrderColours = 3;

    // A frame already built. Its bytes depend on nothing but the rows that
    // change, the cursor's row, the terminal's colours and cursor, and what
    // the renderer was made for: where all of these are as they were, the
    // same bytes are sent again without building them (an animation's frames
    // come round again and again). Frames with bells, repaints and erases
    // (many rows changing) are not kept. What the last frame's rows held
    // tells nothing more than which rows change: the rows read are the
    // screen's after, and what the terminal showed before and after.
    struct CachedFrame {
        std::uint32_t changed = 0;  // the rows that change, row r as bit r - 1
        std::uint32_t read = 0;     // those and the cursor's row
        int attribute = 0, row = 0, column = 0, cursor_visible = 0;  // the terminal before
        bool reversed = false;
        console::CursorState cursor;
        // The read rows in order, one run each, in one block that a lookup
        // reads straight through: what the terminal showed before, the
        // screen, what the terminal shows after.
        std::vector<Cell> cells;
        int attribute_after = 0, row_after = 0, column_after = 0, cursor_visible_after = 0;
        bool reversed_after = false;
        std::string bytes;
        std::uint64_t used = 0;
    };
    static constexpr std::size_t kCachedFrames = 32;
    // What picks a cached frame out before its cells are compared: the
    // terminal's state before, the cursor and the read rows' cells after,
    // mixed. Equal keys are only candidates; the cells decide.
    std::uint64_t FrameKey(const ScreenBuffer& screen, const console::CursorState& cursor, std::uint32_t changed,
                           std::uint32_t read) const;
    CachedFrame* FindCached(const ScreenBuffer& screen, const console::CursorState& cursor, std::uint32_t changed,
                            std::uint32_t read, std::uint64_t key);
    // Appends the `rows` of `from` to `into`.
    void ReadRows(const ScreenBuffer& from, std::uint32_t rows, std::vector<Cell>& into) const;
    // Copies the `rows` from the cells at `from` on.
    void WriteRows(const Cell* from, std::uint32_t rows, ScreenBuffer& into) const;

    // What the renderer knows of the terminal, to try a frame more than one way.
    struct TerminalState {
        ScreenBuffer shown;
        int attribute, row, column;
        bool reversed;
    };
    TerminalState State() const;
    void SetState(const TerminalState& state);

    Cell Look(const Cell& cell) const;
    // Bit 7 read as the switch says: the background a cell shows (0-15), and
    // whether it blinks; an attribute of that background and blink.
    int BackgroundOf(TextAttribute attribute) const {
        return Background(attribute) | (bright_backgrounds_ && Blinks(attribute) ? 8 : 0);
    }
    bool BlinkOf(TextAttribute attribute) const { return !bright_backgrounds_ && Blinks(attribute); }
    TextAttribute Compose(int foreground, int background, bool blink) const {
        return bright_backgrounds_ ? MakeAttribute(foreground, background & 7, background >= 8)
                                   : MakeAttribute(foreground, background, blink);
    }
    // The attribute as far as the terminal can show it: a bright background
    // it cannot show goes dark.
    TextAttribute Showable(TextAttribute attribute) const;
    // Draws what changed; with `only`, just the glyphs of that colour.
    void DrawCells(const ScreenBuffer& screen, int compare_from, std::string& body, int only = -1);
    bool WriteAcross(int r, int c, int end, const Cell& look, const ScreenBuffer& screen, std::string& body);
    void DrawShortest(const ScreenBuffer& screen, const console::CursorState& cursor, bool erases,
                      std::string& body);
    void PlaceCursor(const ScreenBuffer& screen, const console::CursorState& cursor, std::string& body);
    // The whole screen erased to black, as the terminal then shows it.
    void ClearToBlack(std::string& out, int foreground = kBlack);
    int CommonForegroundOnBlack(const ScreenBuffer& screen) const;
    void Repaint(std::string& out, int foreground);
    void MoveTo(int row, int column, const ScreenBuffer& screen, std::string& out);
    // Gives the terminal colours in which a glyph (or, `blank`, a space) of
    // `attribute` shows as it should; `erase`: colours to erase with, never
    // in reverse video.
    void SetAttribute(TextAttribute attribute, bool blank, std::string& out, bool erase = false);
    // Whether a glyph of `attribute` may be drawn in reverse video now.
    bool MayReverse(TextAttribute attribute) const;
    void AppendSgr(TextAttribute attribute, bool reversed, std::string& out) const;
    void AppendColour(bool background, int colour, std::string& out) const;
    void PutGlyph(const Cell& look, std::string& out);
    void AfterWrite(int last_column);

    TerminalCaps caps_;
    int columns_;
    int rows_;
    bool valid_ = false;
    ScreenBuffer shown_{};        // what the terminal shows now, as looks (see Look)
    ScreenBuffer raw_{};          // the screen of the last frame, cell for cell
    ScreenBuffer looks_{};        // the looks of the frame being drawn, in the rows it draws
    bool raw_valid_ = false;
    int attribute_ = -1;          // the colours a glyph written now shows; -1 unknown
    bool reversed_ = false;       // the terminal draws them in reverse video (its own colours swapped)
    bool use_reverse_ = false;    // the frame being drawn may use reverse video
    bool bright_backgrounds_ = false;  // bit 7 is a bright background, not blink
    int row_ = 0, column_ = 0;    // the terminal cursor; 0 unknown; column 81 after a write in column 80
    int cursor_visible_ = -1;     // -1 unknown
    std::uint32_t changed_ = 0;   // the rows of the frame being drawn that differ from the last
    std::string frame_;           // the frame being built, kept to reuse its storage
    std::string trial_;           // another way of drawing it
    std::string pass_bytes_;      // a trial's passes so far
    std::string probe_;           // a cursor move, to weigh it
    std::vector<CachedFrame> cache_;
    // The key of each cached frame, by its place in cache_: a lookup reads
    // these few lines, not the frames.
    std::array<std::uint64_t, kCachedFrames> cache_keys_{};
    bool keep_frames_ = true;
    std::uint64_t frames_ = 0;    // frames rendered, to find the cached one used least lately
};

}  // namespace appgen
