// A form pack of a group's own for the tests: "Fourth Wall", its title in
// iCE colours with a SAUCE record, its menu a .BIN picture, a form drawn
// with cursor moves and save and restore; its files by path in the pack.
#pragma once

#include <map>
#include <string>

namespace appgen::testing {

// A .BIN of `rows` rows of 80 cells, each `glyph` in `attribute`.
inline std::string BinRows(int rows, char glyph, char attribute) {
    std::string bytes;
    for (int i = 0; i < rows * 80; ++i) bytes += std::string{glyph, attribute};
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
item_rows = [3, 5, 7]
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
)";
    return {
        {"forms.toml", manifest},
        {"title.ans", Sauced("\x1b[0m\x1b[2J\x1b[2;1H\x1b[5;44;1;33mFOURTH WALL", 1)},
        {"menu.bin", BinRows(8, '\xB0', '\x19')},
        {"bye.ans", "\x1b[2Jso long"},
        {"pix.ans", "\x1b[2J\x1b[3;1Hhandle:"},
        {"trk.ans", "\x1b[2J\x1b[10;1Hname:\x1b[s\x1b[2B\x1b[uX\x1b[12;1Hage:"},
    };
}

}  // namespace appgen::testing
