// A small model of an xterm-like terminal, enough to replay what the renderer
// sends: cursor moves, erases, colours (16, 256 and 24-bit), UTF-8 glyphs,
// the pending wrap at the right margin and scrolling at the bottom.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace appgen::testing {

struct ModelCell {
    char32_t glyph = U' ';
    int fg = -1;  // VGA colour number, -1 the terminal's default
    int bg = -1;
    bool blink = false;
};

class TerminalModel {
public:
    TerminalModel(int columns, int rows);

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

private:
    bool Csi(std::string_view params, char final, bool is_private, std::string& error);
    bool Sgr(std::string_view params, std::string& error);
    void Put(char32_t glyph);
    void LineFeed();

    int columns_, rows_;
    std::vector<ModelCell> cells_;
    int row_ = 1, column_ = 1;
    bool pending_wrap_ = false;
    bool cursor_visible_ = true;
    int bells_ = 0;
    ModelCell pen_;
};

}  // namespace appgen::testing
