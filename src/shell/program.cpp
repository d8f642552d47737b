// Start-up: the title, then the main loop of menu passes, each starting the
// form chosen, until Quit brings the credits.
#include "shell/program.h"

#include "console/console.h"
#include "forms/forms.h"
#include "input/prompts.h"
#include "model/kinds.h"
#include "screens/images.h"
#include "shell/credits.h"
#include "shell/menu.h"

namespace appgen {

void MenuPass(ProgramState& program) {
    program.QuitRequested = false;
    ClearScreen();
    DrawMenuScreen();
    const MenuChoice choice = ChooseMenuItem();
    const auto kinds = model::Kinds();
    if (choice >= 1 && static_cast<std::size_t>(choice) <= kinds.size()) {
        RunKind(kinds[static_cast<std::size_t>(choice) - 1], program.answers, program.delivery);
    } else {
        program.QuitRequested = true;
    }
}

void RunProgram(ProgramState& program) {
    // A fresh run: no answers from an earlier one; the delivery stays as given.
    program.answers = FormAnswers{};
    program.QuitRequested = false;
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
