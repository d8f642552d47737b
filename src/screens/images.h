// The six screen pictures, stored packed and drawn straight into the screen
// cells: drawing clears nothing, moves no cursor and changes no colour.
#pragma once

#include "screens/unpack.h"

namespace appgen {

void DrawTitleScreen();
void DrawMenuScreen();
void DrawArtistScreen();
void DrawCoderScreen();
void DrawCarrierScreen();
void DrawBbsSiteScreen();

// The packed images, made at build time from the art sources.
extern const PackedScreen kTitleImage;
extern const PackedScreen kMenuImage;
extern const PackedScreen kArtistImage;
extern const PackedScreen kCoderImage;
extern const PackedScreen kCarrierImage;
extern const PackedScreen kBbsSiteImage;

}  // namespace appgen
