// The draw procedures of the pictures.
#include "screens/images.h"

#include "console/console.h"

namespace appgen {

void DrawTitleScreen() { DrawPicture(kTitleImage); }
void DrawMenuScreen() { DrawPicture(kMenuImage); }
void DrawPicture(const PackedScreen& image) { UnpackScreen(image, Screen()); }

}  // namespace appgen
