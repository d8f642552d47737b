// Code page 437: the glyph of every character code, and the way back from Unicode.
#pragma once

#include <cstdint>
#include <optional>

namespace appgen {

// The Unicode code point shown for a code page 437 code. Code 0 is a blank.
char32_t Cp437ToUnicode(std::uint8_t code);

// The code whose glyph is `cp`, if there is one. Code points below 128 map to
// themselves; the glyphs of codes 1-31 and 127 map back to those codes.
std::optional<std::uint8_t> UnicodeToCp437(char32_t cp);

// Appends the UTF-8 form of `cp` to `out` and returns the number of bytes written (1-4).
int EncodeUtf8(char32_t cp, char* out);

}  // namespace appgen
