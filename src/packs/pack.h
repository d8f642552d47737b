// A form pack: a group's own title, menu, credits and forms, drawn in the
// scene's art editors (.ANS or .BIN) and placed by a manifest (forms.toml,
// see packs/manifest.h). Checked whole before it is used: a pack with any
// fault is no pack, and every fault is named with its place (the manifest's
// line, or the picture's cell).
//
// Its kinds are rows of the same shape as the built-in table of kinds
// (model::Kind), their texts, fields and packed pictures held by the pack,
// so that what reads the built-in table reads a pack the same way.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ansi_art.h"
#include "core/failure.h"
#include "model/kinds.h"
#include "packs/manifest.h"

namespace appgen::packs {

// Bounds on what a pack's files may be.
inline constexpr std::size_t kManifestLimit = 64 * 1024;
inline constexpr std::size_t kPictureLimit = 128 * 1024;
inline constexpr std::size_t kMostKinds = 9;
inline constexpr std::size_t kMostFields = 64;

// Where the menu lights an item: its label written at `label_column` of its
// row in the lit colour. Rows: one per kind in menu order, then Quit.
struct MenuLayout {
    int label_column = 0;
    std::vector<int> item_rows;
    TextAttribute lit = 0x0F;
    std::string quit_label;  // code page 437
    friend bool operator==(const MenuLayout&, const MenuLayout&) = default;
};

// A picture in a pack's checked copy, as views of the copy's bytes: its
// packed form (PackPicture of its cells) and, where PictureOfPacked of that
// does not give the cells, the cells (2,000 of Cell as it lies in memory)
// and written bits (cell i is bit i % 8 of byte i / 8).
struct CopiedPicture {
    std::string_view cells, written;  // empty: the cells are PictureOfPacked(packed)
    bool ice = false;
    std::span<const std::uint8_t> packed;

    void CopyTo(ArtPicture& picture) const;
};

// A picture as the checks get it: its cells as read from its file, or from a
// checked copy; and its packed form when the source holds it already.
struct LoadedPicture {
    ArtPicture cells;  // when not `copied`
    std::optional<CopiedPicture> copied;
    std::span<const std::uint8_t> packed;  // empty: made from the cells when needed

    // The picture's cells, wherever they are.
    void CopyTo(ArtPicture& picture) const;
};

class Pack {
public:
    Pack() = default;
    Pack(const Pack&) = delete;  // its rows point into it
    Pack& operator=(const Pack&) = delete;

    std::string group;  // code page 437
    ArtPicture title;
    ArtPicture menu;
    std::optional<ArtPicture> credits;  // none: the program's own credits
    MenuLayout menu_layout;

    // The kinds, in menu order: menu item k is kind k - 1.
    std::span<const model::Kind> Kinds() const { return kinds_; }
    const model::Kind* KindOfTitle(std::string_view title) const;
    const model::Kind* KindNamed(std::string_view name) const;
    std::size_t AnswerSetCount() const;
    std::size_t AnswerSetSlots(std::size_t set) const;
    // The form picture of kind k as it was read (its packed form is the row's).
    ArtPicture FormPicture(std::size_t k) const;

    // Building a pack: a kind with its texts, fields and picture; the row
    // points at copies the pack keeps, or into the bytes it holds (Hold).
    struct KindText {
        std::string name, display_name, menu_label, extension, title;
        std::uint8_t answer_set = 0;
    };
    void AddKind(const KindText& text, std::span<const model::Field> fields, const LoadedPicture& picture);
    // Bytes the pack keeps as long as it lives, for pictures that point into
    // them (a checked copy's).
    void Hold(std::shared_ptr<const std::string> bytes) { held_ = std::move(bytes); }

private:
    // A copy of `text` in the pack's own text blocks, which never move.
    std::string_view Keep(std::string_view text);

    std::vector<std::unique_ptr<char[]>> text_blocks_;
    char* text_next_ = nullptr;  // the free end of the last block
    char* text_end_ = nullptr;
    std::deque<std::vector<model::Field>> fields_;
    std::deque<std::vector<std::uint8_t>> packed_;
    std::deque<PackedScreen> screens_;
    std::deque<ArtPicture> form_pictures_;  // those read from their files
    // Kind k's picture: one of form_pictures_, or views of held_.
    struct FormSource {
        const ArtPicture* read = nullptr;
        CopiedPicture copied;  // when not `read`
    };
    std::vector<FormSource> form_sources_;
    std::shared_ptr<const std::string> held_;
    std::vector<model::Kind> kinds_;
};

// How a check reads a picture of the pack: the bytes of the file at `path`,
// relative to the pack's directory, up to `limit` bytes and one more (so a
// file over the bound is told); the path given has been checked to stay
// inside the pack. A failure names why (kMissing, kDenied, ...).
using ReadPackFile = std::function<Result<std::string>(const std::string& path, std::size_t limit)>;

struct PackCheck {
    std::vector<Failure> faults;  // in the order of the manifest
    std::shared_ptr<const Pack> pack;  // when there is no fault
};

// Reads and checks a pack from its manifest's bytes, reading its pictures
// through `read`. Every fault is named: unknown or missing keys, a picture
// missing, unreadable or over its bound, a path that is absolute or leaves
// the pack, a field off the screen or running past row 25, two fields that
// overlap (unless one says overlaps = true), a limit outside 2-37 (the field
// editor's room and the application file's bound), two kinds with the same
// extension, log name or title line, fewer menu item rows than the kinds and
// Quit, a text that code page 437 cannot hold.
//
// With `source`, what was read is kept there as well (for a checked copy of
// the pack, see packs/checked.h).
struct PackSource;
PackCheck CheckPack(std::string_view manifest, const ReadPackFile& read, PackSource* source = nullptr);

// How the checks get a picture the manifest names, by a path PathFault
// passed: its cells (see LoadedPicture), or a fault whose `what` is its place
// (the path, or the path and the cell) and whose `why` says what is wrong.
// The picture stays where the loader put it until the loader is asked for
// the next one (the checks take what they keep of it before they ask again).
using LoadPicture = std::function<Result<const LoadedPicture*>(const std::string& path)>;

// The checks of CheckPack on a manifest's values (after the faults of its
// shape, `faults`), with the pictures `picture` gives; the pack holds `held`,
// the bytes those pictures' views point into, if any.
PackCheck CheckManifest(const Manifest& manifest, const LoadPicture& picture, std::vector<Failure> faults = {},
                        std::shared_ptr<const std::string> held = {});

// What a pack was made from, as CheckPack read it: the manifest's bytes and
// values, and each picture it names, once, with its bytes and cells.
struct PackSource {
    struct Picture {
        std::string path;
        std::string bytes;
        ArtPicture cells;
    };
    std::string manifest_bytes;
    Manifest manifest;
    std::vector<Picture> pictures;  // in the order first named
};

// The path is one a pack may name: relative, without "." or ".." parts, and
// an .ans or .bin file (any case). Nothing when it is, else why not.
std::optional<std::string> PathFault(std::string_view path);

// The cells field `field` fills: cell indices from its first, wrapping at
// column 80, limit - 1 of them.
struct FieldExtent {
    int first = 0;
    int cells = 0;
};
FieldExtent ExtentOf(const model::Field& field);

}  // namespace appgen::packs
