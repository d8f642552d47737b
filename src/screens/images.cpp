// The draw procedures of the pictures.
#include "screens/images.h"

#include "console/console.h"

namespace appgen {

void DrawTitleScreen() { DrawPicture(kTitleImage); }
void DrawMenuScreen() { DrawPicture(kMenuImage); }
void DrawPicture(const PackedScreen& image) {
    // The cells and the meaning of their bit 7 belong together, so both are set for each picture.
    UnpackScreen(image, Screen());
    SetBrightBackgrounds(image.ice);
}

void DrawPicture(const ArtPicture& picture) {
    picture.DrawOnto(Screen());
    SetBrightBackgrounds(picture.ice);
}

void VisitFields(const model::Kind& kind, const std::function<void(std::size_t index)>& fill) {
    DrawPicture(*kind.picture);
    // Set once, before the first field: a `fill` that changes the colour must put it back, or the
    // next fields get it.
    SetTextColor(kLightCyan);
    for (std::size_t i = 0; i < kind.fields.size(); ++i) {
        MoveCursor(kind.fields[i].column, kind.fields[i].row);
        fill(i);
    }
}

}  // namespace appgen
