// The program's outer control: the title screen, the main loop and the end.
#pragma once

#include <memory>

#include "forms/forms.h"
#include "packs/pack.h"

namespace appgen {

// What one run of the program keeps between menu passes.
struct ProgramState {
    FormAnswers answers{};
    bool QuitRequested = false;  // set by the menu's Quit
    DeliverySettings delivery;   // where the forms' applications go
    // The group's own forms (--forms DIR), read once before the session: the
    // session runs one version of them however the directory changes. None:
    // the built-in forms.
    std::shared_ptr<const packs::Pack> pack;
};

// Title screen, then menu passes until Quit, then the credits; ends the
// program with exit code 0.
void RunProgram(ProgramState& program);
// Shows the menu, carries out one choice, sets QuitRequested for Quit.
void MenuPass(ProgramState& program);

}  // namespace appgen
