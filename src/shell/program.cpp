// Start-up: the title, then the main loop of menu passes, each starting the
// form chosen, until Quit brings the credits.
#include "shell/program.h"

#include "console/console.h"
#include "forms/forms.h"
#include "input/prompts.h"
#include "screens/images.h"
#include "shell/credits.h"
#include "shell/menu.h"

namespace appgen {

void MenuPass(ProgramState& program) {
    program.QuitRequested = false;
    ClearScreen();
    DrawMenuScreen();
    switch (ChooseMenuItem()) {
        case 1: RunArtistApp(program.answers); break;
        case 2: RunCoderApp(program.answers); break;
        case 3: RunCarrierApp(program.answers); break;
        case 4: RunBbsSiteApp(program.answers); break;
        default: program.QuitRequested = true; break;
    }
}

void RunProgram(ProgramState& program) {
    program = ProgramState{};
    HideCursor();
    SetTextColor(kLightGrey);
    ClearScreen();
    DrawTitleScreen();
    PressAKeyPrompt("Press a Key To Continue");
    ReadKeyCode();
    DrawMenuScreen();
    HighlightMenuItem(0);
    do {
        MenuPass(program);
    } while (!program.QuitRequested);
    ShowCredits();
    EndProgram(0);
}

}  // namespace appgen
