// appgen --show: an application file checked line by line, then drawn in its
// form through the same form run and field editor code that took the answers.
#include "staff/show.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console/console.h"
#include "console/offscreen.h"
#include "console/textfile.h"
#include "core/shown_text.h"

namespace appgen::staff {
namespace {

constexpr ApplicationKind kKinds[] = {
    {"artist", &kArtistForm},
    {"coder", &kCoderForm},
    {"carrier", &kCarrierForm},
    {"BBS site", &kBbsSiteForm},
};

constexpr std::string_view kAnswerPrefix = "\xC0\xC4\xC4\xFE";  // └──■
constexpr std::string_view kLineEnd = "\r\n";

const ApplicationKind* KindOfTitle(std::string_view title) {
    for (const ApplicationKind& kind : kKinds) {
        if (kind.form->title == title) return &kind;
    }
    return nullptr;
}

// Walks the file line by line; each line must end with CR LF.
class Lines {
public:
    explicit Lines(std::string_view bytes) : bytes_(bytes) {}
    // The next line without its CR LF; false at the end or when the rest has no CR LF.
    bool Next(std::string_view& line) {
        const std::size_t end = bytes_.find(kLineEnd, at_);
        if (end == std::string_view::npos) return false;
        line = bytes_.substr(at_, end - at_);
        at_ = end + kLineEnd.size();
        ++number_;
        return true;
    }
    std::string_view Rest() const { return bytes_.substr(at_); }
    int Number() const { return number_; }  // of the last line read

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
    int number_ = 0;
};

// What is wrong with a first or second line that has no CR LF after it.
std::string UnendedLine(std::string_view rest, std::string_view expected) {
    const std::size_t lf = rest.find('\n');
    if (lf != std::string_view::npos && rest.substr(0, lf) == expected) {
        return "the line ends in LF alone, not CR LF";
    }
    if (rest == expected) return "the line has no CR LF at its end";
    return {};
}

std::string CountText(std::size_t n, std::string_view one) {
    std::string text = std::to_string(n) + " " + std::string(one);
    if (n != 1) text += 's';
    return text;
}

}  // namespace

std::span<const ApplicationKind> ApplicationKinds() { return kKinds; }

std::string ApplicationProblem::Message() const {
    std::string text = ShownText(file);
    if (line > 0) text += ": line " + std::to_string(line);
    return text + ": " + reason;
}

ParsedApplication ParseApplication(std::string_view bytes, std::string_view file_name, bool cut) {
    auto problem = [&](int line, std::string reason) {
        return ApplicationProblem{std::string(file_name), line, std::move(reason)};
    };
    if (bytes.empty()) return problem(1, "the file is empty; not an application");

    Lines lines(bytes);
    std::string_view line;
    if (!lines.Next(line)) {
        for (const ApplicationKind& kind : kKinds) {
            std::string why = UnendedLine(lines.Rest(), kind.form->title);
            if (!why.empty()) return problem(1, why);
        }
        return problem(1, "not an application: the first line is no kind's title");
    }
    const ApplicationKind* kind = KindOfTitle(line);
    if (!kind) return problem(1, "not an application: the first line is no kind's title");

    const std::string rule(80, '-');
    if (!lines.Next(line)) {
        if (lines.Rest().empty()) return problem(2, "the file ends after the title line");
        std::string why = UnendedLine(lines.Rest(), rule);
        return problem(2, why.empty() ? "the line is not the rule of 80 hyphens" : why);
    }
    if (line != rule) return problem(2, "the line is not the rule of 80 hyphens");

    Application application{kind, {}};
    const std::size_t fields = kind->form->fields.size();
    const std::string form_name = "the " + std::string(kind->name) + " form";
    for (std::size_t i = 0; i < fields; ++i) {
        const int number = static_cast<int>(i) + 3;
        if (lines.Rest().empty()) {
            return problem(number, "the file ends after " + CountText(i, "answer") + "; " +
                                       form_name + " has " + std::to_string(fields));
        }
        const std::size_t most = kind->form->fields[i].limit - 1u;
        if (!lines.Next(line)) {
            const std::string_view rest = lines.Rest();
            if (!cut) return problem(number, "the line has no CR LF at its end");
            if (rest.substr(0, kAnswerPrefix.size()) != kAnswerPrefix) {
                return problem(number, "the line does not start with \u2514\u2500\u2500\u25a0 (C0 C4 C4 FE)");
            }
            // The line runs on past what was read: longer than any answer.
            return problem(number, "the answer has more than " + std::to_string(rest.size() - kAnswerPrefix.size()) +
                                       " characters; field " + std::to_string(i + 1) + " of " + form_name +
                                       " takes at most " + std::to_string(most));
        }
        if (line.substr(0, kAnswerPrefix.size()) != kAnswerPrefix) {
            return problem(number, "the line does not start with \u2514\u2500\u2500\u25a0 (C0 C4 C4 FE)");
        }
        const std::string_view answer = line.substr(kAnswerPrefix.size());
        if (answer.empty()) return problem(number, "the answer is empty");
        if (answer.size() > most) {
            return problem(number, "the answer has " + std::to_string(answer.size()) + " characters; field " +
                                       std::to_string(i + 1) + " of " + form_name + " takes at most " +
                                       std::to_string(most));
        }
        for (char c : answer) {
            if (c == 8 || c == 13) {
                return problem(number, std::string("the answer holds code ") + (c == 8 ? "8 (Backspace)" : "13 (CR)") +
                                           ", which no field takes");
            }
        }
        application.answers.emplace_back(answer);
    }
    if (!lines.Rest().empty() || cut) {
        return problem(static_cast<int>(fields) + 3,
                       "more after the last answer: " + form_name + " has " + std::to_string(fields) + " answers");
    }
    return application;
}

ParsedApplication ParseReadFile(std::string_view read, std::string_view file_name) {
    const bool cut = read.size() > kApplicationReadLimit;
    return ParseApplication(read.substr(0, kApplicationReadLimit), file_name, cut);
}

ParsedApplication LoadApplication(const char* path) {
    // Any kind of file, as before: `cat ZED.ART | appgen --show /dev/stdin` works.
    const WholeFile file = ReadWholeFile(path, kApplicationReadLimit, true);
    if (file.fault != WholeFileFault::kNone) return ApplicationProblem{path, 0, std::strerror(file.error)};
    return ParseReadFile(file.bytes, path);
}

namespace {

// One code of an answer as its glyph, where the console would act on 7, 8, 10
// and 13: the cell is written and the cursor moves on as for any character.
void WriteGlyph(std::uint8_t code) {
    if (code != 7 && code != 8 && code != 10 && code != 13) {
        WriteText(code);
        return;
    }
    const int column = CursorColumn();
    const int row = CursorRow();
    WriteText(static_cast<std::uint8_t>(' '));
    // The last cell of the screen scrolls it up a row as it is written.
    const int drawn_row = column == kScreenColumns && row == kScreenRows ? row - 1 : row;
    Screen()[static_cast<std::size_t>((drawn_row - 1) * kScreenColumns + column - 1)] =
        Cell{code, CurrentAttribute()};
}

}  // namespace

void DrawApplication(const Application& application) {
    SetTextBackground(kBlack);
    SetTextColor(kLightGrey);
    ClearScreen();
    VisitFields(*application.kind->form, [&](std::size_t i) {
        for (std::size_t k = 0; k < application.answers[i].Length(); ++k) WriteGlyph(application.answers[i][k]);
    });
    HideCursor();
}

void ShowApplication(const Application& application) {
    DrawApplication(application);
    ReadKeyCode();
}

std::string ApplicationText(const Application& application, Renderer& renderer) {
    const ScreenBuffer screen = DrawOffscreen([&] { DrawApplication(application); });
    std::string text;
    renderer.RenderText(screen, text);
    return text;
}

int RunShow(const char* path, const ShowOptions& options, std::FILE* out, std::FILE* err) {
    const ParsedApplication parsed = LoadApplication(path);
    if (const auto* problem = std::get_if<ApplicationProblem>(&parsed)) {
        std::fprintf(err, "appgen: %s\n", problem->Message().c_str());
        return 2;
    }
    const Application& application = std::get<Application>(parsed);
    if (options.on_terminal) return options.on_terminal(application);
    Renderer renderer(options.caps, kScreenColumns, kScreenRows);
    const std::string text = ApplicationText(application, renderer);
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    return written && std::fflush(out) == 0 ? 0 : 1;
}

}  // namespace appgen::staff
