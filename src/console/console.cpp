// The console services over the in-memory screen: text output with the PC's
// wrapping and scrolling rules, colours, the cursor, keys, pauses and Ctrl-Break.
#include "console/console.h"

#include <cstdio>

#include "core/console_state.h"
#include "console/session.h"

namespace appgen {

namespace {

// The session the console services act on: the one RunOnConsole runs.
Session* g_session = nullptr;

Session& Current() { return *g_session; }
console::State& Console() { return g_session->State(); }

// Scrolls the screen up one row; the new bottom row is blank in the current attribute.
void ScrollUp() {
    auto& s = Console();
    for (int i = 0; i < kScreenCells - kScreenColumns; ++i) s.screen[i] = s.screen[i + kScreenColumns];
    for (int i = kScreenCells - kScreenColumns; i < kScreenCells; ++i) s.screen[i] = Cell{' ', s.attribute};
}

void LineFeed() {
    auto& s = Console();
    if (s.cursor.row == kScreenRows) {
        ScrollUp();
    } else {
        ++s.cursor.row;
    }
}

// Writes one character as the PC console does, without looking at Ctrl-Break.
void PutCharacter(std::uint8_t c) {
    auto& s = Console();
    switch (c) {
        case 7: ++s.bells; return;
        case 8: if (s.cursor.column > 1) --s.cursor.column; return;
        case 10: LineFeed(); return;
        case 13: s.cursor.column = 1; return;
        default: break;
    }
    s.screen[(s.cursor.row - 1) * kScreenColumns + (s.cursor.column - 1)] = Cell{c, s.attribute};
    if (s.cursor.column == kScreenColumns) {
        s.cursor.column = 1;
        LineFeed();
    } else {
        ++s.cursor.column;
    }
}

// Ctrl-Break: the key queue is emptied, "^C" and a line end are written and the
// program ends with exit code 255.
[[noreturn]] void ActOnBreak() {
    auto& s = Console();
    s.keys.Clear();
    s.break_pending = false;
    PutCharacter('^');
    PutCharacter('C');
    PutCharacter(13);
    PutCharacter(10);
    EndProgram(255);
}

void CheckBreak() {
    if (Console().break_pending) ActOnBreak();
}

}  // namespace

ScreenBuffer& Screen() { return Console().screen; }

DeliverySettings& Delivery() { return Current().Settings().delivery; }

void ClearScreen() {
    CheckBreak();
    auto& s = Console();
    s.screen.fill(Cell{' ', s.attribute});
    s.cursor.column = 1;
    s.cursor.row = 1;
}

void MoveCursor(int column, int row) {
    if (column < 1 || column > kScreenColumns || row < 1 || row > kScreenRows) return;
    Console().cursor.column = column;
    Console().cursor.row = row;
}

int CursorColumn() { return Console().cursor.column; }
int CursorRow() { return Console().cursor.row; }

void SetTextColor(int colour) {
    auto& a = Console().attribute;
    a = MakeAttribute(colour & 0x0F, Background(a), (colour & 0x10) != 0);
}

void SetTextBackground(int colour) {
    auto& a = Console().attribute;
    a = WithBackground(a, colour);
}

TextAttribute CurrentAttribute() { return Console().attribute; }

void WriteText(const ShortText& text) {
    CheckBreak();
    for (std::size_t i = 0; i < text.Length(); ++i) PutCharacter(text[i]);
}

void WriteText(std::uint8_t character) {
    CheckBreak();
    PutCharacter(character);
}

void WriteLine() {
    CheckBreak();
    PutCharacter(13);
    PutCharacter(10);
}

std::uint8_t ReadKeyCode() { return ReadKey().code; }

KeyPress ReadKey() {
    auto& s = Console();
    for (;;) {
        CheckBreak();
        if (!s.keys.Empty()) return s.keys.Pop();
        if (s.end_of_input) ActOnBreak();
        Current().Present();
        Current().WaitForInput(kNoDeadline);
    }
}

bool KeyWaiting() {
    auto& s = Console();
    // Only looks: the screen goes out with the next pause or key read, so an
    // animation frame is one write.
    if (s.keys.Empty() && !s.break_pending && !s.end_of_input) Current().WaitForInput(Current().NowMs());
    return !s.keys.Empty() || s.break_pending || s.end_of_input;
}

void Pause(std::uint16_t milliseconds) {
    if (milliseconds == 0) return;
    Current().Present();
    const std::int64_t deadline = Current().NowMs() + milliseconds;
    while (!Console().break_pending && Current().NowMs() < deadline) Current().WaitForInput(deadline);
}

void SetCursorShape(int start_line, int end_line) {
    Console().cursor.visible = start_line <= end_line;
}

void EndProgram(int exit_code) {
    Current().Present();
    throw ProgramEnd{exit_code, {}};
}

void IoFailure(int code, IoPlace place) {
    char report[64];
    std::snprintf(report, sizeof report, "Runtime error %03d at %04X.", code,
                  static_cast<unsigned>(place));
    Current().Present();
    throw ProgramEnd{code, report};
}

void StartConsole() {
    auto& s = Console();
    s.screen.fill(Cell{' ', 0x07});
    s.cursor = console::CursorState{};
    s.attribute = WithBlink(s.screen[0].attribute, false);
    s.keys.Clear();
    s.bells = 0;
    s.break_pending = false;
    s.end_of_input = false;
}

ProgramEnd RunOnConsole(Session& session, const std::function<void()>& program) {
    // Sessions do not nest: the services act on this one until it ends.
    Session* const outer = g_session;
    g_session = &session;
    struct Restore {
        Session* outer;
        ~Restore() { g_session = outer; }
    } restore{outer};

    StartConsole();
    session.Begin();
    ProgramEnd end{0, {}};
    try {
        program();
    } catch (const ProgramEnd& e) {
        end = e;
    } catch (...) {
        session.End();
        throw;
    }
    session.End();
    return end;
}

}  // namespace appgen
