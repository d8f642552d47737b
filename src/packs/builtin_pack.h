// The built-in group as a form pack: what `--write-forms DIR` writes, the
// starting point of a group's own. Read back (CheckPack), it is the built-in
// table of kinds and pictures exactly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/failure.h"
#include "packs/manifest.h"
#include "packs/pack.h"

namespace appgen::packs {

struct PackFile {
    std::string path;  // relative to the pack
    std::string bytes;
};

// The built-in menu as a pack's menu: where and how an item is lit.
MenuLayout BuiltInMenuLayout();

// forms.toml and the six pictures (title, menu, one per kind) as .ANS files
// with SAUCE, `date` (CCYYMMDD) in their records. The built-in program draws
// its credits itself, so the manifest names no credits picture.
Result<std::vector<PackFile>> BuiltInPackFiles(std::string_view date);

// A manifest's string: code page 437 text as a TOML basic string.
std::string TomlString(std::string_view cp437);

}  // namespace appgen::packs
