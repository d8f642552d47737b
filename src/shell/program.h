// The program's outer control: the title screen, the main loop and the end.
#pragma once

namespace appgen {

extern bool QuitRequested;

// Title screen, then menu passes until Quit, then the credits; ends the
// program with exit code 0.
void RunProgram();
// Shows the menu, carries out one choice, sets QuitRequested for Quit.
void MenuPass();

void HideCursor();
void ShowCursor();

}  // namespace appgen
