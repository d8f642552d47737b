/*
 * Runs the program in a private tmux server and gives the tests its screen, keys, cursor, exit
 * status and files to check. A Pane writes a shell script into a scratch directory and starts it;
 * the script leaves the pid, terminal modes and exit code there as files, which the Pane methods
 * read back by polling. Screens come from tmux as text with colour sequences, and are parsed into
 * cells that are compared with expected screens built from the art files and a palette. Failures
 * go to the running googletest test, or come back as an AssertionResult or an empty optional.
 * Waiting is by repeated capture until a condition holds or a time limit passes, so callers wait
 * for a screen before they type the next keys.
 */
#include "harness.h"

#include "artfile.h"
#include "console/cp437.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

// POSIX leaves this declaration to the program. RunCommand hands it to the child, so changes made
// with unsetenv in this process reach tmux too.
extern char** environ;

namespace e2e {
namespace fs = std::filesystem;

// The variable is read once, on the first call, and the result is kept for the whole process. An
// unset, non-numeric, zero or negative value gives 5000, since atoi returns 0 for text without a
// number.
int TimeoutMs() {
    static const int timeout = [] {
        const char* value = std::getenv("APPGEN_E2E_TIMEOUT_MS");
        const int ms = value ? std::atoi(value) : 0;
        return ms > 0 ? ms : 5000;
    }();
    return timeout;
}

// Both macros must be defined by the build, as string literals.
std::string AppgenPath() { return APPGEN_BINARY; }
fs::path SourceDir() { return APPGEN_SOURCE_DIR; }

// nanosleep stores the time still left in its second argument when a signal interrupts it, so
// passing the same struct twice resumes the sleep instead of starting it again. 1500 ms becomes 1
// s and 500000000 ns.
void SleepMs(int ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock does not jump when the system time is set, so time limits stay correct.
long ElapsedMs(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

}  // namespace

// ---------------------------------------------------------------- processes

CommandResult RunCommand(const std::vector<std::string>& argv) {
    CommandResult result;
    int out[2];
    // Close-on-exec keeps both original pipe ends out of the child. The copies made by dup2 below
    // lose that flag, so the child holds the write end just as its stdout and stderr.
    if (::pipe2(out, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Stdout and stderr share one pipe, so error messages land in the output in the order they
    // were written.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns the error number itself and does not report through errno, which is why
    // strerror gets the return value.
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        result.output = std::string("cannot run ") + argv[0] + ": " + std::strerror(spawned);
        return result;
    }
    char buffer[4096];
    // The parent's write end is closed by now; while it stayed open, read would never report the
    // end of the output. The pipe is drained before waitpid, because a child blocked on a full
    // pipe would not exit.
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n > 0) {
            result.output.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit code and gives -1, which no normal exit can produce.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Checked once per process. The first call also changes the environment for everything started
// later, so it has to come before the first Pane; each test that uses tmux needs this check first.
bool TmuxAvailable() {
    static const bool available = [] {
        // A test run from inside tmux must not talk to the surrounding server.
        ::unsetenv("TMUX");
        ::unsetenv("TMUX_PANE");
        const CommandResult r = RunCommand({"tmux", "-V"});
        return r.status == 0 && r.output.rfind("tmux", 0) == 0;
    }();
    return available;
}

// Makes one shell word of any text. Nothing is special inside single quotes except the quote
// itself, so that one closes the quoting, adds an escaped quote and opens it again: a'b becomes
// 'a'\''b'.
std::string ShellQuote(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

// Parses the one-line stat file of a process. The command name stands in parentheses and may
// itself hold spaces or parentheses, so it runs from the first opening to the last closing one:
// "12 (a) b) S 1 12 12" gives the command "a) b", state S, parent 1 and session 12.
std::optional<ProcessInfo> ReadProcess(pid_t pid) {
    const auto stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    const std::size_t open = stat->find('(');
    const std::size_t close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    ProcessInfo info;
    info.command = stat->substr(open + 1, close - open - 1);
    std::istringstream rest(stat->substr(close + 1));
    long parent = 0, group = 0, session = 0;
    // The process group is read just to get past it to the session.
    rest >> info.state >> parent >> group >> session;
    info.parent = static_cast<pid_t>(parent);
    info.session = static_cast<pid_t>(session);
    return info;
}

// A zombie counts as gone: it runs no more code and merely waits for its parent to collect it. A
// pid whose stat file cannot be read counts as gone too.
bool ProcessGone(pid_t pid) {
    const auto info = ReadProcess(pid);
    return !info || info->state == 'Z' || info->state == 'X';
}

std::vector<pid_t> LiveProcessesOfSession(pid_t session) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Entries of /proc that are not wholly a number, such as "self" or "meminfo", are no
        // processes.
        if (pid <= 0 || *end != '\0') continue;
        // A process may end between the directory read and this one; it then gives no info and is
        // left out.
        const auto info = ReadProcess(static_cast<pid_t>(pid));
        if (info && info->session == session && info->state != 'Z' && info->state != 'X') {
            found.push_back(static_cast<pid_t>(pid));
        }
    }
    ::closedir(proc);
    return found;
}

// ---------------------------------------------------------------- files

ScratchDir::ScratchDir() {
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the six X characters in place,
    // so the pattern holds the real name afterwards. The Pane constructor cuts the "appgen-e2e-"
    // prefix off that name, so the two must change together.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (tmp && *tmp ? std::string(tmp) : std::string("/tmp")) + "/appgen-e2e-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a scratch directory from " << pattern << ": " << std::strerror(errno);
        return;
    }
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // The path is empty when the constructor failed, and then there is nothing to remove.
    if (path_.empty()) return;
    std::error_code ignored;
    // The overload with an error code does not throw on a file system error, which would end the
    // process from inside a destructor.
    fs::remove_all(path_, ignored);
}

// No value means the file could not be opened; an empty file gives an empty string. Callers that
// poll for a file being written must therefore test for both. Binary mode keeps CR LF as it is.
std::optional<std::string> ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) ADD_FAILURE() << "cannot write " << file;
}

