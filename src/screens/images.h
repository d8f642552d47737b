// The screen pictures, stored packed and drawn straight into the screen
// cells: drawing clears nothing, moves no cursor and changes no colour.
#pragma once

#include <cstddef>
#include <functional>

#include "packed_images.h"
#include "core/ansi_art.h"
#include "core/unpack.h"
#include "model/kinds.h"

namespace appgen {

void DrawTitleScreen();
void DrawMenuScreen();
// A stored picture, such as a kind's form screen; the screen shows bit 7 as
// the picture means it (SetBrightBackgrounds).
void DrawPicture(const PackedScreen& image);
// A pack's picture, the same way.
void DrawPicture(const ArtPicture& picture);
// Draws the kind's form screen and visits its fields in table order: the
// cursor stands at the field's first cell and the answer colour is set when
// `fill` is called with the field's index.
void VisitFields(const model::Kind& kind, const std::function<void(std::size_t index)>& fill);

// The packed images (kTitleImage, kMenuImage and the one each kind names) are
// made at build time from the art sources and declared in packed_images.h.

}  // namespace appgen
