// The program entry. Run bare, appgen starts straight into the title screen;
// --help and --version answer without touching the terminal.
#include <cstdio>
#include <cstring>

#include "console/console.h"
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

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[1], "--version") == 0) {
            std::printf("appgen %s\n", APPGEN_VERSION);
            return 0;
        }
        std::fprintf(stderr, "appgen: unknown argument '%s'; see 'appgen --help'\n", argv[1]);
        return 2;
    }
    return appgen::RunOnConsole(appgen::RunProgram);
}
