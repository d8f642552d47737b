// The credits shown when the user quits.
#pragma once

namespace appgen {

// Flashes the first credit line, writes the other two and returns about 1.2 s
// after it began.
void ShowCredits();

}  // namespace appgen
