// Text from outside (a file name, a field of the spool's log, a line of a drop
// file) made fit for a terminal: what reaches the screen is well-formed UTF-8
// of characters that print and take one column each; the rest is escaped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace appgen {

// One entry per screen column: a character that prints in one column, as its
// UTF-8 bytes, or "?" for each byte that is no well-formed UTF-8 (overlong
// forms, surrogates, code points past U+10FFFF, cut sequences) and for each
// character that is a control code (C0, DEL, C1), that prints in no column or
// two (combining and zero-width characters, wide characters), that changes
// the direction or the lines of the text (bidirectional overrides, line and
// paragraph separators, right-to-left scripts) or that no table here knows.
std::vector<std::string> ShownGlyphs(std::string_view bytes);

// The same, joined: as many columns as it has characters.
std::string ShownText(std::string_view bytes);

// Code page 437 text as its glyphs, one entry per screen column: every code
// as the glyph the PC shows for it, control codes included (a bell is ◘).
std::vector<std::string> Cp437Glyphs(std::string_view codes);

}  // namespace appgen
