// The ncursesw reference renderer.
#define NCURSES_WIDECHAR 1
#include "curses_reference.h"

#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cp437.h"
#include "core/render.h"

namespace bench {
namespace {

// Colour pair of a PC attribute: one for each foreground (16) and background (8).
short PairOf(int attribute) {
    return static_cast<short>(1 + (attribute & 15) + 16 * ((attribute >> 4) & 7));
}

// What the checking terminal is told between states: nothing curses sends uses it.
constexpr char kMarker = '\0';

}  // namespace

CursesReference::CursesReference(const char* term, appgen::ColourMode mode) : mode_(mode) {
    struct winsize size {};
    size.ws_row = appgen::kScreenRows;
    size.ws_col = appgen::kScreenColumns;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
    struct termios t;
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

    std::setlocale(LC_ALL, "C.UTF-8");
    unsetenv("LINES");
    unsetenv("COLUMNS");
    FILE* out = fdopen(dup(slave_), "w");
    FILE* in = fdopen(dup(slave_), "r");
    out_ = out;
    in_ = in;
    SCREEN* screen = newterm(term, out, in);
    if (!screen) return;
    screen_ = screen;
    set_term(screen);
    typeahead(-1);  // nobody types: never cut an update short to look at the keyboard
    start_color();
    // Colour pair 0 is the terminal's own colours: what curses goes back to at
    // the end of every update then costs only an SGR 0.
    use_default_colors();
    // The colours the program sends in the same tier.
    auto colour = [&](int pc) -> int {
        static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        switch (mode) {
            case appgen::ColourMode::kMonochrome:
            case appgen::ColourMode::kAnsi16:
                return (pc & 8) | kAnsi[pc & 7];
            case appgen::ColourMode::kIndexed256:
                return PaletteIndex(pc);
            case appgen::ColourMode::kTrueColour:
                return static_cast<int>(appgen::VgaColour(pc));
        }
        return 0;
    };
    for (int bg = 0; bg < 8; ++bg) {
        for (int fg = 0; fg < 16; ++fg) {
            if (init_extended_pair(PairOf(fg | bg << 4), colour(fg), colour(bg)) == ERR) return;
        }
    }
    // Its start-up (modes, scrolling region, the first clear) goes with a
    // first, empty update; then the screen is cleared once more, so that the
    // first state is drawn from a cleared terminal like the program's.
    wnoutrefresh(stdscr);
    doupdate();
    clearok(curscr, TRUE);
    setup_ = Collect();
    check_.Feed(setup_);
    ready_ = LINES == appgen::kScreenRows && COLS == appgen::kScreenColumns;
}

CursesReference::~CursesReference() {
    if (screen_) {
        endwin();
        Collect();
        delscreen(static_cast<SCREEN*>(screen_));
    }
    if (out_) std::fclose(static_cast<FILE*>(out_));
    if (in_) std::fclose(static_cast<FILE*>(in_));
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
}

// Everything curses has sent since the last call: a marker written after it
// on the same terminal tells where it ends.
std::string CursesReference::Collect() {
    [[maybe_unused]] ssize_t w = write(slave_, &kMarker, 1);
    std::string bytes;
    for (;;) {
        struct pollfd p = {master_, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) break;
        char buffer[65536];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) continue;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (buffer[n - 1] == kMarker) {
            bytes.pop_back();
            break;
        }
    }
    return bytes;
}

std::string CursesReference::Draw(const ScreenState& state) {
    // A blank's foreground and blink are free: keep what curses has where the
    // look stays, else take the cell before's.
    auto blank = [](const appgen::Cell& c) {
        return c.character == ' ' || c.character == 0 || c.character == 255;
    };
    std::array<appgen::Cell, appgen::kScreenCells> given = state.cells;
    for (int i = 0; i < appgen::kScreenCells; ++i) {
        appgen::Cell& cell = given[static_cast<std::size_t>(i)];
        if (!blank(cell)) continue;
        const appgen::Cell& before = given_[static_cast<std::size_t>(i)];
        if (given_valid_ && blank(before) && (before.attribute & 0x70) == (cell.attribute & 0x70)) {
            cell = before;
        } else {
            const int rest = i > 0 ? given[static_cast<std::size_t>(i - 1)].attribute & 0x8F : 0x07;
            cell = appgen::Cell{' ', static_cast<appgen::TextAttribute>(rest | (cell.attribute & 0x70))};
        }
    }
    given_ = given;
    given_valid_ = true;

    cchar_t row[appgen::kScreenColumns];
    for (int r = 0; r < appgen::kScreenRows; ++r) {
        for (int c = 0; c < appgen::kScreenColumns; ++c) {
            const appgen::Cell& cell = given[static_cast<std::size_t>(r * appgen::kScreenColumns + c)];
            wchar_t text[2] = {static_cast<wchar_t>(appgen::Cp437ToUnicode(cell.character)), 0};
            if (cell.character == 0 || cell.character == 255) text[0] = L' ';
            const attr_t attributes = (cell.attribute & 0x80) ? A_BLINK : A_NORMAL;
            setcchar(&row[c], text, attributes, PairOf(cell.attribute), nullptr);
        }
        mvwadd_wchnstr(stdscr, r, 0, row, appgen::kScreenColumns);
    }
    if (cursor_visible_ != int(state.cursor_visible)) {
        curs_set(state.cursor_visible ? 1 : 0);
        cursor_visible_ = state.cursor_visible;
    }
    // A hidden cursor may be left wherever the update ends.
    leaveok(stdscr, state.cursor_visible ? FALSE : TRUE);
    if (state.cursor_visible) wmove(stdscr, state.cursor_row - 1, state.cursor_column - 1);
    wnoutrefresh(stdscr);
    doupdate();
    std::string bytes = Collect();
    // The colours put back at the end: the original pair, then no attributes.
    last_reset_ = 0;
    for (std::string_view tail : {std::string_view("\x1b(B\x1b[m"), std::string_view("\x1b[39;49m")}) {
        if (bytes.size() >= last_reset_ + tail.size() &&
            std::string_view(bytes).substr(bytes.size() - last_reset_ - tail.size(), tail.size()) == tail)
            last_reset_ += tail.size();
    }

    check_.Feed(bytes);
    ScreenState shown = check_.Snapshot();
    std::string difference;
    ++states_;
    if (!LookAlike(state, shown, &difference)) {
        if (mismatches_++ == 0)
            first_mismatch_ = "state " + std::to_string(states_) + ": " + difference;
    }
    return bytes;
}

}  // namespace bench
