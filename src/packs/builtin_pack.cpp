// The built-in pack: the table of kinds and the stored pictures, written out.
#include "packs/builtin_pack.h"

#include "core/ansi_art.h"
#include "core/cp437.h"
#include "model/kinds.h"
#include "packed_images.h"

namespace appgen::packs {
namespace {

// Turns the built-in table of kinds and its stored pictures into the files of a form pack, all in
// memory: a TOML manifest and one .ans file per picture. BuiltInPackFiles drives the work, growing
// the manifest text while a helper encodes each picture and adds it to the list; the first picture
// that cannot be encoded ends the run with a failure and no files. Values from the table go
// through TomlString, since they are code page 437 text and TOML is UTF-8.
constexpr std::string_view kGroup = "Neon Xeno Sketches";
constexpr std::string_view kSauceGroup = "NXS";
constexpr std::string_view kSauceAuthor = "Morwena";

// Whether field k of `fields` shares a cell with another field of them.
bool Overlaps(std::span<const model::Field> fields, std::size_t k) {
    const FieldExtent a = ExtentOf(fields[k]);
    for (std::size_t j = 0; j < fields.size(); ++j) {
        if (j == k) continue;
        const FieldExtent b = ExtentOf(fields[j]);
        // Extents are half-open runs of cells, so fields that merely touch do not overlap: 5 cells
        // from 10 and 5 from 15 compare 15 < 15, false, while a second field from 14 gives 14 <
        // 15, true.
        if (std::max(a.first, b.first) < std::min(a.first + a.cells, b.first + b.cells)) return true;
    }
    return false;
}

}  // namespace

MenuLayout BuiltInMenuLayout() {
    // As the shell's menu lights its items: the label from column 24 of rows
    // 7 on, in white on black.
    MenuLayout layout;
    layout.label_column = 24;
    // The inclusive bound gives one row more than there are kinds, the last being for the quit
    // item: four kinds give rows 7 to 11.
    for (std::size_t k = 0; k <= model::Kinds().size(); ++k) layout.item_rows.push_back(7 + static_cast<int>(k));
    layout.lit = MakeAttribute(kWhite, kBlack, false);
    layout.quit_label = "..Quit Application......";
    return layout;
}

std::string TomlString(std::string_view cp437) {
    std::string out = "\"";
    for (char c : cp437) {
        // The cast keeps bytes from 0x80 up from turning negative where char is signed.
        const char32_t cp = Cp437ToUnicode(static_cast<std::uint8_t>(c));
        if (cp == U'"' || cp == U'\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp < 0x20 || cp == 0x7F) {
            constexpr char kHex[] = "0123456789ABCDEF";
            out += "\\u00";
            out += kHex[(cp >> 4) & 0xF];
            out += kHex[cp & 0xF];
        } else {
            char bytes[4];
            out.append(bytes, static_cast<std::size_t>(EncodeUtf8(cp, bytes)));
        }
    }
    return out + "\"";
}

Result<std::vector<PackFile>> BuiltInPackFiles(std::string_view date) {
    std::vector<PackFile> files;
    // Gives nothing on success and a failure otherwise, so a caller's `if` is taken on the fault.
    // The path is moved into the list last, because the failure text still needs it.
    auto picture = [&](std::string path, const PackedScreen& image, std::string title) -> std::optional<Failure> {
        SauceText text{std::move(title), std::string(kSauceAuthor), std::string(kSauceGroup), std::string(date), {}};
        Result<std::string> bytes = WriteAnsArt(PictureOfPacked(image), text);
        if (!bytes.ok()) return Failure{path + ", " + bytes.failure().what, bytes.failure().why, bytes.failure().cause};
        files.push_back({std::move(path), std::move(*bytes)});
        return std::nullopt;
    };

    const MenuLayout menu = BuiltInMenuLayout();
    std::string toml = "# The form pack of " + std::string(kGroup) +
                       ", as appgen --write-forms writes it.\n"
                       "# Each picture is an .ANS (or .BIN) file; paths are relative to this directory.\n\n";
    toml += "group = " + TomlString(kGroup) + "\n\n[pictures]\ntitle = \"title.ans\"\nmenu = \"menu.ans\"\n\n";
    toml += "[menu]\nlabel_column = " + std::to_string(menu.label_column) + "\nitem_rows = [";
    for (std::size_t k = 0; k < menu.item_rows.size(); ++k) toml += (k ? ", " : "") + std::to_string(menu.item_rows[k]);
    toml += "]\nlit_foreground = " + std::to_string(Foreground(menu.lit)) +
            "\nlit_background = " + std::to_string(Background(menu.lit)) +
            "\nquit_label = " + TomlString(menu.quit_label) + "\n";
    // These two names must match the ones written under [pictures] above.
    if (auto fault = picture("title.ans", kTitleImage, "appgen title")) return *fault;
    if (auto fault = picture("menu.ans", kMenuImage, "appgen menu")) return *fault;

    const auto kinds = model::Kinds();
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        const model::Kind& kind = kinds[k];
        const std::string path = std::string(kind.name) + ".ans";
        if (auto fault = picture(path, *kind.picture, std::string(kind.display_name) + " form")) return *fault;
        toml += "\n[[kinds]]\nname = " + TomlString(kind.name) + "\ndisplay_name = " + TomlString(kind.display_name) +
                "\nmenu_label = " + TomlString(kind.menu_label) + "\nextension = " + TomlString(kind.extension) +
                "\ntitle_line = " + TomlString(kind.title) + "\npicture = " + TomlString(path) + "\n";
        // The kinds of one answer set start from the first of them.
        for (std::size_t j = 0; j < k; ++j) {
            // Stopping at the first match makes later kinds of a set name the same one: if kinds
            // 0, 1 and 2 share a set, 1 and 2 both name 0, and 0 itself gets no answers line.
            if (kinds[j].answer_set == kind.answer_set) {
                toml += "answers = " + TomlString(kinds[j].name) + "\n";
                break;
            }
        }
        toml += "fields = [\n";
        for (std::size_t f = 0; f < kind.fields.size(); ++f) {
            const model::Field& field = kind.fields[f];
            toml += "  { column = " + std::to_string(field.column) + ", row = " + std::to_string(field.row) +
                    ", limit = " + std::to_string(field.limit) + ", name = " + TomlString(field.name) +
                    (Overlaps(kind.fields, f) ? ", overlaps = true" : "") + " },\n";
        }
        toml += "]\n";
    }
    // The manifest is complete only after the last kind, so it is put in front of the pictures
    // here.
    files.insert(files.begin(), PackFile{std::string(kManifestName), std::move(toml)});
    return files;
}

}  // namespace appgen::packs
