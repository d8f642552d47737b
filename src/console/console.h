// The console services: the 80x25 colour text screen, the keyboard, timing and
// the end of the program. Positions are 1-based: columns 1-80, rows 1-25.
//
// Everything here works on the in-memory screen and key queue of the current
// session (session.h), which shows the screen on its terminal and fills the
// key queue.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/types.h"

namespace appgen {

// The visible screen cells, written directly by the screen images (every
// row then counts as written for the next frame).
ScreenBuffer& Screen();

void ClearScreen();                      // all cells blank in the current attribute; cursor to 1,1; blink on
void MoveCursor(int column, int row);    // a position off the screen is ignored
int CursorColumn();
int CursorRow();
void SetTextColor(int colour);           // foreground = colour mod 16, blink = colour >= 16
void SetTextBackground(int colour);      // background = colour mod 8
TextAttribute CurrentAttribute();
void WriteText(const ShortText& text);
void WriteText(std::uint8_t character);
void WriteLine();                        // codes 13, 10

std::uint8_t ReadKeyCode();              // waits; an extended key gives 0, then its scan code

KeyPress ReadKey();                      // ReadKeyCode, telling typed glyphs from keys
bool KeyWaiting();                       // true when ReadKeyCode would not wait
void Pause(std::uint16_t milliseconds);
// Whether the session's time is over (its idle timeout or the time it has)
// while the program is busy with something other than keys.
bool SessionTimeUp();
// Bit 7 of every cell as a bright background (on) or as blink (off), the
// whole screen at once, as the PC's attribute controller switches it; a
// picture in iCE colours turns it on as it is drawn, any other picture and
// ClearScreen off.
void SetBrightBackgrounds(bool on);
void SetCursorShape(int start_line, int end_line);  // (1, 0) hides, (12, 13) shows
inline void HideCursor() { SetCursorShape(1, 0); }
inline void ShowCursor() { SetCursorShape(12, 13); }

[[noreturn]] void EndProgram(int exit_code);

// Ends the program with "Runtime error NNN at PPPP." and exit code `code`.
[[noreturn]] void IoFailure(int code, IoPlace place);

// Brings the console to its starting state: blank screen in light grey, cursor
// at 1,1 and shown, empty key queue. The current attribute is that of the cell
// under the cursor without its blink bit.
void StartConsole();

}  // namespace appgen

namespace appgen {

class Session;

// Runs `program` on the console of `session`: starts the session and the
// console, and ends the way the program ends (EndProgram, IoFailure,
// Ctrl-Break), with the terminal given back. Returns how it ended; the caller
// prints the report.
ProgramEnd RunOnConsole(Session& session, const std::function<void()>& program);


}  // namespace appgen