// ---------------------------------------------------------------- colours

std::string Colour::Describe() const {
    char text[32];
    // The prefix shows which kind of colour tmux reported, so a right colour sent in the wrong
    // form is visible in a failure: "sgr:31", "idx:124" and "rgb:AA0000" are three different
    // values here.
    switch (kind) {
        case kDefault: return "default";
        case kAnsi: std::snprintf(text, sizeof text, "sgr:%u", value); break;
        case kIndexed: std::snprintf(text, sizeof text, "idx:%u", value); break;
        case kRgb: std::snprintf(text, sizeof text, "rgb:%06X", value); break;
    }
    return text;
}

namespace {

// The VGA palette, and the 256-colour entries nearest to it.
constexpr std::uint32_t kVga[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                    0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                    0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
constexpr int kNearest256[16] = {16, 19, 34, 37, 124, 127, 130, 248,
                                 240, 63, 83, 87, 203, 207, 227, 231};
// PC colour order (blue first) to ANSI order (red first).
constexpr int kAnsiOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

// Truecolor wins over the terminal name. Otherwise "256color" anywhere in the name, as in
// "xterm-256color", selects the indexed palette, and other names get 16 colours.
Palette PaletteFor(std::string_view term, bool truecolor) {
    if (truecolor) return Palette::kTrueColour;
    if (term.find("256color") != std::string_view::npos) return Palette::kIndexed256;
    return Palette::kAnsi16;
}

const char* PaletteName(Palette palette) {
    switch (palette) {
        case Palette::kAnsi16: return "16 colours";
        case Palette::kIndexed256: return "256 colours";
        case Palette::kTrueColour: return "truecolor";
    }
    return "?";
}

// Gives the colour a screen must report for PC colour c. With 16 colours the value is the SGR code
// itself: c = 12 is bright, so 90 + kAnsiOrder[4] = 91, while c = 1 gives 30 + 4 = 34.
Colour Foreground(Palette palette, int c) {
    c &= 15;
    switch (palette) {
        case Palette::kAnsi16:
            return {Colour::kAnsi, static_cast<std::uint32_t>((c < 8 ? 30 : 90) + kAnsiOrder[c & 7])};
        case Palette::kIndexed256: return {Colour::kIndexed, static_cast<std::uint32_t>(kNearest256[c])};
        case Palette::kTrueColour: return {Colour::kRgb, kVga[c]};
    }
    return {};
}

// A background has just eight colours, because the top bit of a PC attribute means blink here.
// Colour 4 gives 40 + 1 = 41 with 16 colours.
Colour Background(Palette palette, int c) {
    c &= 7;
    switch (palette) {
        case Palette::kAnsi16: return {Colour::kAnsi, static_cast<std::uint32_t>(40 + kAnsiOrder[c])};
        case Palette::kIndexed256: return {Colour::kIndexed, static_cast<std::uint32_t>(kNearest256[c])};
        case Palette::kTrueColour: return {Colour::kRgb, kVga[c]};
    }
    return {};
}

// ---------------------------------------------------------------- screens

namespace {

// The length is read from the lead byte alone. A stray continuation byte counts as 1, so loops
// that step by this length move forward on bad input too.
std::size_t Utf8Length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

// Each glyph stands for one screen cell. A sequence cut off by the end of the text is shortened to
// the bytes that are left.
std::vector<std::string> SplitGlyphs(std::string_view text) {
    std::vector<std::string> glyphs;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = std::min(Utf8Length(static_cast<unsigned char>(text[i])), text.size() - i);
        glyphs.emplace_back(text.substr(i, n));
        i += n;
    }
    return glyphs;
}

// The default value is the state after a reset, and ApplySgr assigns it for code 0.
struct SgrState {
    Colour fg, bg;
    bool blink = false;
};

// Takes one colour after 38 or 48: 5;n or 2;r;g;b.
std::size_t ExtendedColour(const std::vector<int>& p, std::size_t i, Colour& into) {
    // Returns the index of the last parameter used, so that the caller's own ++i lands on the next
    // code. For 38;5;196;5 with i = 0 the colour is 196 and the result 2, and the final 5 is then
    // read as blink.
    if (i + 1 < p.size() && p[i + 1] == 5 && i + 2 < p.size()) {
        into = {Colour::kIndexed, static_cast<std::uint32_t>(p[i + 2])};
        return i + 2;
    }
    if (i + 1 < p.size() && p[i + 1] == 2 && i + 4 < p.size()) {
        into = {Colour::kRgb, static_cast<std::uint32_t>((p[i + 2] << 16) | (p[i + 3] << 8) | p[i + 4])};
        return i + 4;
    }
    // An incomplete or unknown form ends the caller's loop, since its remaining numbers cannot be
    // told from ordinary codes.
    return p.size();
}

// Splits the parameters into numbers, then applies them from left to right. A missing number
// counts as 0, so an empty list is a reset, as in "ESC[m". Codes not handled here, such as 1 for
// bold, change nothing.
void ApplySgr(std::string_view params, SgrState& s) {
    std::vector<int> p;
    int value = 0;
    bool any = false;
    for (char c : params) {
        if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            any = true;
        } else if (c == ';' || c == ':') {
            p.push_back(any ? value : 0);
            value = 0;
            any = false;
        }
    }
    p.push_back(any ? value : 0);
    for (std::size_t i = 0; i < p.size(); ++i) {
        const int n = p[i];
        if (n == 0) {
            s = SgrState{};
        } else if (n == 5 || n == 6) {
            s.blink = true;
        } else if (n == 25) {
            s.blink = false;
        } else if ((n >= 30 && n <= 37) || (n >= 90 && n <= 97)) {
            // The raw code is stored, 30 to 37 or 90 to 97, because Foreground gives its 16-colour
            // values in the same form and the two are compared directly.
            s.fg = {Colour::kAnsi, static_cast<std::uint32_t>(n)};
        } else if ((n >= 40 && n <= 47) || (n >= 100 && n <= 107)) {
            s.bg = {Colour::kAnsi, static_cast<std::uint32_t>(n)};
        } else if (n == 39) {
            s.fg = {};
        } else if (n == 49) {
            s.bg = {};
        } else if (n == 38) {
            i = ExtendedColour(p, i, s.fg);
        } else if (n == 48) {
            i = ExtendedColour(p, i, s.bg);
        }
    }
}

}  // namespace

