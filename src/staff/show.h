// The group's side of an application file: reading one back, checking it is
// one this program writes, and showing it in its form the way it was typed.
#pragma once

#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/failure.h"
#include "core/render.h"
#include "core/types.h"
#include "model/application_file.h"
#include "model/kinds.h"

namespace appgen::staff {

// An application file read back: its kind and its answers by field.
using Application = model::ApplicationFile;

// Why a file is not an application as this program writes them.
struct ApplicationProblem {
    std::string file;  // as named by the caller
    // What is wrong: the line at fault ("line 3") and why, or, with no line,
    // why the file cannot be read.
    Failure failure;
    // "FILE: line N: REASON", fit for a terminal: the file's name as ShownText gives it.
    std::string Message() const;
};

using ParsedApplication = std::variant<Application, ApplicationProblem>;

// Reads the bytes of an application file (see model/application_file.h).
// `file_name` only names the file in a problem. `cut`: the file goes on past
// `bytes`, which are only its first bytes.
ParsedApplication ParseApplication(std::string_view bytes, std::string_view file_name, bool cut = false);
// The same with the kinds of another table (a form pack's).
ParsedApplication ParseApplication(std::string_view bytes, std::string_view file_name, bool cut,
                                   std::span<const model::Kind> kinds);

// No application is longer than this; of a longer file, this much is read.
inline constexpr std::size_t kApplicationReadLimit = 8192;

// Parses what was read of a file, up to kApplicationReadLimit bytes and one
// more (which tells the file is longer).
ParsedApplication ParseReadFile(std::string_view read, std::string_view file_name);
ParsedApplication ParseReadFile(std::string_view read, std::string_view file_name, std::span<const model::Kind> kinds);

// Reads and parses the file at `path`; a file that cannot be read is a
// problem of no line. Reads no more than any application can hold and a little more.
ParsedApplication LoadApplication(const char* path);
ParsedApplication LoadApplication(const char* path, std::span<const model::Kind> kinds);
// With `maildir`, `path` is MAILDIR/NAME: the application NAME of a Maildir
// (see staff/maildir.h).
ParsedApplication LoadApplication(const char* path, std::span<const model::Kind> kinds, bool maildir);

// Draws the kind's form on a cleared light grey screen and puts each answer in
// its field as the field editor showed it when it was typed, wrapped at column
// 80, but every code as its glyph: a bell or a line feed in an answer shows
// as ◘ or ◙ and is not acted on. The cursor is hidden.
void DrawApplication(const Application& application);

// Inside a program run: the filled form until a key is pressed.
void ShowApplication(const Application& application);

// The filled form as text, through `renderer` (see Renderer::RenderText),
// drawn on a console of its own.
std::string ApplicationText(const Application& application, Renderer& renderer);

struct ShowOptions {
    // What the text is written for: colours, and UTF-8 or code page 437 bytes.
    TerminalCaps caps = TerminalCaps::Xterm(ColourMode::kAnsi16);
    // Shows the application on the terminal and gives the exit code; unset
    // when standard output is not a terminal.
    std::function<int(const Application&)> on_terminal;
    // The kinds a file may be of: the built-in ones, or a form pack's.
    std::span<const model::Kind> kinds = model::Kinds();
    // The path is MAILDIR/NAME, an application of a Maildir.
    bool maildir = false;
};

// Writes `text` on `out`: 0, or 1 with one line on `err` saying why the
// output refused it (a full disk, a closed pipe).
int WriteOut(std::string_view text, std::FILE* out, std::FILE* err);

// appgen --show PATH. On a terminal: the filled form until a key, exit 0.
// Otherwise the filled form once as text on `out`, exit 0 (1 when `out`
// refuses it). A file that is not an application: one line on `err` naming the
// file, the line and what is wrong, nothing drawn, exit 2.
int RunShow(const char* path, const ShowOptions& options, std::FILE* out = stdout,
            std::FILE* err = stderr);

// The application as lines of plain text, for any terminal, a screen reader
// or a script: "KIND application NAME", an empty line, then one line
// "Field: answer" per field, exactly as the mail's text part lists them; no
// escape sequence. UTF-8, LF line ends.
std::string ApplicationLines(const Application& application, std::string_view name);

// appgen --show FILE --plain: `first_line` (when not empty) and ApplicationLines
// on `out`, exit 0 (1 when `out` refuses it); a file that is no application:
// one line on `err`, exit 2.
// The file is read by `kinds`: the built-in ones, or a form pack's.
int RunShowLines(const char* path, std::string_view first_line, std::FILE* out = stdout, std::FILE* err = stderr,
                 bool maildir = false, std::span<const model::Kind> kinds = model::Kinds());

}  // namespace appgen::staff
