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
    // With `two_sweeps`, a frame may also be drawn in two sweeps in row
    // order: first the cells of one family (the glyphs of one pen, or of one
    // foreground, or the blanks of one background; the 12 largest families
    // are tried), passing over and writing across the other cells that must
    // change (or across any other cell), then everything still wrong; each
    // sweep is searched exactly on its own, not the two together; the
    // shortest of these and one sweep counts.
    LowerBound(appgen::ColourMode mode, bool rep, bool two_sweeps = false);
    ~LowerBound();
    LowerBound(const LowerBound&) = delete;
    LowerBound& operator=(const LowerBound&) = delete;

    // What the terminal got before the first state (it shows nothing of the
    // program's then: every cell has the terminal's own colours).
    void Begin(std::string_view prefix);
    // The next frame starts from `terminal`'s colours and cursor (the screen
    // being the last state) instead of where this renderer's last frame left
    // them; a cursor in the last column may be waiting to wrap.
    void From(const ScreenModel& terminal);
    // The fewest bytes from the last state (or the start) to `state`.
    std::string Draw(const ScreenState& state);

    // States the replay of the answer did not reproduce (should be 0), and the first.
    int Mismatches() const { return mismatches_; }
    const std::string& FirstMismatch() const { return first_mismatch_; }

    struct Impl;

private:
    Impl* impl_;
    bool two_sweeps_;
    ScreenModel check_;
    int mismatches_ = 0;
    int states_ = 0;
    std::string first_mismatch_;
};

}  // namespace bench
