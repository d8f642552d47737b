// What the end-to-end tests share: running commands, a tmux pane that runs
// appgen in a scratch directory, the screen read back from tmux (glyphs and
// colours), the expected screens from the art sources, and the application
// files the forms must write.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// How long a wait for the screen or the program gives up after (a few
// seconds; APPGEN_E2E_TIMEOUT_MS overrides it on slow machines).
int TimeoutMs();

std::string AppgenPath();
std::filesystem::path SourceDir();

// ---------------------------------------------------------------- processes

struct CommandResult {
    int status = -1;      // the exit status, or -1 when it did not exit normally
    std::string output;   // stdout and stderr together
};
// Runs argv[0] (found on PATH) with stdin from /dev/null.
CommandResult RunCommand(const std::vector<std::string>& argv);

bool TmuxAvailable();

// `text` as one single-quoted shell word.
std::string ShellQuote(std::string_view text);

// A process as /proc shows it, if it exists.
struct ProcessInfo {
    char state = '?';
    pid_t parent = 0;
    pid_t session = 0;
    std::string command;
};
std::optional<ProcessInfo> ReadProcess(pid_t pid);
// Gone: no such process, or only its exit status is left (a zombie).
bool ProcessGone(pid_t pid);
// Live (non-zombie) processes of a session.
std::vector<pid_t> LiveProcessesOfSession(pid_t session);

void SleepMs(int ms);

// ---------------------------------------------------------------- files

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / std::string(name); }

private:
    std::filesystem::path path_;
};

std::optional<std::string> ReadFile(const std::filesystem::path& file);
void WriteFile(const std::filesystem::path& file, std::string_view bytes);

// ---------------------------------------------------------------- colours and screens

// A colour as the terminal holds it.
struct Colour {
    enum Kind : std::uint8_t { kDefault, kAnsi, kIndexed, kRgb };
    Kind kind = kDefault;
    std::uint32_t value = 0;  // the SGR number (30-37, 90-97, 40-47, 100-107), the index or 0xRRGGBB
    friend bool operator==(const Colour&, const Colour&) = default;
    std::string Describe() const;
    friend void PrintTo(const Colour& colour, std::ostream* out) { *out << colour.Describe(); }
};

// What the program sends for a PC colour (0-15) in each of its colour modes.
enum class Palette { kAnsi16, kIndexed256, kTrueColour };
Palette PaletteFor(std::string_view term, bool truecolor);
Colour Foreground(Palette palette, int pc_colour);
Colour Background(Palette palette, int pc_colour);
const char* PaletteName(Palette palette);

struct ShownCell {
    std::string glyph = " ";  // one character, UTF-8
    Colour fg, bg;
    bool blink = false;
    // tmux reports a line only up to its last used cell: cells cleared past it
    // (in any background) are not in the capture, and count as blanks whose
    // background is unknown.
    bool reported = false;
};

// The pane as tmux captured it (capture-pane -p -e -N).
class ShownScreen {
public:
    ShownScreen() = default;
    ShownScreen(int width, int height);
    static ShownScreen Parse(std::string_view captured, int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    // Columns and rows count from 1.
    const ShownCell& At(int column, int row) const;
    std::string Text(int column, int row, int length) const;
    std::string Row(int row) const;  // the whole row, trailing blanks removed
    // The first row holding `text`, or 0.
    int FindRow(std::string_view text) const;
    std::size_t Count(std::string_view text) const;  // occurrences within rows
    std::string Dump() const;  // the text, numbered, for failure messages

private:
    int width_ = 0, height_ = 0;
    std::vector<ShownCell> cells_;
};

// A screen as the program's buffer should hold it: glyphs (UTF-8) and PC attributes.
struct ExpectedCell {
    std::string glyph = " ";
    std::uint8_t attribute = 0x07;
};
class ExpectedScreen {
public:
    ExpectedScreen();  // a cleared screen: blanks, light grey on black
    ExpectedCell& At(int column, int row);
    const ExpectedCell& At(int column, int row) const;
    // Writes UTF-8 text from (column, row) on in one attribute.
    void Put(int column, int row, std::string_view text, std::uint8_t attribute);
    std::string Row(int row) const;

private:
    std::vector<ExpectedCell> cells_;
};

// Draws src/screens/art/<name>.art over `screen` (only the cells the picture writes).
void DrawArt(std::string_view name, ExpectedScreen& screen);
ExpectedScreen ArtScreen(std::string_view name);  // the picture over a cleared screen

// Compares the first `rows` rows (80 columns): every glyph, the background of
// every blank that tmux reports and of every other cell, and the foreground
// and blink of every non-blank cell.
::testing::AssertionResult ScreenMatches(const ShownScreen& shown, const ExpectedScreen& want,
                                         Palette palette, int rows = 25);
// Cells right of column 80 and below row 25 must be blank in the terminal's own colours.
::testing::AssertionResult NothingOutside80x25(const ShownScreen& shown);

// ---------------------------------------------------------------- keys

inline constexpr std::string_view kUp = "\x1b[A";
inline constexpr std::string_view kDown = "\x1b[B";
inline constexpr std::string_view kUpSs3 = "\x1bOA";
inline constexpr std::string_view kDownSs3 = "\x1bOB";
inline constexpr std::string_view kEnter = "\r";
inline constexpr std::string_view kCtrlC = "\x03";

// ---------------------------------------------------------------- the forms

struct FormKind {
    const char* name;
    int item;              // menu item
    int fields;
    const char* title;     // line 1 of the file
    const char* extension;
    const char* art;       // the picture of the form
    int first_column, first_row;  // where the first answer goes
};
extern const FormKind kForms[4];

// Short distinct answers, one per field: `tag` then a letter or digit.
std::vector<std::string> ShortAnswers(char tag, int count);
// Each answer and Enter.
std::string TypedAnswers(const std::vector<std::string>& answers, std::size_t from = 0,
                         std::size_t to = SIZE_MAX);
// Down (item - 1) times from item 1, then Enter.
std::string MenuKeys(int item);
// The exact bytes of an application file.
std::string ExpectedFile(const FormKind& form, const std::vector<std::string>& answers);

// The labels of the five menu items, lit and as the picture has them.
extern const char* const kLitLabels[5];

// ---------------------------------------------------------------- the pane

struct PaneOptions {
    int width = 80, height = 25;
    std::string term = "tmux-256color";
    bool truecolor = false;
    // Non-empty: these key bytes are piped into the program's stdin instead of the pane's tty.
    std::string piped_keys;
    // Non-empty: the program runs under `ulimit -f <value>`.
    std::string file_size_limit;
};

struct CursorState {
    int column = 0, row = 0;  // from 1
    bool visible = false;
};

// One tmux server on its own socket, with one pane that runs appgen in a
// scratch directory under a small shell script. When the program ends, the
// script saves `stty -a` and the exit status and prints "EXIT=<status>" where
// the program left the cursor. The server is killed on destruction.
class Pane {
public:
    explicit Pane(PaneOptions options = {});
    ~Pane();
    Pane(const Pane&) = delete;
    Pane& operator=(const Pane&) = delete;

