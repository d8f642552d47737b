// The console services over the in-memory screen: text output with the PC's
// wrapping and scrolling rules, colours, the cursor, keys, pauses and Ctrl-Break.
#include "console/console.h"

#include <cstdio>

#include "core/console_state.h"
#include "console/session.h"

namespace appgen {

namespace {

// The session the console services act on: the one RunOnConsole runs. The
// screens and forms call the services as the plain procedures of a PC's
// console, with no console to hand on; this is how those calls reach it. Set
// for the length of one run, and read only at the services' entry: everything
// below them is handed the session or its state.
Session* g_session = nullptr;

Session& Current() { return *g_session; }

// Ends the program when a wait says the session is over: its time is up (as
// at a hang-up), or a signal ended it (the process then dies by that signal,
// the terminal given back first).
void Settle(const Session& session, WaitEnd end) {
    switch (end) {
        case WaitEnd::kTimeUp: throw ProgramEnd{255, {}};
        case WaitEnd::kSignal: throw ProgramEnd{128 + session.EndingSignal(), {}, session.EndingSignal()};
        case WaitEnd::kArrived:
        case WaitEnd::kDeadline: return;
    }
}

void Wait(Session& session, std::int64_t deadline) { Settle(session, session.WaitForInput(deadline)); }

// Scrolls the screen up one row; the new bottom row is blank in the current attribute.
void ScrollUp(console::State& s) {
    for (int i = 0; i < kScreenCells - kScreenColumns; ++i) s.screen[i] = s.screen[i + kScreenColumns];
    for (int i = kScreenCells - kScreenColumns; i < kScreenCells; ++i) s.screen[i] = Cell{' ', s.attribute};
    s.rows_written = console::kEveryRow;
}

void LineFeed(console::State& s) {
    if (s.cursor.row == kScreenRows) {
        ScrollUp(s);
    } else {
        ++s.cursor.row;
    }
}

// Writes one character as the PC console does, without looking at Ctrl-Break.
[[gnu::hot]] void PutCharacter(console::State& s, std::uint8_t c) {
    switch (c) {
        case 7: ++s.bells; return;
        case 8: if (s.cursor.column > 1) --s.cursor.column; return;
        case 10: LineFeed(s); return;
        case 13: s.cursor.column = 1; return;
        default: break;
    }
    s.screen[(s.cursor.row - 1) * kScreenColumns + (s.cursor.column - 1)] = Cell{c, s.attribute};
    s.rows_written |= std::uint32_t{1} << (s.cursor.row - 1);
    if (s.cursor.column == kScreenColumns) {
        s.cursor.column = 1;
        LineFeed(s);
    } else {
        ++s.cursor.column;
    }
}

[[noreturn]] void EndOn(Session& session, int exit_code) {
    session.Present();
    throw ProgramEnd{exit_code, {}};
}

// Ctrl-Break: the key queue is emptied, "^C" and a line end are written and the
// program ends with exit code 255.
[[noreturn]] void ActOnBreak(Session& session) {
    auto& s = session.State();
    s.keys.Clear();
    s.break_pending = false;
    for (std::uint8_t c : {'^', 'C', '\r', '\n'}) PutCharacter(s, c);
    EndOn(session, 255);
}

// The session, once a pending Ctrl-Break has been acted on.
Session& Checked() {
    Session& session = Current();
    if (session.State().break_pending) ActOnBreak(session);
    return session;
}

}  // namespace

// Whoever has the cells may write any of them.
ScreenBuffer& Screen() {
    auto& s = Current().State();
    s.rows_written = console::kEveryRow;
    return s.screen;
}


void ClearScreen() {
    auto& s = Checked().State();
    s.screen.fill(Cell{' ', s.attribute});
    s.rows_written = console::kEveryRow;
    s.cursor.column = 1;
    s.cursor.row = 1;
    s.bright_backgrounds = false;
}

void SetBrightBackgrounds(bool on) { Current().State().bright_backgrounds = on; }

void MoveCursor(int column, int row) {
    if (column < 1 || column > kScreenColumns || row < 1 || row > kScreenRows) return;
    auto& s = Current().State();
    s.cursor.column = column;
    s.cursor.row = row;
}

int CursorColumn() { return Current().State().cursor.column; }
int CursorRow() { return Current().State().cursor.row; }

[[gnu::hot]] void SetTextColor(int colour) {
    auto& a = Current().State().attribute;
    a = MakeAttribute(colour & 0x0F, Background(a), (colour & 0x10) != 0);
}

void SetTextBackground(int colour) {
    auto& a = Current().State().attribute;
    a = WithBackground(a, colour);
}

TextAttribute CurrentAttribute() { return Current().State().attribute; }

[[gnu::hot]] void WriteText(const ShortText& text) {
    auto& s = Checked().State();
    for (std::size_t i = 0; i < text.Length(); ++i) PutCharacter(s, text[i]);
}

[[gnu::hot]] void WriteText(std::uint8_t character) { PutCharacter(Checked().State(), character); }

void WriteLine() {
    auto& s = Checked().State();
    PutCharacter(s, 13);
    PutCharacter(s, 10);
}

std::uint8_t ReadKeyCode() { return ReadKey().code; }

KeyPress ReadKey() {
    Session& session = Current();
    auto& s = session.State();
    for (;;) {
        if (s.break_pending) ActOnBreak(session);
        if (!s.keys.Empty()) return s.keys.Pop();
        if (s.end_of_input) ActOnBreak(session);
        session.Present();
        Wait(session, kNoDeadline);
    }
}

bool SessionTimeUp() { return Current().TimeIsUp(); }

[[gnu::hot]] bool KeyWaiting() {
    Session& session = Current();
    auto& s = session.State();
    // Only looks: the screen goes out with the next pause or key read, so an
    // animation frame is one write.
    if (s.keys.Empty() && !s.break_pending && !s.end_of_input) Settle(session, session.LookForInput());
    return !s.keys.Empty() || s.break_pending || s.end_of_input;
}

[[gnu::hot]] void Pause(std::uint16_t milliseconds) {
    if (milliseconds == 0) return;
    Session& session = Current();
    session.Present();
    const std::int64_t deadline = session.NowMs() + milliseconds;
    // A wait that says its deadline passed has read the clock past it.
    while (!session.State().break_pending) {
        const WaitEnd end = session.WaitForInput(deadline);
        Settle(session, end);
        if (end == WaitEnd::kDeadline || session.NowMs() >= deadline) return;
    }
}

void SetCursorShape(int start_line, int end_line) {
    Current().State().cursor.visible = start_line <= end_line;
}

void EndProgram(int exit_code) { EndOn(Current(), exit_code); }

void IoFailure(int code, IoPlace place) {
    char report[64];
    std::snprintf(report, sizeof report, "Runtime error %03d at %04X.", code,
                  static_cast<unsigned>(place));
    Current().Present();
    throw ProgramEnd{code, report};
}

namespace {

void Start(console::State& s) {
    s.screen.fill(Cell{' ', 0x07});
    s.rows_written = console::kEveryRow;
    s.cursor = console::CursorState{};
    s.attribute = WithBlink(s.screen[0].attribute, false);
    s.bright_backgrounds = false;
    s.keys.Clear();
    s.bells = 0;
    s.break_pending = false;
    s.end_of_input = false;
}

}  // namespace

void StartConsole() { Start(Current().State()); }

ProgramEnd RunOnConsole(Session& session, const std::function<void()>& program) {
    // Sessions do not nest: the services act on this one until it ends.
    Session* const outer = g_session;
    g_session = &session;
    struct Restore {
        Session* outer;
        ~Restore() { g_session = outer; }
    } restore{outer};

    Start(session.State());
    // The start of the session (the question of the terminal's size) is
    // inside: a signal that comes while it waits ends the program as one that
    // comes later does.
    return RunToEnd([&] { Settle(session, session.Begin()); }, program, [&](const ProgramEnd&) { session.End(); });
}

}  // namespace appgen
