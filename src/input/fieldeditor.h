// The field line editor: reads one answer under a length limit.
#pragma once

#include "console/types.h"

namespace appgen {

// Reads key codes at the cursor until Enter on a non-empty entry and returns
// the text typed: 1 to limit - 1 characters. Every code but Backspace (8) and
// Enter (13) is text, extended keys as their two codes. Echo in light cyan;
// Backspace blanks the last cell in blue and steps back onto it, back over a
// wrap into column 80 of the row above. Leaves colour 11 set.
ShortText ReadField(int limit);

// Puts `answer` at the cursor as ReadField echoes it while it is typed: every
// code through the console, in light cyan. Leaves colour 11 set.
void EchoAnswer(const ShortText& answer);

}  // namespace appgen