ShownScreen::ShownScreen(int width, int height)
    : width_(width), height_(height), cells_(static_cast<std::size_t>(width * height)) {}

// Walks the captured bytes once: a line feed starts a new row, escape sequences change the colours
// or are skipped, and other characters fill one cell each with the colours in force. Rows and
// columns count from 1, and rows past the height are ignored.
ShownScreen ShownScreen::Parse(std::string_view captured, int width, int height) {
    ShownScreen screen(width, height);
    SgrState state;  // tmux carries the colours from one line to the next
    int row = 1, column = 1;
    std::size_t i = 0;
    while (i < captured.size() && row <= height) {
        const unsigned char b = static_cast<unsigned char>(captured[i]);
        if (b == '\n') {
            ++row;
            column = 1;
            ++i;
        } else if (b == 0x1b && i + 1 < captured.size() && captured[i + 1] == '[') {
            // The sequence runs to its final byte, in the range 0x40 to 0x7e. Sequences ending in
            // "m" set colours; others are stepped over. In "ESC[31m" the parameters passed on are
            // "31".
            std::size_t j = i + 2;
            while (j < captured.size() && !(captured[j] >= 0x40 && captured[j] <= 0x7e)) ++j;
            if (j < captured.size() && captured[j] == 'm') ApplySgr(captured.substr(i + 2, j - i - 2), state);
            i = j + 1;
        } else if (b == 0x1b) {
            // Another sequence (an OSC): skip to its end.
            std::size_t j = i + 1;
            // The end is a BEL, or a backslash right after an ESC. If neither comes, the scan
            // stops at the end of the capture and the outer loop ends with it.
            while (j < captured.size() && captured[j] != '\a' &&
                   !(captured[j] == '\\' && captured[j - 1] == 0x1b))
                ++j;
            i = j + 1;
        } else {
            const std::size_t n = std::min(Utf8Length(b), captured.size() - i);
            // Glyphs beyond the given width are dropped, though the column goes on counting, so a
            // line that is too long does not spill into the next row.
            if (column <= width) {
                ShownCell& cell = screen.cells_[static_cast<std::size_t>((row - 1) * width + column - 1)];
                cell.glyph = std::string(captured.substr(i, n));
                cell.fg = state.fg;
                cell.bg = state.bg;
                cell.blink = state.blink;
                // Marks a cell tmux really sent. ScreenMatches does not demand a background colour
                // from blanks that were not sent.
                cell.reported = true;
            }
            ++column;
            i += n;
        }
    }
    return screen;
}

const ShownCell& ShownScreen::At(int column, int row) const {
    // Positions off the screen read as a default cell, so text checks near an edge need no bounds
    // test of their own.
    static const ShownCell outside;
    if (column < 1 || column > width_ || row < 1 || row > height_) return outside;
    return cells_[static_cast<std::size_t>((row - 1) * width_ + column - 1)];
}

// The length counts cells, not bytes: a block glyph such as "■" is one cell but three bytes of the
// result.
std::string ShownScreen::Text(int column, int row, int length) const {
    std::string text;
    for (int c = column; c < column + length; ++c) text += At(c, row).glyph;
    return text;
}

