// The application as a conversation of lines: the title line, the menu as a
// numbered list, each field asked by its name and limit, the file's name
// asked with the screen form's rules, the file delivered as the form
// delivers it, and the menu again until Quit.
#pragma once

#include "model/kinds.h"
#include "plain/line_session.h"

namespace appgen::plain {

// Runs the program in `session` until Quit (it then returns) or until the
// session ends it (ProgramEnd).
void RunPlainProgram(LineSession& session);

// One kind's questions, its file's name and its delivery.
void RunPlainForm(LineSession& session, const model::Kind& kind);

}  // namespace appgen::plain
