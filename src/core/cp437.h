// Code page 437: the glyph of every character code, and the way back from Unicode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace appgen {

// The Unicode code point shown for a code page 437 code. Code 0 is a blank.
char32_t Cp437ToUnicode(std::uint8_t code);

// The code whose glyph is `cp`, if there is one. Code points below 128 map to
// themselves; the glyphs of codes 1-31 and 127 map back to those codes.
std::optional<std::uint8_t> UnicodeToCp437(char32_t cp);

// The code to send a code page 437 terminal for a cell of code `code`: the
// code itself, except for the codes that a BBS client or terminal acts on as
// controls instead of drawing. SyncTERM's cterm acts on NUL, BEL, BS, HT, LF,
// CR and ESC and draws every other code as its glyph; other clients also act
// on VT, FF, SO, SI, CAN, SUB and DEL. Those get a code whose glyph looks the
// same, or as near as the code page has: never a control.
std::uint8_t Cp437Drawable(std::uint8_t code);

// Whether a code page 437 terminal may act on `code` instead of drawing it.
bool IsCp437ControlCode(std::uint8_t code);

// Appends the UTF-8 form of `cp` to `out` and returns the number of bytes written (1-4).
int EncodeUtf8(char32_t cp, char* out);

// The length of the well-formed UTF-8 sequence at `at` of `text` (1 for
// ASCII) with its code point in `cp`, or 0 when the bytes there are not one
// (overlong forms, surrogates and code points past U+10FFFF are not).
std::size_t DecodeUtf8(std::string_view text, std::size_t at, char32_t& cp);

}  // namespace appgen
