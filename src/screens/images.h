// The screen pictures, stored packed and drawn straight into the screen
// cells: drawing clears nothing, moves no cursor and changes no colour.
#pragma once

#include "packed_images.h"
#include "core/unpack.h"

namespace appgen {

void DrawTitleScreen();
void DrawMenuScreen();
// A stored picture, such as a kind's form screen.
void DrawPicture(const PackedScreen& image);

// The packed images (kTitleImage, kMenuImage and the one each kind names) are
// made at build time from the art sources and declared in packed_images.h.

}  // namespace appgen