    // Empty when the pane runs; otherwise what went wrong.
    const std::string& start_error() const { return start_error_; }
    const ScratchDir& dir() const { return dir_; }
    const PaneOptions& options() const { return options_; }
    Palette palette() const { return PaletteFor(options_.term, options_.truecolor); }

    void Keys(std::string_view bytes);  // send-keys -H
    ShownScreen Capture();
    // The pane's text alone (capture-pane -p), one string per row.
    std::vector<std::string> CaptureLines();
    CursorState Cursor();
    void Resize(int width, int height);
    void KillPane();
    pid_t PanePid() const { return pane_pid_; }

    // Polls the pane until `ok` holds for it; fails after the timeout with the
    // last screen in the message. `*last` receives the last capture.
    ::testing::AssertionResult WaitFor(const std::string& what,
                                       const std::function<bool(const ShownScreen&)>& ok,
                                       ShownScreen* last = nullptr, int timeout_ms = 0);
    ::testing::AssertionResult WaitForText(int column, int row, std::string_view text,
                                           ShownScreen* last = nullptr);

    // The program's pid (written by the script before it runs the program).
    std::optional<pid_t> ProgramPid();
    // The program's exit status, once the script has seen it end.
    std::optional<int> ExitStatus();
    std::optional<int> WaitForExit(int timeout_ms = 0);
    std::optional<std::string> Stty();

    // Waits for the exit and checks that the terminal was given back: exit
    // status `status`, "EXIT=<status>" at column 1 of row `exit_row` in the
    // terminal's own colours, echo and canonical mode on, the cursor shown.
    // Returns the final screen.
    ShownScreen ExpectExit(int status, int exit_row);

private:
    std::string Tmux() const;
    CommandResult TmuxCommand(std::vector<std::string> args) const;

    PaneOptions options_;
    ScratchDir dir_;
    std::string socket_;
    std::string socket_path_;
    std::string start_error_;
    pid_t pane_pid_ = 0;
    int width_ = 0, height_ = 0;  // the pane's size, as last set
    bool server_running_ = false;
};

// The title as it should stand while its prompt waits, with the spinner frame
// the capture shows (when it is one of the four) at column 29 of row 1.
ExpectedScreen ExpectedTitle(const ShownScreen& shown);
inline constexpr std::string_view kSpinnerFrames[4] = {"─", "\\", "│", "/"};
// The menu with item 1 lit.
ExpectedScreen ExpectedMenu();

// Waits for the title, presses a key and waits for the menu with item 1 lit.
::testing::AssertionResult TitleToMenu(Pane& pane);
// The menu with `item` lit, every other item as the picture has it.
bool MenuLit(const ShownScreen& screen, int item, Palette palette);

}  // namespace e2e

// Every tmux test starts with this: a skip (never a pass) when tmux is missing.
#define E2E_REQUIRE_TMUX()                                                          \
    do {                                                                           \
        if (!::e2e::TmuxAvailable()) GTEST_SKIP() << "tmux is not installed: the " \
                                                     "terminal tests cannot run";  \
    } while (0)
