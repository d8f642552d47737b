// The least a renderer that writes cells in row order could send: for each
// screen state, an exact search (dynamic programming over the cells in row
// order) for the fewest bytes that turn what the terminal shows into the
// state, with the sequences an xterm-like terminal has. Every answer is fed
// to a terminal emulator of its own and checked against the state.
//
// The model it is exact for:
// - cells are settled in row order: the renderer never comes back to a cell
//   before the cursor; each cell it passes over without writing already
//   looks right (a blank shows only its background);
// - cursor moves: CUP, HPA (CHA), VPA, CUF, CUB, CUU, CUD, CR, LF, BS, RI,
//   HT and CBT on the default tab stops every 8 columns, parameters left out
//   where they are 1, one horizontal and one vertical move or one CUP; and
//   writing on through the deferred wrap at the right margin. After a write
//   in the last column only moves that name the column (CR, HPA, CUP) or a
//   further write are used, as there terminals differ; so too after a REP
//   that leaves the cursor in the last column, where libvterm waits to wrap
//   and xterm does not. A write lands on the first cell that must change,
//   on one of the 8 cells before it (rewritten to get there: more than 8
//   bytes of glyphs are never shorter than a CUP) or on the first cell of its
//   run (for REP); an erase may also start on that row's first cell or where
//   the cursor is; the cells before the cursor's final place may be
//   rewritten to get there;
// - SGR with the colours of the tier (the same colour values the program
//   sends: RGB in 24-bit, the 256-colour index it picks, the ANSI numbers in
//   16 colours), naming only what differs, or starting over from a reset
//   written as an empty first parameter; a blank's foreground and blink are
//   free: kept, reset, or made those of one of the next two glyphs;
// - reverse video (SGR 7, off with 27) for writing: a glyph whose colour is
//   one of the eight of a background written with its colours swapped, a
//   blank with reverse video kept on; never for an erase (terminals fill an
//   erase in reverse video differently);
// - ECH, EL (to the end of the row) and ED (to the end of the screen, or the
//   whole screen before the first cell), filled with the background colour
//   as xterm does; an erase clears at least one cell that must change to a
//   blank, in one of the first two backgrounds such cells have from there
//   in this row and the next; an ECH ends where a run of such blanks ends;
//   an erase inside a row that ends before an earlier erase of the same row
//   ends is not searched (the earlier one's tail would be lost);
// - REP of the character just written, within its row, where the terminal's
//   terminfo entry has `rep`;
// - the cursor ends where the state has it, shown or hidden as the state has
//   it (CSI ?25h / ?25l); its shape and synchronized-output brackets are not
//   part of the state and cost nothing here.
// Each frame starts from the terminal as this renderer's previous frame left
// it (screen, colours, cursor, a pending wrap), or, after From(), as another
// renderer's left it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/render.h"
#include "screen_model.h"

namespace bench {

class LowerBound {
public:
    // How far out of row order a frame may be drawn.
    // - kRows: one sweep in row order (the model above).
    // - kTwoSweeps: also in two sweeps in row order: first the cells of one
    //   family (the glyphs of one pen, or of one foreground, or the blanks of
    //   one background; the 12 largest families are tried), passing over and
    //   writing across the other cells that must change (or across any other
    //   cell), then everything still wrong; each sweep is searched exactly on
    //   its own, not the two together; the shortest of these and one sweep
    //   counts.
    // - kAnyOrder: also with up to eight pen classes (the glyphs of one pen,
    //   or the blanks of one background) drawn first, one pass each over that
    //   class's cells still wrong, with cursor moves between them (the cells
    //   already right kept so, the rest free to be written across), then
    //   everything still wrong in one sweep; each pass searched exactly on its
    //   own. The classes go largest first (the rest tried after each pass),
    //   in every order where there are up to three, or are chosen one after
    //   another: each time the one after which the
    //   whole frame is shortest, of the eight largest left, until a pass
    //   gives nothing. Its answer is a byte string that draws
    //   the frame, so the true limit (in any order) is at most it.
    enum class Order { kRows, kTwoSweeps, kAnyOrder };
    // With `palette` (24-bit colour only), a colour may also be named by a
    // palette index or one of the 16 basic SGR colours where the standard
    // xterm palette gives it exactly the same RGB (see lower_bound.cpp).
    LowerBound(appgen::ColourMode mode, bool rep, Order order = Order::kRows, bool palette = false);
    ~LowerBound();
    LowerBound(const LowerBound&) = delete;
    LowerBound& operator=(const LowerBound&) = delete;

    // What the terminal got before the first state (it shows nothing of the
    // program's then: every cell has the terminal's own colours).
    void Begin(std::string_view prefix);
    // The next frame starts from `terminal`'s colours (reverse video and
    // blink among them) and cursor (the screen being the last state) instead
    // of where this renderer's last frame left them; a cursor in the last
    // column may be waiting to wrap. A colour the pen cannot hold (a bright
    // background, in reverse video) is taken as the terminal's own.
    void From(const ScreenModel& terminal);
    // The fewest bytes from the last state (or the start) to `state`.
    std::string Draw(const ScreenState& state);

    // States the replay of the answer did not reproduce (should be 0), and the first.
    int Mismatches() const { return mismatches_; }
    const std::string& FirstMismatch() const { return first_mismatch_; }

    struct Impl;

private:
    Impl* impl_;
    Order order_;
    ScreenModel check_;
    int mismatches_ = 0;
    int states_ = 0;
    std::string first_mismatch_;
};

}  // namespace bench
