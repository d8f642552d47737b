// Pictures as the art scene's editors save them, read into the program's
// cells and written back: `.ANS` (code page 437 glyphs and the ANSI-BBS
// escapes an editor writes) and `.BIN` (character and attribute pairs), each
// with an optional SAUCE record at its end. Pure code: bytes in, cells out.
//
// Reading .ANS: CR and LF end a row (a glyph in the last column wraps, and
// column 80 then CR LF is one row end); TAB moves to the next multiple of 8;
// SUB (0x1A) ends the art; every other byte is a glyph. Of the escapes, SGR
// (0, 1 bright foreground, 5 blink, or a bright background with SAUCE's iCE
// flag, 7 reverse, 22/25/27 off, 30-37, 39, 40-47, 49, 90-97, 100-107,
// 38;5/48;5 and 38;2/48;2 taken to the nearest of the 16 colours), CUU, CUD,
// CUF, CUB, CUP/HVP, save and restore, ED and EL act; any other sequence is
// read whole and does nothing. Nothing of the bytes passes through: the
// result is cells.
//
// A picture is a screen's worth of cells and which of them it writes: the
// cells it leaves alone keep what the screen held when it is drawn, as a
// terminal shows a file written onto it. A glyph past row 25, or a width
// over 80 in the SAUCE record, is a fault with its place; nothing is cut.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure.h"
#include "core/types.h"
#include "core/unpack.h"

namespace appgen {

struct ArtPicture {
    ScreenBuffer cells{};  // cells not written hold Cell{}
    std::bitset<kScreenCells> written;
    // Bit 7 of an attribute is a bright background (SAUCE's iCE colours),
    // not blink; the bit is the same, its meaning is the picture's.
    bool ice = false;

    void Put(int index, Cell cell) {
        cells[static_cast<std::size_t>(index)] = cell;
        written.set(static_cast<std::size_t>(index));
    }
    // Writes the written cells onto `screen`; the others stay as they are.
    void DrawOnto(ScreenBuffer& screen) const;
    friend bool operator==(const ArtPicture&, const ArtPicture&) = default;
};

// The SAUCE record of a file, its text fields in code page 437 with trailing
// blanks and NULs dropped.
struct Sauce {
    std::string title;   // 35 bytes in the record
    std::string author;  // 20
    std::string group;   // 20
    std::string date;    // CCYYMMDD
    std::uint8_t data_type = 0;  // 1 Character, 5 BinaryText
    std::uint8_t file_type = 0;  // Character: 0 ASCII, 1 ANSi; BinaryText: width / 2
    std::uint16_t tinfo[4] = {};  // Character: width, lines
    std::uint8_t flags = 0;       // bit 0: iCE colours
    std::vector<std::string> comments;  // 64 bytes a line in the file

    bool Ice() const { return (flags & 1) != 0; }
};

inline constexpr std::size_t kSauceRecordBytes = 128;
inline constexpr std::size_t kSauceCommentBytes = 64;

// A file's bytes parted: the content before the SAUCE record and its
// comments, and the record, if the file ends in one.
struct SauceSplit {
    std::string_view content;
    std::optional<Sauce> sauce;
};
SauceSplit SplitSauce(std::string_view bytes);

struct ArtFile {
    ArtPicture picture;
    std::optional<Sauce> sauce;
};

// The faults name their place as "row R, column C" (1-based) in `what`, or
// "SAUCE record" for the record's own; the cause is kBadData.
Result<ArtFile> ReadAnsArt(std::string_view bytes);
Result<ArtFile> ReadBinArt(std::string_view bytes);

// What a written file's SAUCE record says besides its format.
struct SauceText {
    std::string title;   // at most 35 bytes, code page 437
    std::string author;  // at most 20
    std::string group;   // at most 20
    std::string date;    // CCYYMMDD, or empty
    std::vector<std::string> comments;  // each at most 64 bytes, at most 255 lines
};

// The picture as an .ANS file: a reset, each row's written cells with SGR only
// where the colour changes, CUF over the cells left alone, CR LF between rows
// (a cursor position where column 80 then CR LF would read two ways), then
// a reset, SUB and the SAUCE record (ANSi, 80 columns, iCE as the picture's).
// Reading it back gives the picture. Fails for a glyph no .ANS can hold as a
// glyph (TAB, LF, CR, SUB, ESC), naming its cell, and for SAUCE text too long.
Result<std::string> WriteAnsArt(const ArtPicture& picture, const SauceText& text);

// A packed picture (see core/unpack.h) as the cells it writes.
ArtPicture PictureOfPacked(const PackedScreen& image);
// The picture in the packed format: colour codes where the attribute
// changes, runs of repeated cells, passes over the cells it leaves alone.
// PictureOfPacked of it is the picture (less its iCE flag).
std::vector<std::uint8_t> PackPicture(const ArtPicture& picture);

// "row R, column C" of a cell index.
std::string CellPlace(int index);

}  // namespace appgen
