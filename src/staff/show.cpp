// appgen --show: an application file checked line by line, then drawn in its
// form through the same form run and field editor code that took the answers.
#include "staff/show.h"


#include <cerrno>
#include <cstring>

#include "console/console.h"
#include "console/offscreen.h"
#include "system/files.h"
#include "forms/forms.h"

namespace appgen::staff {
namespace {

// The largest application is under 1.5 KB; a file longer than this is judged
// by its first bytes, which already hold what is wrong with it.
constexpr std::size_t kReadLimit = 8192;

std::string Printable(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return out;
}

}  // namespace

std::span<const ApplicationKind> ApplicationKinds() { return model::Kinds(); }

std::string ApplicationProblem::Message() const {
    std::string text = Printable(file);
    if (line > 0) text += ": line " + std::to_string(line);
    return text + ": " + reason;
}

ParsedApplication ParseApplication(std::string_view bytes, std::string_view file_name) {
    model::ReadResult read = model::ReadApplication(bytes);
    if (auto* application = std::get_if<model::ApplicationFile>(&read)) return std::move(*application);
    const auto& problem = std::get<model::FileProblem>(read);
    return ApplicationProblem{std::string(file_name), problem.line, problem.reason};
}

ParsedApplication LoadApplication(const char* path) {
    // Any kind of file: `cat ZED.ART | appgen --show /dev/stdin` works.
    const WholeFile file = ReadWholeFile(path, kReadLimit, true);
    if (file.fault != WholeFileFault::kNone) return ApplicationProblem{path, 0, std::strerror(file.error)};
    return ParseApplication(file.bytes, path);
}

void DrawApplication(const Application& application) {
    SetTextBackground(kBlack);
    SetTextColor(kLightGrey);
    ClearScreen();
    DrawFilledForm(*application.kind, application.answers);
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
