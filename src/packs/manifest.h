// A form pack's manifest (forms.toml) as it is written: read with toml++ into
// plain values, each with the line it stands on, so that every later fault
// can name its place. What the values must be is checked in pack.cpp; here
// only the shape: TOML itself, the keys known and present, and their types.
//
//   group = "Fourth Wall"               # in messages and the mail's subject
//   [pictures]                          # paths inside the pack: .ans or .bin
//   title = "title.ans"
//   menu = "menu.ans"
//   credits = "credits.ans"             # optional: else the built-in credits
//   [menu]
//   label_column = 24                   # where a lit item's label is written
//   item_rows = [7, 8, 9, 10, 11]       # one row per kind, then Quit
//   lit_foreground = 15                 # 0-15
//   lit_background = 0                  # 0-7
//   quit_label = "..Quit Application......"
//   [[kinds]]                           # in menu order
//   name = "artist"                     # the log name
//   display_name = "Artist"
//   menu_label = "..Artist.Applicant......"
//   extension = ".ART"
//   title_line = "ARTIST APP"           # the application file's first line
//   picture = "artist.ans"
//   answers = "coder"                   # optional: share an earlier kind's answers
//   fields = [ { column = 11, row = 3, limit = 20, name = "handle" }, ... ]
//                                       # a field may say overlaps = true
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure.h"

namespace appgen::packs {

inline constexpr std::string_view kManifestName = "forms.toml";

// A value with the line of the manifest it was given on (1-based).
template <class T>
struct Sourced {
    T value{};
    int line = 0;
};
using Text = Sourced<std::string>;  // UTF-8, as the manifest holds it
using Number = Sourced<std::int64_t>;

struct ManifestField {
    Number column, row, limit;
    Text name;
    bool overlaps = false;  // its cells may share cells of another field
    int line = 0;
};

struct ManifestKind {
    Text name, display_name, menu_label, extension, title_line, picture;
    std::optional<Text> answers;
    std::vector<ManifestField> fields;
    int line = 0;
};

struct Manifest {
    Text group;
    Text title, menu;
    std::optional<Text> credits;
    Number label_column, lit_foreground, lit_background;
    std::vector<Number> item_rows;
    Text quit_label;
    int menu_line = 0;
    std::vector<ManifestKind> kinds;
};

// "forms.toml, line N" (or "forms.toml" for line 0).
std::string ManifestPlace(int line);

// The manifest's values; each fault of its shape (the TOML's syntax, a key
// unknown, missing or of the wrong type) is added to `faults` with its line.
Manifest ReadManifest(std::string_view text, std::vector<Failure>& faults);

}  // namespace appgen::packs
