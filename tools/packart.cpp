// Build-time image packer: reads art sources and writes a C++ file holding
// each picture in the packed screen format.
//
//   packart OUTPUT.cpp SYMBOL=ART_FILE ...
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "artfile.h"

namespace {

using appgen::Cell;
using appgen::kScreenColumns;
using appgen::kScreenRows;
using appgen::art::Picture;

// Packs a picture: colour codes only where the attribute changes, runs for
// repeated cells, a row code only where the next row does not follow on.
std::vector<std::uint8_t> Pack(const Picture& picture) {
    std::vector<std::uint8_t> out;
    int attribute = 0;
    int row_start = 0;
    int position = 0;
    for (int r = 0; r < kScreenRows; ++r) {
        const int length = picture.row_length[static_cast<std::size_t>(r)];
        if (length == 0) continue;
        while (position != r * kScreenColumns) {
            out.push_back(24);
            row_start += kScreenColumns;
            position = row_start;
        }
        int c = 0;
        while (c < length) {
            const Cell cell = picture.cells[static_cast<std::size_t>(r * kScreenColumns + c)];
            if ((cell.attribute & 0x0F) != (attribute & 0x0F)) out.push_back(cell.attribute & 0x0F);
            if ((cell.attribute & 0x70) != (attribute & 0x70)) {
                out.push_back(static_cast<std::uint8_t>(16 + ((cell.attribute >> 4) & 7)));
            }
            if ((cell.attribute & 0x80) != (attribute & 0x80)) out.push_back(27);
            attribute = cell.attribute;
            int run = 1;
            while (c + run < length && run < 256 &&
                   picture.cells[static_cast<std::size_t>(r * kScreenColumns + c + run)] == cell) {
                ++run;
            }
            if (cell.character == ' ' && run >= 2) {
                out.push_back(25);
                out.push_back(static_cast<std::uint8_t>(run - 1));
            } else if (cell.character < 32 || run >= 4) {
                out.push_back(26);
                out.push_back(static_cast<std::uint8_t>(run - 1));
                out.push_back(cell.character);
            } else {
                run = 1;
                out.push_back(cell.character);
            }
            c += run;
        }
        // A full row flows on into the next; the decoder's row start moves only by row codes.
        position = r * kScreenColumns + length;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: packart OUTPUT.cpp SYMBOL=ART_FILE ...\n");
        return 2;
    }
    std::ostringstream code;
    code << "// Made by packart from the art sources; do not edit.\n"
            "#include \"screens/images.h\"\n\nnamespace appgen {\nnamespace {\n";
    std::ostringstream tail;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto eq = arg.find('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "packart: %s: expected SYMBOL=ART_FILE\n", arg.c_str());
            return 2;
        }
        const std::string symbol = arg.substr(0, eq), path = arg.substr(eq + 1);
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "packart: cannot read %s\n", path.c_str());
            return 1;
        }
        std::ostringstream text;
        text << in.rdbuf();
        Picture picture;
        std::string error;
        if (!appgen::art::Parse(text.str(), picture, error)) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
            return 1;
        }
        const auto bytes = Pack(picture);
        if (bytes.size() > 65535) {
            std::fprintf(stderr, "%s: packs to more than 65535 bytes\n", path.c_str());
            return 1;
        }
        code << "constexpr std::uint8_t " << symbol << "Bytes[] = {";
        for (std::size_t k = 0; k < bytes.size(); ++k) {
            code << (k % 20 == 0 ? "\n    " : " ") << static_cast<int>(bytes[k]) << ",";
        }
        code << "\n};\n";
        tail << "const PackedScreen " << symbol << "{" << symbol << "Bytes, " << bytes.size() << "};\n";
    }
    code << "}  // namespace\n\n" << tail.str() << "\n}  // namespace appgen\n";
    std::ofstream out(argv[1], std::ios::binary);
    out << code.str();
    return out ? 0 : 1;
}
