// A small model of a terminal, enough to replay what the renderer sends:
// cursor moves and tabs, erases, repeats, colours (16, 256 and 24-bit, bold as bright,
// bright backgrounds, reverse video),
// UTF-8 or code page 437 glyphs, the wrap at the right margin (deferred as in
// xterm, or at once as in SyncTERM's cterm) and scrolling at the bottom. What
// the terminal lacks (its Profile) is refused, as is anything the model does
// not know.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace appgen::testing {

struct ModelCell {
    char32_t glyph = U' ';
    int fg = -1;  // VGA colour number (bold makes 0-7 bright), -1 the terminal's default
    int bg = -1;  // 8-15 the bright backgrounds
    bool blink = false;
    bool bold = false;
    bool reverse = false;  // in the pen only: what is written shows fg and bg swapped
};

// What the modelled terminal takes and how it behaves.
struct Profile {
    bool cp437 = false;           // every byte from 128 and the glyph codes below 32 are code page 437
    bool immediate_wrap = false;  // writing the last column moves to the next line at once (CSI ?7l stops it)
    bool clear_homes = false;     // CSI 2J puts the cursor at 1,1
    bool colours = true;          // SGR 30-37, 40-47
    bool extended_colours = true; // SGR 90-97, 100-107, 38;5 / 48;5, 38;2 / 48;2
    bool attributes_off = true;   // SGR 22, 25 (else only 0 ends bold and blink)
    bool reverse = true;          // SGR 7, 27
    bool ech = true;              // CSI n X
    bool erase_below = true;      // CSI J (ED 0); CSI 2J every terminal has
    bool tabs = true;             // HT, to the stops every 8 columns
    bool rep = true;              // CSI n b
    bool cha = true;              // CSI n G
    bool relative_moves = true;   // CSI n A/B/C/D
    bool cursor_visibility = true;
    bool cursor_shape = true;
    bool synchronized_output = true;
    bool autowrap_mode = false;   // CSI ?7h / ?7l
    bool ignores_autowrap_mode = false;  // takes CSI ?7l and keeps wrapping (older BBS clients)
    bool line_feed_to_column_one = false;  // LF as CR LF (older BBS clients, art viewers)

    static Profile Xterm() { return Profile{}; }
    // SyncTERM's cterm as a BBS client has it, limited to what every ANSI-BBS client takes.
    static Profile Cterm();
};

class TerminalModel {
public:
    TerminalModel(int columns, int rows, const Profile& profile = Profile::Xterm());

    // Replays `bytes`; returns false with `error` set on anything the model
    // does not know (which the renderer must never send).
    bool Feed(std::string_view bytes, std::string& error);

    const ModelCell& At(int row, int column) const { return cells_[(row - 1) * columns_ + column - 1]; }
    int Columns() const { return columns_; }
    int Rows() const { return rows_; }
    int CursorRow() const { return row_; }
    int CursorColumn() const { return column_; }
    bool CursorVisible() const { return cursor_visible_; }
    int Bells() const { return bells_; }
    bool Autowrap() const { return autowrap_; }
    // Every SGR parameter received (the 5 or 2 of 38 and 48 and their colour
    // numbers are not counted).
    const std::set<int>& SgrParameters() const { return sgr_parameters_; }

private:
    bool Csi(std::string_view params, char final, bool is_private, std::string& error);
    bool Sgr(std::string_view params, std::string& error);
    void Put(char32_t glyph);
    void LineFeed();

    int columns_, rows_;
    Profile profile_;
    std::vector<ModelCell> cells_;
    int row_ = 1, column_ = 1;
    bool pending_wrap_ = false;
    bool autowrap_ = true;
    bool cursor_visible_ = true;
    int bells_ = 0;
    char32_t last_graphic_ = 0;  // the glyph just written, for REP; 0 after anything else
    ModelCell pen_;
    std::set<int> sgr_parameters_;
};

}  // namespace appgen::testing
