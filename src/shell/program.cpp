// Start-up: the title, then the main loop of menu passes, each starting the
// form chosen, until Quit brings the credits.
#include "shell/program.h"

#include <cstdint>

#include "console/console.h"
#include "forms/forms.h"
#include "input/prompts.h"
#include "model/kinds.h"
#include "screens/images.h"
#include "shell/credits.h"
#include "shell/menu.h"

namespace appgen {

namespace {

MenuView MenuOf(const ProgramState& program) { return program.pack ? PackMenu(*program.pack) : BuiltInMenu(); }

void DrawTitle(const ProgramState& program) {
    if (program.pack) {
        DrawPicture(program.pack->title);
    } else {
        DrawTitleScreen();
    }
}

// A pack's credits picture stands as long as the built-in credits run.
constexpr std::uint16_t kCreditsPause = 1200;

void Credits(const ProgramState& program) {
    if (program.pack && program.pack->credits) {
        ClearScreen();
        DrawPicture(*program.pack->credits);
        Pause(kCreditsPause);
    } else {
        ShowCredits();
    }
}

}  // namespace

void MenuPass(ProgramState& program) {
    program.QuitRequested = false;
    const MenuView menu = MenuOf(program);
    ClearScreen();
    menu.draw();
    const MenuChoice choice = ChooseMenuItem(menu);
    const auto kinds = menu.kinds;
    if (choice >= 1 && static_cast<std::size_t>(choice) <= kinds.size()) {
        RunKind(kinds[static_cast<std::size_t>(choice) - 1], program.answers, program.delivery);
    } else {
        program.QuitRequested = true;
    }
}

void RunProgram(ProgramState& program) {
    // A fresh run: no answers from an earlier one; the delivery stays as given.
    program.answers = program.pack ? FormAnswers(program.pack->Kinds()) : FormAnswers{};
    program.QuitRequested = false;
    const MenuView menu = MenuOf(program);
    HideCursor();
    SetTextColor(kLightGrey);
    ClearScreen();
    DrawTitle(program);
    PressAKeyPrompt("Press a Key To Continue");
    ReadKeyCode();
    menu.draw();
    HighlightMenuItem(menu, 0);
    do {
        MenuPass(program);
    } while (!program.QuitRequested);
    Credits(program);
    EndProgram(0);
}

}  // namespace appgen
