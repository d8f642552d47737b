// appgen --show: an application file checked line by line, then drawn in its
// form through the same form run and field editor code that took the answers.
#include "staff/show.h"

#include "staff/maildir.h"


#include "console/console.h"
#include "console/offscreen.h"
#include "core/shown_text.h"
#include "delivery/mail_message.h"
#include "screens/images.h"
#include "system/files.h"
#include "system/process.h"

namespace appgen::staff {


std::string ApplicationProblem::Message() const { return ShownText(file) + ": " + failure.Message(); }

// The overloads without a kinds table pass on model::Kinds(), so a change to the parsing belongs
// in the overloads that take one.
ParsedApplication ParseApplication(std::string_view bytes, std::string_view file_name, bool cut) {
    return ParseApplication(bytes, file_name, cut, model::Kinds());
}

ParsedApplication ParseApplication(std::string_view bytes, std::string_view file_name, bool cut,
                                   std::span<const model::Kind> kinds) {
    // The reader knows bytes and kinds but not the file, so the name is joined to the failure
    // here; on success file_name goes unused and the parsed value is moved out rather than copied.
    Result<model::ApplicationFile> read = model::ReadApplication(bytes, kinds, cut);
    if (read) return std::move(read).value();
    return ApplicationProblem{std::string(file_name), read.failure()};
}

ParsedApplication ParseReadFile(std::string_view read, std::string_view file_name) {
    return ParseReadFile(read, file_name, model::Kinds());
}

ParsedApplication ParseReadFile(std::string_view read, std::string_view file_name, std::span<const model::Kind> kinds) {
    // The byte past the limit serves as a flag and is not parsed: 8193 bytes read give cut = true
    // and a parse of the first 8192, while exactly 8192 bytes count as a whole file.
    const bool cut = read.size() > kApplicationReadLimit;
    return ParseApplication(read.substr(0, kApplicationReadLimit), file_name, cut, kinds);
}

ParsedApplication LoadApplication(const char* path) { return LoadApplication(path, model::Kinds()); }

ParsedApplication LoadApplication(const char* path, std::span<const model::Kind> kinds, bool maildir) {
    // Without the flag the path is an ordinary file and goes to the two-argument overload; the
    // split below is for a Maildir alone.
    if (!maildir) return LoadApplication(path, kinds);
    const std::string_view whole(path);
    // The last slash parts directory from name: "box/new1" gives "box" and "new1", and a bare
    // "new1" is looked up in ".".
    const std::size_t slash = whole.rfind('/');
    const std::string dir = slash == std::string_view::npos ? "." : std::string(whole.substr(0, slash));
    const std::string name(slash == std::string_view::npos ? whole : whole.substr(slash + 1));
    const Result<FileContents> file = ReadMaildirApplication(dir, name);
    if (!file) return ApplicationProblem{path, file.failure()};
    // Problems carry the path as the caller gave it, not the split name, so the message matches
    // what was typed.
    return ParseReadFile(file->bytes, path);
}

ParsedApplication LoadApplication(const char* path, std::span<const model::Kind> kinds) {
    // Any kind of file: `cat ZED.ART | appgen --show /dev/stdin` works.
    const Result<FileContents> file = ReadWholeFile(path, kApplicationReadLimit, true);
    if (!file) return ApplicationProblem{path, file.failure()};
    // Same rule as in ParseReadFile: a size above the limit means the file goes on, and the
    // surplus is kept out of the parse.
    const bool cut = file->bytes.size() > kApplicationReadLimit;
    return ParseApplication(std::string_view(file->bytes).substr(0, kApplicationReadLimit), path, cut, kinds);
}

namespace {

// One code of an answer as its glyph, where the console would act on 7, 8, 10
// and 13: the cell is written and the cursor moves on as for any character.
void WriteGlyph(std::uint8_t code) {
    if (code != 7 && code != 8 && code != 10 && code != 13) {
        WriteText(code);
        return;
    }
    // The position has to be taken before the space is written, because writing it moves the
    // cursor.
    const int column = CursorColumn();
    const int row = CursorRow();
    // The space goes through the normal write to get its wrapping, scrolling and cursor movement;
    // its cell is then overwritten with the real glyph.
    WriteText(static_cast<std::uint8_t>(' '));
    // The last cell of the screen scrolls it up a row as it is written.
    const int drawn_row = column == kScreenColumns && row == kScreenRows ? row - 1 : row;
    // Columns and rows count from 1, the buffer from 0: column 5 of row 2 is cell 1 * 80 + 4 = 84.
    // After a write at column 80 of row 25 the cell has moved up to row 24, which is index 23 * 80
    // + 79 = 1919.
    Screen()[static_cast<std::size_t>((drawn_row - 1) * kScreenColumns + column - 1)] =
        Cell{code, CurrentAttribute()};
}

}  // namespace

void DrawApplication(const Application& application) {
    // Colours are set before the clear, so what an earlier screen left behind does not carry over
    // into the form.
    SetTextBackground(kBlack);
    SetTextColor(kLightGrey);
    ClearScreen();
    // The callback gets a field's index and writes the answer of the same index from wherever the
    // cursor then stands; no position is set here, so the answers depend on the visit leaving the
    // cursor at the field.
    VisitFields(*application.kind, [&](std::size_t i) {
        for (std::size_t k = 0; k < application.answers[i].Length(); ++k) WriteGlyph(application.answers[i][k]);
    });
    HideCursor();
}

void ShowApplication(const Application& application) {
    DrawApplication(application);
    // The key's code is dropped, as the call serves just to hold the form on the screen.
    ReadKeyCode();
}

std::string ApplicationText(const Application& application, Renderer& renderer) {
    bool bright_backgrounds = false;
    // DrawOffscreen fills in bright_backgrounds along with the screen, and the renderer must be
    // told of it before RenderText, or it would render with whatever setting it had.
    const ScreenBuffer screen = DrawOffscreen([&] { DrawApplication(application); }, bright_backgrounds);
    renderer.SetBrightBackgrounds(bright_backgrounds);
    std::string text;
    renderer.RenderText(screen, text);
    return text;
}

std::string ApplicationLines(const Application& application, std::string_view name) {
    return std::string(application.kind->display_name) + " application " + ShownText(name) + "\n\n" +
           mail::AnswerLines(model::NamedAnswers(application));
}

int RunShowLines(const char* path, std::string_view first_line, std::FILE* out, std::FILE* err, bool maildir,
                 std::span<const model::Kind> kinds) {
    const ParsedApplication parsed = LoadApplication(path, kinds, maildir);
    // A problem ends the run before anything goes to `out`, so a script that gets exit code 2
    // finds no partial text there.
    if (const auto* problem = std::get_if<ApplicationProblem>(&parsed)) {
        std::fprintf(err, "appgen: %s\n", problem->Message().c_str());
        return 2;
    }
    const std::string_view whole(path);
    // The heading shows the last part of the path: "box/new1" becomes "new1", and a path without a
    // slash is taken from position 0, whole.
    const std::string_view name = whole.substr(whole.rfind('/') == std::string_view::npos ? 0 : whole.rfind('/') + 1);
    std::string text = first_line.empty() ? std::string() : std::string(first_line) + "\n";
    text += ApplicationLines(std::get<Application>(parsed), name);
    return WriteOut(text, out, err);
}

int WriteOut(std::string_view text, std::FILE* out, std::FILE* err) {
    // An empty result means success. Exit code 1 is kept for output that failed, apart from the 2
    // that the callers return for a bad file.
    const auto failure = WriteOutput(out, text);
    if (!failure) return 0;
    std::fprintf(err, "appgen: cannot write %s: %s\n", failure->what.c_str(), failure->why.c_str());
    return 1;
}

int RunShow(const char* path, const ShowOptions& options, std::FILE* out, std::FILE* err) {
    const ParsedApplication parsed = LoadApplication(path, options.kinds, options.maildir);
    if (const auto* problem = std::get_if<ApplicationProblem>(&parsed)) {
        std::fprintf(err, "appgen: %s\n", problem->Message().c_str());
        return 2;
    }
    const Application& application = std::get<Application>(parsed);
    // The terminal callback decides the exit code itself; the renderer below is built just for
    // text output.
    if (options.on_terminal) return options.on_terminal(application);
    Renderer renderer(options.caps, kScreenColumns, kScreenRows);
    const std::string text = ApplicationText(application, renderer);
    return WriteOut(text, out, err);
}

}  // namespace appgen::staff
