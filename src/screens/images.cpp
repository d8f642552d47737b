// The draw procedures of the six pictures.
#include "screens/images.h"

#include "console/console.h"

namespace appgen {

void DrawTitleScreen() { UnpackScreen(kTitleImage, Screen()); }
void DrawMenuScreen() { UnpackScreen(kMenuImage, Screen()); }
void DrawArtistScreen() { UnpackScreen(kArtistImage, Screen()); }
void DrawCoderScreen() { UnpackScreen(kCoderImage, Screen()); }
void DrawCarrierScreen() { UnpackScreen(kCarrierImage, Screen()); }
void DrawBbsSiteScreen() { UnpackScreen(kBbsSiteImage, Screen()); }

}  // namespace appgen
