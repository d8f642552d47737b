// The program entry. Run bare, appgen starts straight into the title screen;
// --help and --version answer without touching the terminal.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <variant>

#include "console/console.h"
#include "console/host_terminal.h"
#include "console/session.h"
#include "shell/options.h"
#include "shell/program.h"

#ifndef APPGEN_VERSION
#define APPGEN_VERSION "0.0.0"
#endif

namespace {

constexpr char kUsage[] =
    "Usage: appgen\n"
    "\n"
    "Fill in an application to join the Neon Xeno Sketches art group: pick the\n"
    "kind (artist, coder, carrier, BBS site) in the menu, answer the form, name\n"
    "the file, and upload the file to the group's board.\n"
    "\n"
    "Keys:\n"
    "  Up, Down     move in the menu (capital H and P do the same)\n"
    "  Enter        choose a menu item; end an answer\n"
    "  Backspace    take back the last character of an answer\n"
    "  any key      go on at \"Press a Key\" and \"Kick a Key\"\n"
    "  Ctrl-C       leave at once\n"
    "\n"
    "The answers go to NAME.ART, NAME.COD, NAME.CAR or NAME.DIS in the current\n"
    "directory: code page 437 text with CR LF line ends. A file of the same name\n"
    "is replaced.\n"
    "\n"
    "Needs a terminal of at least 80x24.\n"
    "\n"
    "Exit status: 0 after Quit; 255 after Ctrl-C, a terminating signal or the end\n"
    "of input; the run-time error code (3, 5, 101, 150, ...) when a file cannot\n"
    "be written.\n";

// Prints `text` on standard output; a failed write is an error (exit 1).
int Answer(const char* text) {
    std::fputs(text, stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = appgen::ParseOptions(argc, argv);
    if (const auto* error = std::get_if<appgen::OptionError>(&parsed)) {
        std::fprintf(stderr, "appgen: %s; see 'appgen --help'\n", error->message.c_str());
        return 2;
    }
    const auto& options = std::get<appgen::Options>(parsed);
    switch (options.action) {
        case appgen::Options::Action::kHelp: return Answer(kUsage);
        case appgen::Options::Action::kVersion: return Answer("appgen " APPGEN_VERSION "\n");
        default: break;
    }

    const char* term = std::getenv("TERM");
    appgen::TerminalTransport transport;
    appgen::SessionSettings settings;
    settings.colour_mode = appgen::ColourModeFor(term, std::getenv("COLORTERM"));
    settings.cursor_shapes = !(term && std::strncmp(term, "linux", 5) == 0);
    settings.keep_scrollback = transport.OutputIsTerminal();
    appgen::Session session(transport, settings);
    appgen::ProgramState program;
    const appgen::ProgramEnd end =
        appgen::RunOnConsole(session, [&] { appgen::RunProgram(program); });
    if (!end.report.empty()) {
        std::fputs(end.report.c_str(), stdout);
        std::fputs("\n", stdout);
        std::fflush(stdout);
    }
    if (end.signal != 0) appgen::EndBySignal(end.signal);
    return end.exit_code;
}
