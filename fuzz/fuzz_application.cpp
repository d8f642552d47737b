// Fuzzes the application file parser with any file a staff may be given.
//
// Input: one byte of flags (bit 0: parse the input as the first bytes of a
// longer file), then the file's bytes. Checked:
//  - a problem is one line for a terminal, naming a line of the file that can
//    be wrong (the first to the one after the last answer);
//  - an application has one answer per field of its kind's form, each of 1 to
//    limit - 1 codes without Backspace or CR, and written back the way the
//    form run writes it gives exactly the bytes read;
//  - nothing that was cut is an application, and nothing longer than what is
//    read of a file;
//  - an application draws in its form as text with colour changes only.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "core/render.h"
#include "core/shown_text.h"
#include "staff/show.h"

namespace {

using appgen::staff::Application;
using appgen::staff::ApplicationProblem;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_application: %s\n", what);
    std::abort();
}

void CheckProblem(const ApplicationProblem& problem, std::size_t most_lines) {
    const std::string message = problem.Message();
    if (message.find('\n') != std::string::npos) Fail("a message of more than one line");
    if (appgen::ShownText(message) != message) Fail("a message with what a terminal may act on");
    const std::string& at = problem.failure.what;
    std::size_t line = 0;
    if (at.size() > 5 && at.starts_with("line ") && at.find_first_not_of("0123456789", 5) == std::string::npos) {
        line = std::stoul(at.substr(5));
    }
    if (line < 1 || line > most_lines) Fail("a problem at no line of an application");
}

void CheckApplication(const Application& application, std::string_view bytes) {
    if (!application.kind) Fail("an application of no kind");
    const appgen::model::Kind& form = *application.kind;
    if (application.answers.size() != form.fields.size()) Fail("not one answer per field");
    std::string written = std::string(form.title) + "\r\n" + std::string(80, '-') + "\r\n";
    for (std::size_t i = 0; i < application.answers.size(); ++i) {
        const std::string_view answer = application.answers[i].View();
        if (answer.empty() || answer.size() > form.fields[i].limit - 1u) Fail("an answer no field takes");
        if (answer.find('\b') != std::string_view::npos || answer.find('\r') != std::string_view::npos) {
            Fail("an answer with Backspace or CR");
        }
        written += "\xC0\xC4\xC4\xFE" + std::string(answer) + "\r\n";
    }
    if (written != bytes) Fail("written back, the application is another file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool cut = (data[0] & 1) != 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    std::size_t most_lines = 2;
    for (const auto& kind : appgen::model::Kinds()) {
        most_lines = std::max(most_lines, kind.fields.size() + 3);
    }

    const auto parsed = appgen::staff::ParseApplication(bytes, "FUZZ.ART", cut);
    if (const auto* problem = std::get_if<ApplicationProblem>(&parsed)) {
        CheckProblem(*problem, most_lines);
    } else {
        if (cut) Fail("the first bytes of a longer file taken for an application");
        const Application& application = std::get<Application>(parsed);
        CheckApplication(application, bytes);
        appgen::Renderer renderer(appgen::TerminalCaps::Xterm(appgen::ColourMode::kAnsi16), appgen::kScreenColumns,
                                  appgen::kScreenRows);
        const std::string text = appgen::staff::ApplicationText(application, renderer);
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto b = static_cast<unsigned char>(text[i]);
            if (b == 0x1B) {
                if (i + 1 >= text.size() || text[i + 1] != '[') Fail("an escape that is no colour change");
                std::size_t end = i + 2;
                while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == ';')) ++end;
                if (end >= text.size() || text[end] != 'm') Fail("an escape that is no colour change");
                i = end;
            } else if ((b < 0x20 && b != '\n') || b == 0x7F) {
                Fail("a control code in the text");
            }
        }
    }

    const auto read = appgen::staff::ParseReadFile(bytes, "FUZZ.ART");
    if (bytes.size() > appgen::staff::kApplicationReadLimit && std::holds_alternative<Application>(read)) {
        Fail("a file longer than any application taken for one");
    }
    if (const auto* problem = std::get_if<ApplicationProblem>(&read)) CheckProblem(*problem, most_lines);
    return 0;
}
