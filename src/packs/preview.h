// A form as `--check-forms DIR --preview KIND` shows it to the artist: where
// each answer goes on the picture.
#pragma once

#include <span>

#include "core/ansi_art.h"
#include "core/types.h"
#include "model/kinds.h"

namespace appgen::packs {

// The picture drawn on a cleared screen (blanks in light grey on black), and
// every field's cells marked: its number (from 1, in table order) from its
// first cell, then '·' to its last, the fields in turn black on light cyan
// and black on brown; a cell two fields share keeps the first one's mark, in
// white on red.
ScreenBuffer PreviewForm(std::span<const model::Field> fields, const ArtPicture& picture);

}  // namespace appgen::packs
