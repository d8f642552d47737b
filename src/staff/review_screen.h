// appgen --review on a terminal: the staff's console in the program's own
// 80x25 look, drawn through the console services.
#pragma once

#include "staff/review.h"

namespace appgen::staff {

// The applications newest first, one a row: Up and Down (Home, End, Page Up,
// Page Down) move, Enter shows the one lit in its form, A, D and H accept,
// decline or hold it with a one-line note typed with the field editor (a note
// of Escape alone takes nothing back), L reads the spool again, Q or Escape
// ends. Runs inside a program on the console.
void RunReviewScreen(const ReviewDesk& desk);

}  // namespace appgen::staff
