// A pack's checked copy (forms.checked): what the checks read of a sound
// pack, its manifest's values and its pictures' cells, kept beside it so that
// a start need not parse the TOML and the pictures again. It stands for the
// pack only while the pack's files are, byte for byte, those it was made
// from: it carries a digest (XXH3, 128 bits) over the program that made it,
// the manifest's bytes, each picture's path and bytes, and its own values,
// and a start that finds any of them changed reads the pack whole instead.
// The values are checked at every start as a manifest's are, so a copy
// yields nothing the full read would not: a digest two packs shared, by
// chance (one in 2^128) or made so on purpose, could at most show the pack
// that was checked in place of an edit of it, never a pack unchecked.
//
// The file, all numbers little-endian:
//   magic "appgen checked forms\r\n\x1a\n" (24 bytes), format (u32),
//   digest (16 bytes), then the values:
//   text = line (u32), length (u32), bytes; number = line (u32), value (i64)
//   group, title, menu, has credits (u8) [credits], label_column,
//   lit_foreground, lit_background, item rows (u32 count, numbers),
//   quit_label, menu line (u32), kinds (u32 count; each: name, display_name,
//   menu_label, extension, title_line, picture, has answers (u8) [answers],
//   line (u32), fields (u32 count; each: column, row, limit, name,
//   overlaps (u8), line (u32))), pictures (u32 count; each: path (u32
//   length, bytes), the file's size (u32), iCE (u8), its packed form (u32
//   length, bytes: PackPicture of the cells, see core/ansi_art.h), and has
//   cells (u8): 1 for the title, menu and credits pictures and where
//   PictureOfPacked of the packed form is not the picture, then its 2,000
//   cells (character, attribute) and the cells it writes (250 bytes: cell i
//   is bit i % 8 of byte i / 8)).
// The pack made from a copy holds the copy's bytes and draws its pictures
// from them.
// It is outside input like the pack: every count and length is bounded and
// checked against the bytes there are.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "packs/manifest.h"
#include "packs/pack.h"

namespace appgen::packs {

inline constexpr std::string_view kCheckedName = "forms.checked";
inline constexpr std::size_t kCheckedLimit = 256 * 1024;

using Digest = std::array<std::uint8_t, 16>;

// The checked copy of the pack `source` was read from, made by `program`
// (its name and version: a copy is used only by the program that made it).
std::string WriteChecked(const PackSource& source, std::string_view program);

// A checked copy's contents, not yet held against the pack's files; its
// views (the values, the packed pictures) point into the copy's bytes.
struct CheckedCopy {
    Digest digest{};
    std::string_view values;  // the bytes the values were read from, inside the copy
    Manifest manifest;
    struct Picture {
        std::string path;
        std::size_t file_size = 0;  // of the file it was read from
        bool ice = false;
        std::string_view cells, written, packed;  // as the copy holds them (cells and written empty: the packed form gives them)
        // The picture these give, as views of the copy's bytes.
        void Into(LoadedPicture& picture) const;
    };
    std::vector<Picture> pictures;
};

// The copy's contents; none when the bytes are not a whole copy of this
// format (too short, too long, a count or a length past its bound or past
// the bytes, bytes left over).
std::optional<CheckedCopy> ReadChecked(std::string_view bytes);

// The digest of a pack's files: the manifest's bytes and each picture's path
// and bytes, in the copy's order, with the copy's values.
Digest PackDigest(std::string_view program, std::string_view manifest,
                  const std::vector<std::pair<std::string_view, std::string_view>>& pictures, std::string_view values);

// The pack from the checked copy `copy`, when the copy is whole, was made by
// `program`, and the manifest `manifest` and the pictures `read` gives are
// the bytes it was made from (each picture is asked for with the limit of
// the size it had: a file of any other size has changed); none otherwise (the pack is then read whole
// with CheckPack, which gives the same pack or names its faults).
// The pack holds the copy's bytes and points into them.
std::shared_ptr<const Pack> PackFromChecked(std::string copy, std::string_view manifest, const ReadPackFile& read,
                                            std::string_view program);

}  // namespace appgen::packs
