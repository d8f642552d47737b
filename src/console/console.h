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

#include "console/types.h"

namespace appgen {

// The visible screen cells, written directly by the screen images.
ScreenBuffer& Screen();

void ClearScreen();                      // all cells blank in the current attribute; cursor to 1,1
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

// A key as ReadKey gives it: its code, and whether it is a character typed as
// text whose code page 437 code is also a control code (1-31, 127). Typed,
// the glyph ◘ is code 8 but not Backspace, ♪ is 13 but not Enter.
struct KeyPress {
    std::uint8_t code = 0;
    bool glyph = false;
};
KeyPress ReadKey();                      // ReadKeyCode, telling typed glyphs from keys
bool KeyWaiting();                       // true when ReadKeyCode would not wait
void Pause(std::uint16_t milliseconds);
void SetCursorShape(int start_line, int end_line);  // (1, 0) hides, (12, 13) shows
inline void HideCursor() { SetCursorShape(1, 0); }
inline void ShowCursor() { SetCursorShape(12, 13); }

// How the program ends: thrown by EndProgram, IoFailure and Ctrl-Break, and by
// the services that wait once the session's wait says it is over (its time
// is up, a signal ended it); caught by RunOnConsole, which gives the terminal
// back, and handed to the entry point, which prints the report.
struct ProgramEnd {
    int exit_code;
    std::string report;  // printed on standard output after the terminal is restored
    int signal = 0;      // a signal that ended the session, to end the process by once restored
};

[[noreturn]] void EndProgram(int exit_code);

// Places reported by the run-time error message, one per kind of operation.
enum class IoPlace : std::uint16_t {
    kCreate = 0x0010,
    kWrite = 0x0020,
    kClose = 0x0030,
};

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
