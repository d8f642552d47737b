// A form pack of a group's own for the tests: "Fourth Wall", five kinds. Its
// title and the painter's form are in iCE colours with a SAUCE record, its
// menu and the demo crew's form are .BIN pictures, the tracker's and the
// sysop's forms are drawn with cursor moves (CUP, CUU/CUD/CUF/CUB, save and
// restore); its files by path in the pack.
#pragma once

#include <initializer_list>
#include <map>
#include <string>

namespace appgen::testing {

// A .BIN of `rows` rows of 80 cells, each `glyph` in `attribute`.
inline std::string BinRows(int rows, char glyph, char attribute) {
    std::string bytes;
    for (int i = 0; i < rows * 80; ++i) bytes += std::string{glyph, attribute};
    return bytes;
}

// A .BIN of `rows` rows of blanks in `attribute`, with each text at column 1 of its row.
inline std::string BinLabels(int rows, char attribute, std::initializer_list<std::pair<int, std::string>> labels) {
    std::string bytes = BinRows(rows, ' ', attribute);
    for (const auto& [row, text] : labels) {
        for (std::size_t i = 0; i < text.size(); ++i) bytes[((row - 1) * 80 + i) * 2] = text[i];
    }
    return bytes;
}

// `content` ended by SUB and a SAUCE record of the pack's group, with `flags` (1: iCE colours).
inline std::string Sauced(std::string content, char flags) {
    std::string record = "SAUCE00";
    record += std::string("Own title").append(35 - 9, ' ');
    record += std::string("Kestrel").append(20 - 7, ' ');
    record += std::string("Fourth Wall").append(20 - 11, ' ');
    record += "20270104";
    record += std::string(4, '\0');
    record += '\x01';
    record += '\x01';
    record += std::string("\x50\x00", 2);
    record += std::string(7, '\0');
    record += flags;
    record += std::string(22, '\0');
    return content + "\x1A" + record;
}

inline std::map<std::string, std::string> FourthWallPack() {
    const std::string manifest = R"(group = "Fourth Wall"
[pictures]
title = "title.ans"
menu = "menu.bin"
credits = "bye.ans"
[menu]
label_column = 10
item_rows = [3, 5, 7, 9, 11, 13]
lit_foreground = 14
lit_background = 1
quit_label = "Leave"
[[kinds]]
name = "pixeler"
display_name = "Pixeler"
menu_label = "Pixels"
extension = ".PIX"
title_line = "PIXEL APP"
picture = "pix.ans"
fields = [ { column = 10, row = 3, limit = 12, name = "handle" } ]
[[kinds]]
name = "tracker"
display_name = "Tracker"
menu_label = "Tracks"
extension = ".TRK"
title_line = "TRACKER APP"
picture = "trk.ans"
fields = [
  { column = 8, row = 10, limit = 20, name = "handle" },
  { column = 8, row = 12, limit = 5, name = "age" },
]
[[kinds]]
name = "demo"
display_name = "Demo crew"
menu_label = "Demos"
extension = ".DMO"
title_line = "DEMO CREW APP"
picture = "demo.bin"
fields = [
  { column = 8, row = 4, limit = 30, name = "crew" },
  { column = 11, row = 6, limit = 3, name = "members" },
  { column = 11, row = 8, limit = 37, name = "productions" },
]
[[kinds]]
name = "painter"
display_name = "Painter"
menu_label = "Paintings"
extension = ".PNT"
title_line = "PAINTER APP"
picture = "paint.ans"
fields = [
  { column = 9, row = 2, limit = 25, name = "canvas" },
  { column = 8, row = 4, limit = 30, name = "tools" },
]
[[kinds]]
name = "sysop"
display_name = "Sysop"
menu_label = "Boards"
extension = ".SYS"
title_line = "SYSOP APP"
picture = "board.ans"
fields = [
  { column = 8, row = 5, limit = 26, name = "board" },
  { column = 8, row = 7, limit = 4, name = "nodes" },
  { column = 11, row = 9, limit = 20, name = "software" },
  { column = 37, row = 9, limit = 9, name = "since" },
]
)";
    return {
        {"forms.toml", manifest},
        {"title.ans", Sauced("\x1b[0m\x1b[2J\x1b[2;1H\x1b[5;44;1;33mFOURTH WALL", 1)},
        {"menu.bin", BinRows(14, '\xB0', '\x19')},
        {"bye.ans", "\x1b[2Jso long"},
        {"pix.ans", "\x1b[2J\x1b[3;1Hhandle:"},
        {"trk.ans", "\x1b[2J\x1b[10;1Hname:\x1b[s\x1b[2B\x1b[uX\x1b[12;1Hage:"},
        {"demo.bin", BinLabels(9, '\x1F', {{4, "crew:"}, {6, "members:"}, {8, "made:"}})},
        {"paint.ans", Sauced("\x1b[0m\x1b[2J\x1b[2;1H\x1b[5;41;1;37mcanvas:\x1b[0m\x1b[4;1Htools:", 1)},
        // "nodes:" two rows below "board:", and "since:" 30 columns right of "software:".
        {"board.ans", "\x1b[2J\x1b[5;1Hboard:\x1b[2B\x1b[6Dnodes:\x1b[9;1Hsoftware:\x1b[A\x1b[B\x1b[20Csince:"},
    };
}

}  // namespace appgen::testing
