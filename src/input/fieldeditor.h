// The field line editor: reads one answer under a length limit.
#pragma once

#include "core/types.h"

namespace appgen {

// What a field makes of a character typed as text whose code page 437 code is
// a control code (a glyph, see KeyPress): it never edits. An answer ignores
// them all; a file name takes the three that a name can hold as characters,
// ¶ (20), § (21) and ⌂ (127), and ignores the rest.
enum class FieldKind : std::uint8_t { kAnswer, kFileName };

// Reads key codes at the cursor until Enter on a non-empty entry and returns
// the text typed: 1 to limit - 1 characters. Every code but Backspace (8) and
// Enter (13) is text, extended keys as their two codes; typed glyphs as
// `kind` says. Echo in light cyan; Backspace blanks the last cell in blue and
// steps back onto it, back over a wrap into column 80 of the row above.
// Leaves colour 11 set.
ShortText ReadField(int limit, FieldKind kind = FieldKind::kAnswer);

}  // namespace appgen
