// Code page 437: the glyph of every character code, and the way back from Unicode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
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

// Text converted to code page 437 (TextToCp437).
struct Cp437Text {
    std::string codes;
    // Why a conversion without a stand-in stopped, at the first character it
    // did not take (`codes` then holds those before it): a byte there that is
    // not UTF-8 or a character the code page has no code for, or a code the
    // rule refused.
    enum class Stop : std::uint8_t { kNone, kNoCode, kRefused } stop = Stop::kNone;
};

// What a conversion writes for a character's code: the code itself, another
// (a stand-in the terminal draws), or nothing (the code is refused).
using Cp437Rule = std::function<std::optional<std::uint8_t>(std::uint8_t code)>;

// Text in UTF-8 as code page 437 codes, character by character, each code as
// `rule` gives it. A byte that is not UTF-8 (each one), a character with no
// code and a code the rule refuses are `stand_in` each; without a stand-in
// the conversion stops at the first of them and says why.
Cp437Text TextToCp437(std::string_view utf8, const Cp437Rule& rule, std::optional<char> stand_in);

}  // namespace appgen
