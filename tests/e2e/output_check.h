// Checks on everything the program wrote: the bytes a terminal is sent must
// be well formed, and every character one the code page has.
#pragma once

#include <string>
#include <string_view>

#include "pty_run.h"

namespace e2e {

// One of the 256 glyphs of code page 437 (the glyph of code 0 is the blank).
bool IsCp437Glyph(char32_t glyph);

// Strict UTF-8 outside the control sequences (no overlong forms, surrogates
// or code points past U+10FFFF), and every character one of code page 437's
// glyphs. Empty when all is well, else the first problem and where it is.
std::string OutputTextProblem(std::string_view out);

// Everything the program wrote was well formed (the terminal model took all
// of it, and the text is as above), and what the screen holds at the end is
// code page 437 glyphs only.
void ExpectWellFormed(PtyRun& run);

}  // namespace e2e
