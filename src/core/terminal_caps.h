// What a terminal can do, and how the program finds out: the colours, the
// commands and the character encoding the renderer may use for it.
//
// A terminal is described by its terminfo entry (read through libtinfo), except
// the code page 437 terminals of bulletin boards and their clients, which get
// the ANSI-BBS profile without one (boards rarely have entries for them).
#pragma once

#include <cstdint>
#include <string>

namespace appgen {

enum class ColourMode : std::uint8_t {
    kAnsi16,       // SGR 30-37 / 40-47, bright foregrounds as 90-97 (or as bold, see TerminalCaps)
    kIndexed256,   // SGR 38;5;n / 48;5;n
    kTrueColour,   // SGR 38;2;r;g;b / 48;2;r;g;b
    kMonochrome,   // no colours: bright foregrounds as bold where the terminal has it, blink
};

// How cell characters go out: as UTF-8 of their glyphs, or as the code page
// 437 bytes themselves (a BBS client draws the glyphs from its own font).
enum class OutputEncoding : std::uint8_t { kUtf8, kCp437 };

struct TerminalCaps {
    ColourMode colours = ColourMode::kIndexed256;
    OutputEncoding encoding = OutputEncoding::kUtf8;
    bool bright_as_bold = false;       // bright foregrounds as SGR 1 with 30-37 (22 ends it)
    // In 16 colours, bright backgrounds as SGR 100-107 (iCE colours); without
    // them a bright background shows as its dark one.
    bool bright_backgrounds = true;
    bool bold = true;                  // SGR 1 / 22, for monochrome terminals
    bool blink = true;                 // SGR 5
    // SGR 22 and 25 turn bold and blink off; without them (ANSI.SYS, VT100,
    // the art viewers) only SGR 0 does, and the colours are named again.
    bool attributes_off = true;
    // SGR 7 / 27: a glyph drawn in its colours swapped, so that a cell whose
    // colours are the other way round from the last needs no colours named.
    bool reverse = true;
    bool erase_characters = true;      // ECH, CSI n X
    bool erase_below = true;           // ED, CSI J: from the cursor to the end of the screen
    bool tabs = true;                  // HT moves to the next of the stops every 8 columns
    bool repeat = false;               // REP, CSI n b: the character before, n more times
    bool column_absolute = true;       // CHA, CSI n G
    bool relative_moves = true;        // CUU/CUD/CUF/CUB, CSI n A/B/C/D
    // LF moves straight down; some BBS clients and art viewers also go to
    // column 1 on it (so a line feed goes out only after a CR there).
    bool line_feed_keeps_column = true;
    bool cursor_visibility = true;     // CSI ?25l / CSI ?25h
    bool cursor_shape = true;          // DECSCUSR, CSI n SP q
    bool synchronized_output = true;   // CSI ?2026h / CSI ?2026l around large frames
    // Writing the last column moves the cursor to the next line at once (no
    // deferred wrap): the renderer turns wrapping off (CSI ?7l) while it owns
    // the screen, so the bottom-right cell can be written without a scroll.
    bool immediate_wrap = false;
    bool clear_homes = false;          // CSI 2J also puts the cursor at 1,1

    // The xterm family in a colour mode: everything above but REP.
    static TerminalCaps Xterm(ColourMode mode);

    friend bool operator==(const TerminalCaps&, const TerminalCaps&) = default;
};

// The ANSI-BBS profile, what every ANSI-BBS client (SyncTERM's cterm and those
// that follow it) understands: code page 437 bytes, SGR 0, 1, 5, 30-37 and
// 40-47 only (bright foregrounds as 1;3x, blink as 5, both ended by 0, as
// older clients and art viewers know no 22 or 25), cursor moves with
// CUP, CUU/CUD/CUF/CUB, CR, LF (after a CR) and BS, EL to the end of a line,
// the wrap at once on the last column, CSI 2J homing the cursor, no other ED,
// no bright backgrounds (100-107),
// no HT, no ECH, no REP, no synchronized output, no 256 or 24-bit colours, no
// reverse video, no cursor shapes.
TerminalCaps BbsCaps();

// Whether TERM names a code page 437 ANSI terminal of the kind boards and BBS
// clients use (ansi, ansi-bbs, pcansi*, pc-ansi, ansi.sys*, qansi, scoansi,
// syncterm*, pc3, cons25, ansi-256color).
bool IsBbsTerminal(const char* term);

// The output encoding when no option names one: code page 437 for the BBS
// terminals above, UTF-8 otherwise.
OutputEncoding DefaultEncodingFor(const char* term);

// What a terminfo entry says, as far as the renderer cares.
struct TerminfoEntry {
    bool has_cup = false;
    bool ansi_cup = false;  // the cursor is placed with CSI row;column H, as the renderer does
    bool hardcopy = false;
    bool generic = false;
    int colours = 0;
    bool setaf = false;
    bool bold = false, blink = false;
    bool rev = false;  // reverse video as CSI 7m
    bool ech = false, rep = false, hpa = false;
    bool ed = false;
    bool tabs = false;  // HT, with the stops every 8 columns from the start
    bool cuu = false, cud = false, cuf = false, cub = false;
    bool civis = false, cnorm = false;
    bool ss = false;
    bool sync = false;
    bool am = false, xenl = false;
};

// The profile of a terminal described by `entry`; `true_colour` when the
// environment says the terminal takes 24-bit colour.
TerminalCaps CapsOfEntry(const TerminfoEntry& entry, bool true_colour);

// TERM as it may be shown on standard error: printable ASCII, anything else
// as \xNN (a TERM is no place for a terminal's control sequences), at most 64.
std::string ShownTerminalName(const std::string& name);

}  // namespace appgen
