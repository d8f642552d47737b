// Writes what the renderer sends a BBS client (code page 437, the ANSI-BBS
// profile, an 80x25 terminal) to show one screen: the first frame of a session
// whose screen is the given screen text (a tests/golden/*.screen file or an
// art source), then the exit sequence. For pictures of what a caller sees
// (tools/bbs_screenshots.sh).
//
//   appgen_bbsframe SCREEN-FILE > FRAME.ans
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "artfile.h"
#include "console/render.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: appgen_bbsframe SCREEN-FILE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) {
        std::fprintf(stderr, "appgen_bbsframe: cannot read %s\n", argv[1]);
        return 1;
    }
    std::string source = text.str();
    // A golden screen ends with its cursor line, which an art source has not.
    appgen::console::CursorState cursor{1, 25, false};
    const std::size_t at = source.find("@cursor");
    if (at != std::string::npos) {
        int column = 1, row = 25;
        char shown[8] = "";
        if (std::sscanf(source.c_str() + at, "@cursor %d %d %7s", &column, &row, shown) == 3) {
            cursor = {column, row, std::string(shown) == "shown"};
        }
        source.resize(at);
    }
    appgen::art::Picture picture;
    std::string error;
    if (!appgen::art::Parse(source, picture, error)) {
        std::fprintf(stderr, "appgen_bbsframe: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    appgen::Renderer renderer(appgen::BbsCaps(), 80, 25);
    std::string out;
    renderer.Render(picture.cells, cursor, 0, out);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