std::string ShownScreen::Row(int row) const {
    std::string text = Text(1, row, width_);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Gives the row counted from 1, or 0 if none has the text. Row drops trailing blanks, so a text
// that ends in a space is found just where something follows it on the row.
int ShownScreen::FindRow(std::string_view text) const {
    for (int r = 1; r <= height_; ++r) {
        if (Row(r).find(text) != std::string::npos) return r;
    }
    return 0;
}

std::size_t ShownScreen::Count(std::string_view text) const {
    std::size_t count = 0;
    for (int r = 1; r <= height_; ++r) {
        const std::string row = Row(r);
        // Stepping one byte at a time counts overlapping matches too: "aa" occurs twice in "aaa".
        // A text broken across two rows is not counted.
        for (std::size_t at = row.find(text); at != std::string::npos; at = row.find(text, at + 1)) ++count;
    }
    return count;
}

std::string ShownScreen::Dump() const {
    std::string dump;
    char number[16];
    for (int r = 1; r <= height_; ++r) {
        std::snprintf(number, sizeof number, "%2d|", r);
        dump += number;
        dump += Row(r);
        dump += '\n';
    }
    return dump;
}

ExpectedScreen::ExpectedScreen() : cells_(80 * 25) {}

// Unlike ShownScreen::At this has no bounds check: the column must be 1 to 80 and the row 1 to 25.
// Column 80 of row 25 is index 24 * 80 + 79 = 1999, the last cell.
ExpectedCell& ExpectedScreen::At(int column, int row) {
    return cells_[static_cast<std::size_t>((row - 1) * 80 + column - 1)];
}
const ExpectedCell& ExpectedScreen::At(int column, int row) const {
    return cells_[static_cast<std::size_t>((row - 1) * 80 + column - 1)];
}

// Writes one cell per glyph and cuts the text at column 80 instead of wrapping it. All its cells
// get the same attribute.
void ExpectedScreen::Put(int column, int row, std::string_view text, std::uint8_t attribute) {
    for (const std::string& glyph : SplitGlyphs(text)) {
        if (column > 80) break;
        At(column, row) = ExpectedCell{glyph, attribute};
        ++column;
    }
}

std::string ExpectedScreen::Row(int row) const {
    std::string text;
    for (int c = 1; c <= 80; ++c) text += At(c, row).glyph;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Lays a picture from the source tree over the screen. Cells to the right of a row's stored length
// keep what they had. A file that cannot be read or parsed fails the test and leaves the screen as
// it was.
void DrawArt(std::string_view name, ExpectedScreen& screen) {
    const fs::path file = SourceDir() / "src" / "screens" / "art" / (std::string(name) + ".art");
    const auto text = ReadFile(file);
    if (!text) {
        ADD_FAILURE() << "cannot read " << file;
        return;
    }
    appgen::art::Picture picture;
    std::string error;
    if (!appgen::art::Parse(*text, picture, error)) {
        ADD_FAILURE() << file << ": " << error;
        return;
    }
    for (int row = 1; row <= appgen::kScreenRows; ++row) {
        for (int column = 1; column <= picture.row_length[static_cast<std::size_t>(row - 1)]; ++column) {
            const appgen::Cell& cell = picture.cells[static_cast<std::size_t>((row - 1) * appgen::kScreenColumns + column - 1)];
            char bytes[4];
            // Character 0 is shown as a space; the comma expression stores that space and gives
            // the length 1. Other characters go from code page 437 to Unicode and then to UTF-8,
            // the form in which tmux reports them.
            const int n = cell.character == 0 ? (bytes[0] = ' ', 1) : appgen::EncodeUtf8(appgen::Cp437ToUnicode(cell.character), bytes);
            screen.At(column, row) = ExpectedCell{std::string(bytes, static_cast<std::size_t>(n)), cell.attribute};
        }
    }
}

ExpectedScreen ArtScreen(std::string_view name) {
    ExpectedScreen screen;
    DrawArt(name, screen);
    return screen;
}

::testing::AssertionResult ScreenMatches(const ShownScreen& shown, const ExpectedScreen& want,
                                         Palette palette, int rows) {
    // The size is checked first, because cells outside the pane would read as default cells and
    // give a misleading report.
    if (shown.width() < 80 || shown.height() < rows) {
        return ::testing::AssertionFailure() << "the pane is " << shown.width() << "x" << shown.height();
    }
    int mismatches = 0;
    std::ostringstream report;
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= 80; ++c) {
            const ExpectedCell& w = want.At(c, r);
            const ShownCell& s = shown.At(c, r);
            // A blank shows neither its foreground nor blinking, so these are compared for visible
            // glyphs alone.
            const bool blank = w.glyph == " ";
            const Colour fg = Foreground(palette, w.attribute & 15);
            // The attribute holds the foreground in bits 0 to 3, the background in bits 4 to 6 and
            // blink in bit 7: 0x9F is colour 15 on 1, blinking.
            const Colour bg = Background(palette, (w.attribute >> 4) & 7);
            const bool blink = (w.attribute & 0x80) != 0;
            const bool ok = s.glyph == w.glyph && (s.bg == bg || (blank && !s.reported)) &&
                            (blank || (s.fg == fg && s.blink == blink));
            if (ok) continue;
            // Every difference is counted, but the first 12 alone are described, to keep the
            // report readable when the whole screen is wrong.
            if (++mismatches <= 12) {
                report << "\n  col " << c << " row " << r << ": want '" << w.glyph << "' fg "
                       << (blank ? "any" : fg.Describe()) << " bg " << bg.Describe()
                       << (blink && !blank ? " blink" : "") << ", got '" << s.glyph << "' fg "
                       << s.fg.Describe() << " bg " << s.bg.Describe() << (s.blink ? " blink" : "");
            }
        }
    }
    if (mismatches == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << mismatches << " cells differ (" << PaletteName(palette)
                                         << ")" << report.str() << "\nscreen:\n" << shown.Dump();
}

::testing::AssertionResult NothingOutside80x25(const ShownScreen& shown) {
    int bad = 0;
    std::ostringstream report;
    for (int r = 1; r <= shown.height(); ++r) {
        for (int c = 1; c <= shown.width(); ++c) {
            if (c <= 80 && r <= 25) continue;
            const ShownCell& s = shown.At(c, r);
            // Undrawn means a space on the terminal's own background; a space with a colour set
            // counts as drawn.
            if (s.glyph == " " && s.bg.kind == Colour::kDefault) continue;
            if (++bad <= 8) {
                report << "\n  col " << c << " row " << r << ": '" << s.glyph << "' bg " << s.bg.Describe();
            }
        }
    }
    if (bad == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << bad << " cells outside 80x25 are drawn" << report.str()
                                         << "\nscreen:\n" << shown.Dump();
}

// ---------------------------------------------------------------- the forms

const FormKind kForms[4] = {
    {"Artist", 1, 24, "           ARTIST APP", ".ART", "artist", 11, 3},
    {"Coder", 2, 27, "     CODER APP", ".COD", "coder", 11, 3},
    {"Carrier", 3, 24, " CARRIER APP", ".CAR", "carrier", 11, 3},
    {"BbsSite", 4, 28, "BBS SITE APP", ".DIS", "bbssite", 10, 4},
};

// Each label fills the 24 cells of columns 24 to 47. Lit and unlit texts differ for items 1 to 4,
// in dots or in words, but "Quit Application" reads the same in both, so its colour alone tells
// whether it is lit.
const char* const kLitLabels[5] = {"..Artist.Applicant......", "..Coder.Applicant.......",
                                   "..Carrier....Applicant..", "..BBS.Site....Applicant.",
                                   "..Quit Application......"};
namespace {
const char* const kPictureLabels[5] = {"..Artist Applicant......", "..Coder Applicant.......",
                                       "..Vga Artist Applicant..", "..Distro Site Applicant.",
                                       "..Quit Application......"};
}  // namespace

// Gives two-character answers, the tag and a symbol: tag 'R' and count 3 make "Ra", "Rb" and "Rc".
// They are distinct for up to 36 answers, which lets a test look for each one on the screen; after
// that the symbols repeat.
std::vector<std::string> ShortAnswers(char tag, int count) {
    static constexpr std::string_view kSymbols = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::vector<std::string> answers;
    for (int i = 0; i < count; ++i) answers.push_back(std::string{tag, kSymbols[static_cast<std::size_t>(i) % kSymbols.size()]});
    return answers;
}

// Types the answers from index "from" up to but not including "to", each followed by Enter. With 5
// and 8 these are the sixth to the eighth; a "to" beyond the end stops at the last answer.
std::string TypedAnswers(const std::vector<std::string>& answers, std::size_t from, std::size_t to) {
    std::string keys;
    for (std::size_t i = from; i < answers.size() && i < to; ++i) {
        keys += answers[i];
        keys += kEnter;
    }
    return keys;
}

// Counts from item 1, so the menu must have that item lit when the keys arrive. Item 3 takes two
// downs and Enter.
std::string MenuKeys(int item) {
    std::string keys;
    for (int i = 1; i < item; ++i) keys += kDown;
    keys += kEnter;
    return keys;
}

std::string ExpectedFile(const FormKind& form, const std::vector<std::string>& answers) {
    std::string file = form.title;
    file += "\r\n";
    file += std::string(80, '-');
    file += "\r\n";
    for (const std::string& answer : answers) {
        // These are code page 437 bytes, not UTF-8: the file holds one byte for each character of
        // "└──■".
        file += "\xC0\xC4\xC4\xFE";
        file += answer;
        file += "\r\n";
    }
    return file;
}

// True when the given item is lit and the other four are not, so a menu caught halfway through
// moving its bar does not pass. Item 1 is on row 7 and item 5 on row 11.
bool MenuLit(const ShownScreen& screen, int item, Palette palette) {
    for (int i = 1; i <= 5; ++i) {
        const int row = 6 + i;
        if (i == item) {
            if (screen.Text(24, row, 24) != kLitLabels[i - 1]) return false;
            for (int c = 24; c < 48; ++c) {
                if (screen.At(c, row).fg != Foreground(palette, 15)) return false;
            }
        } else if (screen.Text(24, row, 24) != kPictureLabels[i - 1]) {
            return false;
        }
    }
    return true;
}

// The spinner keeps turning, so its frame cannot be known beforehand: the frame on the shown
// screen is accepted if it is one of the known ones. Otherwise the cell expects a text no single
// cell can hold, and the comparison fails there with that text in the report.
ExpectedScreen ExpectedTitle(const ShownScreen& shown) {
    ExpectedScreen title = ArtScreen("title");
    title.Put(1, 1, "[", 0x0F);
    title.Put(2, 1, "■", 0x07);
    title.Put(3, 1, "Press a Key To Continue", 0x08);
    // The prompt has 23 characters from column 3, so it ends in column 25 and the second square
    // follows in 26.
    title.Put(26, 1, "■", 0x07);
    title.Put(27, 1, "] ", 0x0F);
    std::string spinner = "(a spinner frame)";
    for (std::string_view frame : kSpinnerFrames) {
        if (shown.At(29, 1).glyph == frame) spinner = frame;
    }
    title.At(29, 1) = ExpectedCell{spinner, 0x04};
    return title;
}

ExpectedScreen ExpectedMenu() {
    ExpectedScreen menu = ArtScreen("menu");
    menu.Put(24, 7, kLitLabels[0], 0x0F);
    return menu;
}

::testing::AssertionResult TitleToMenu(Pane& pane) {
    // The key is sent after the prompt is up, and the function returns once item 1 is lit, which
    // is where MenuKeys starts counting. A failed wait is returned to the caller with its screen.
    auto title = pane.WaitForText(1, 1, "[■Press a Key To Continue■] ");
    if (!title) return title;
    pane.Keys(" ");
    return pane.WaitFor("the menu with item 1 lit", [&](const ShownScreen& s) {
        return MenuLit(s, 1, pane.palette());
    });
}

// ---------------------------------------------------------------- the pane

Pane::Pane(PaneOptions options) : options_(std::move(options)) {
    static std::atomic<int> counter{0};
    // Each pane has its own tmux server, named by process id, a counter and the random part of the
    // scratch directory, so parallel tests do not share one and killing the server ends just this
    // pane.
    socket_ = "appgen-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
              dir_.path().filename().string().substr(std::string("appgen-e2e-").size());
    const std::string d = dir_.path().string();
    auto in_dir = [&](std::string_view name) { return ShellQuote(d + "/" + std::string(name)); };

    // The inner shell gets the program's path as $0 and the pid file as $1. It writes its own pid
    // and then becomes the program through exec, which keeps the pid, so the file names the
    // program itself.
    std::string program = "sh -c 'echo $$ > \"$1\"; ";
    // The limit comes after the pid file is written, since a limit of 0 would stop that write as
    // well. It is set in the inner shell, so the outer script can still write its own files.
    if (!options_.file_size_limit.empty()) program += "ulimit -f " + options_.file_size_limit + "; ";
    program += "exec \"$0\"' " + ShellQuote(AppgenPath()) + " " + in_dir("pid");
    if (!options_.piped_keys.empty()) {
        WriteFile(dir_ / "keys.bin", options_.piped_keys);
        // The shell reports the status of a pipeline's last command, so the exit code below is
        // still the program's and not that of cat.
        program = "cat " + in_dir("keys.bin") + " | " + program;
    }
    std::string script = "cd " + ShellQuote(d) + " || exit 1\n";
    script += "export TERM=" + ShellQuote(options_.term) + "\n";
    script += options_.truecolor ? "export COLORTERM=truecolor\n" : "unset COLORTERM\n";
    script += program + "\n";
    // The code has to be saved at once, as the next command overwrites $?.
    script += "rc=$?\n";
    script += "stty -a > " + in_dir("stty.txt") + " 2>&1\n";
    // No line end: a newline on the last row would scroll the program's screen.
    script += "printf 'EXIT=%s' \"$rc\"\n";
    // The rename makes the file appear complete in one step, so ExitStatus cannot read a
    // half-written code. It comes last, which means that stty.txt is finished whenever the exit
    // code can be read.
    script += "echo \"$rc\" > " + in_dir("rc.tmp") + " && mv " + in_dir("rc.tmp") + " " + in_dir("rc") + "\n";
    // Long enough to read the pane; short, should the test die before it kills the server.
    script += "exec sleep 60\n";
    WriteFile(dir_ / "run.sh", script);

    const CommandResult started = TmuxCommand(
        {"new-session", "-d", "-s", "e2e", "-x", std::to_string(options_.width), "-y",
         std::to_string(options_.height), "sh " + in_dir("run.sh")});
    if (started.status != 0) {
        start_error_ = "tmux new-session failed: " + started.output;
        return;
    }
    // Set before the checks that follow, so the destructor also stops the server when one of them
    // fails.
    server_running_ = true;
    const CommandResult shown =
        TmuxCommand({"display-message", "-p", "-t", "e2e", "#{pane_pid} #{pane_width} #{pane_height} #{socket_path}"});
    int width = 0, height = 0, used = 0;
    long pid = 0;
    // %n stores the number of characters read so far and is not counted in the result, hence 3.
    // For "4242 80 25 /tmp/x" it is 11, the start of the socket path; taking the rest of the line
    // allows spaces in that path.
    if (std::sscanf(shown.output.c_str(), "%ld %d %d %n", &pid, &width, &height, &used) != 3) {
        start_error_ = "cannot read the pane: " + shown.output;
        return;
    }
    socket_path_ = shown.output.substr(static_cast<std::size_t>(used));
    while (!socket_path_.empty() && socket_path_.back() == '\n') socket_path_.pop_back();
    pane_pid_ = static_cast<pid_t>(pid);
    width_ = width;
    height_ = height;
    if (width != options_.width || height != options_.height) {
        // The error is kept rather than reported here; WaitFor returns it as its failure before it
        // looks at the screen.
        start_error_ = "the pane is " + std::to_string(width) + "x" + std::to_string(height);
    }
}

Pane::~Pane() {
    if (server_running_) TmuxCommand({"kill-server"});
    if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
    // A program that outlives its terminal (it should not) is not left behind.
    if (const auto text = ReadFile(dir_ / "pid"); text && !text->empty()) {
        // The scratch directory is a member and is removed after this body, so the pid file can
        // still be read. The program gets up to a second to end by itself.
        const pid_t pid = static_cast<pid_t>(std::atol(text->c_str()));
        for (int waited = 0; pid > 0 && waited < 1000 && !ProcessGone(pid); waited += 10) SleepMs(10);
        // The command name is checked because the pid may by now belong to another process.
        const auto info = pid > 0 ? ReadProcess(pid) : std::nullopt;
        if (info && !ProcessGone(pid) && info->command == "appgen") {
            ADD_FAILURE() << "the program (pid " << pid << ") was still running after its terminal went away; killed";
            ::kill(pid, SIGKILL);
        }
    }
}

CommandResult Pane::TmuxCommand(std::vector<std::string> args) const {
    // Uses this pane's own socket, reads no user configuration, and has tmux treat the output as
    // UTF-8.
    std::vector<std::string> argv = {"tmux", "-u", "-L", socket_, "-f", "/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv);
}

void Pane::Keys(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Sends the bytes as hexadecimal arguments, so tmux does not take any of them for key names:
    // "A" goes as 41. Long input is split into commands of 512 bytes, and their order holds
    // because each command is waited for.
    for (std::size_t at = 0; at < bytes.size(); at += 512) {
        std::vector<std::string> args = {"send-keys", "-t", "e2e", "-H"};
        for (std::size_t i = at; i < bytes.size() && i < at + 512; ++i) {
            const unsigned char b = static_cast<unsigned char>(bytes[i]);
            args.push_back(std::string{kHex[b >> 4], kHex[b & 15]});
        }
        const CommandResult r = TmuxCommand(args);
        EXPECT_EQ(r.status, 0) << "send-keys failed: " << r.output;
    }
}

// Asks for the colours and for trailing spaces, which would otherwise be trimmed and lose their
// background. The parser relies on the stored size, so size changes have to go through Resize.
ShownScreen Pane::Capture() {
    const CommandResult r = TmuxCommand({"capture-pane", "-p", "-e", "-N", "-t", "e2e"});
    return ShownScreen::Parse(r.output, width_, height_);
}

std::vector<std::string> Pane::CaptureLines() {
    const CommandResult r = TmuxCommand({"capture-pane", "-p", "-t", "e2e"});
    std::vector<std::string> lines;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

CursorState Pane::Cursor() {
    const CommandResult r = TmuxCommand({"display-message", "-p", "-t", "e2e", "#{cursor_x} #{cursor_y} #{cursor_flag}"});
    CursorState cursor;
    int x = -1, y = -1, flag = 0;
    if (std::sscanf(r.output.c_str(), "%d %d %d", &x, &y, &flag) == 3) {
        // tmux counts from 0, the tests from 1. If the answer cannot be read, the cursor keeps its
        // default values.
        cursor.column = x + 1;
        cursor.row = y + 1;
        cursor.visible = flag != 0;
    }
    return cursor;
}

// Returns as soon as tmux has the new size, which may be before the program has redrawn, so
// callers wait for the screen they expect.
void Pane::Resize(int width, int height) {
    const CommandResult r = TmuxCommand({"resize-window", "-t", "e2e", "-x", std::to_string(width), "-y",
                                         std::to_string(height)});
    EXPECT_EQ(r.status, 0) << "resize-window failed: " << r.output;
    width_ = width;
    height_ = height;
}

void Pane::KillPane() {
    const CommandResult r = TmuxCommand({"kill-pane", "-t", "e2e"});
    EXPECT_EQ(r.status, 0) << "kill-pane failed: " << r.output;
}

::testing::AssertionResult Pane::WaitFor(const std::string& what,
                                         const std::function<bool(const ShownScreen&)>& ok,
                                         ShownScreen* last, int timeout_ms) {
    if (!start_error_.empty()) return ::testing::AssertionFailure() << start_error_;
    const int limit = timeout_ms > 0 ? timeout_ms : TimeoutMs();
    const auto start = Clock::now();
    std::optional<Clock::time_point> exited_at;
    for (;;) {
        ShownScreen screen = Capture();
        const bool good = ok(screen);
        // The screen is handed over on failure too, so the caller can show what was there instead.
        if (last) *last = screen;
        if (good) return ::testing::AssertionSuccess();
        // Once the program has ended, what it left will not change much more.
        if (!exited_at && ExitStatus()) exited_at = Clock::now();
        // Gives up at the time limit, or 500 ms after the exit was first noticed, so a program
        // that ended early does not cost the full wait. The condition is tested before this, so at
        // least one screen is looked at.
        const bool gave_up = ElapsedMs(start) > limit || (exited_at && ElapsedMs(*exited_at) > 500);
        if (gave_up) {
            const auto status = ExitStatus();
            return ::testing::AssertionFailure()
                   << "waited " << ElapsedMs(start) << " ms for " << what
                   << (status ? " (the program exited with " + std::to_string(*status) + ")" : "")
                   << "\nscreen:\n" << screen.Dump();
        }
        SleepMs(15);
    }
}

::testing::AssertionResult Pane::WaitForText(int column, int row, std::string_view text,
                                             ShownScreen* last) {
    std::ostringstream what;
    what << "\"" << text << "\" at column " << column << " row " << row;
    // Text takes cells, so glyphs are counted: the title prompt "[■Press a Key To Continue■] " has
    // 28 cells but 32 bytes.
    const int length = static_cast<int>(SplitGlyphs(text).size());
    return WaitFor(what.str(), [&](const ShownScreen& s) { return s.Text(column, row, length) == text; }, last);
}

std::optional<pid_t> Pane::ProgramPid() {
    const auto start = Clock::now();
    for (;;) {
        // The line end shows that the whole number has been written; without it the file may hold
        // just some of the digits.
        if (const auto text = ReadFile(dir_ / "pid"); text && !text->empty() && text->back() == '\n') {
            return static_cast<pid_t>(std::atol(text->c_str()));
        }
        if (ElapsedMs(start) > TimeoutMs()) return std::nullopt;
        SleepMs(10);
    }
}

// No value means the script has not finished yet, since the file appears after the program has
// ended.
std::optional<int> Pane::ExitStatus() {
    const auto text = ReadFile(dir_ / "rc");
    if (!text || text->empty()) return std::nullopt;
    return std::atoi(text->c_str());
}

std::optional<int> Pane::WaitForExit(int timeout_ms) {
    const int limit = timeout_ms > 0 ? timeout_ms : TimeoutMs();
    const auto start = Clock::now();
    for (;;) {
        if (auto status = ExitStatus()) return status;
        if (ElapsedMs(start) > limit) return std::nullopt;
        SleepMs(15);
    }
}

std::optional<std::string> Pane::Stty() { return ReadFile(dir_ / "stty.txt"); }

// Checks everything the program must leave behind: its exit code, the row where later output
// starts, default colours, terminal modes, a visible cursor and no running process. The final
// screen is returned for further checks. As it returns a value, it uses EXPECT checks and an early
// return; ASSERT needs a void function.
ShownScreen Pane::ExpectExit(int status, int exit_row) {
    ShownScreen screen;
    const auto exited = WaitForExit();
    EXPECT_TRUE(exited.has_value()) << "the program did not end\nscreen:\n" << Capture().Dump();
    if (!exited) return screen;
    EXPECT_EQ(*exited, status);
    const std::string line = "EXIT=" + std::to_string(*exited);
    // The exit code file may be there before tmux has drawn the script's last output, so this
    // waits for the line on the screen as well.
    EXPECT_TRUE(WaitFor("\"" + line + "\"", [&](const ShownScreen& s) { return s.FindRow(line) != 0; }, &screen));
    const int row = screen.FindRow(line);
    EXPECT_EQ(row, exit_row) << "the output after the program is not on the row below its screen\n"
                             << screen.Dump();
    // One cell more than the line is compared, so that "EXIT=1" does not pass where something else
    // follows it directly.
    EXPECT_EQ(screen.Text(1, row, static_cast<int>(line.size()) + 1), line + " ")
        << "the output after the program does not start at column 1\n" << screen.Dump();
    EXPECT_EQ(screen.At(1, row).fg, Colour{}) << "colours not reset for the shell";
    EXPECT_EQ(screen.At(1, row).bg, Colour{}) << "colours not reset for the shell";

    const auto stty = Stty();
    EXPECT_TRUE(stty.has_value());
    if (stty) {
        std::istringstream words(*stty);
        bool echo = false, icanon = false, raw_left = false;
        for (std::string word; words >> word;) {
            // Whole words are compared, so "echoe" or "echok" does not count as "echo". The
            // semicolon after a setting is removed first.
            if (!word.empty() && word.back() == ';') word.pop_back();
            echo |= word == "echo";
            icanon |= word == "icanon";
            raw_left |= word == "-echo" || word == "-icanon";
        }
        EXPECT_TRUE(echo && icanon && !raw_left) << "terminal modes not restored:\n" << *stty;
    }
    EXPECT_TRUE(Cursor().visible) << "the cursor was left hidden";
    if (const auto pid = ProgramPid()) {
        EXPECT_TRUE(ProcessGone(*pid)) << "the program is still running";
    }
    return screen;
}

}  // namespace e2e
