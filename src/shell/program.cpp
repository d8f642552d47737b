// Start-up, the main loop of menu passes, and the cursor shapes.
#include "shell/program.h"

#include "console/console.h"
#include "forms/forms.h"
#include "input/prompts.h"
#include "screens/images.h"
#include "shell/credits.h"
#include "shell/menu.h"

namespace appgen {

bool QuitRequested = false;

void HideCursor() { SetCursorShape(1, 0); }
void ShowCursor() { SetCursorShape(12, 13); }

void MenuPass() {
    QuitRequested = false;
    ClearScreen();
    DrawMenuScreen();
    switch (ChooseMenuItem()) {
        case 1: RunArtistApp(); break;
        case 2: RunCoderApp(); break;
        case 3: RunCarrierApp(); break;
        case 4: RunBbsSiteApp(); break;
        default: QuitRequested = true; break;
    }
}

void RunProgram() {
    QuitRequested = false;
    ResetAnswers();
    HideCursor();
    SetTextColor(kLightGrey);
    ClearScreen();
    DrawTitleScreen();
    PressAKeyPrompt("Press a Key To Continue");
    ReadKeyCode();
    DrawMenuScreen();
    HighlightMenuItem(0);
    do {
        MenuPass();
    } while (!QuitRequested);
    ShowCredits();
    EndProgram(0);
}

}  // namespace appgen
