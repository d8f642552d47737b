// The checks of a pack, and the pack its sound manifest and pictures make.
#include "packs/pack.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstring>

#include "core/cp437.h"
#include "packs/manifest.h"

namespace appgen::packs {

// Copies the text into blocks the pack owns and returns a view of the copy. Each block is a
// separate allocation, so adding blocks never moves text handed out earlier. The copy is not
// NUL-terminated.
std::string_view Pack::Keep(std::string_view text) {
    // Blocks of a few KiB: a pack's texts fill one or two.
    constexpr std::size_t kBlock = 4096;
    if (text.empty()) return {};
    // A text is never split: if 4090 bytes of a block are used and 10 more are wanted, the last 6
    // are left unused and a new block begins.
    if (text.size() > static_cast<std::size_t>(text_end_ - text_next_)) {
        // A text longer than a usual block gets a block of exactly its own size.
        const std::size_t size = std::max(kBlock, text.size());
        text_next_ = text_blocks_.emplace_back(std::make_unique_for_overwrite<char[]>(size)).get();
        text_end_ = text_next_ + size;
    }
    char* const kept = text_next_;
    std::memcpy(kept, text.data(), text.size());
    text_next_ += text.size();
    return {kept, text.size()};
}

// Adds one entry each to fields_, form_sources_, screens_ and kinds_, so index k means the same
// kind in all of them. Texts are copied through Keep; the caller's strings may go away afterwards.
void Pack::AddKind(const KindText& text, std::span<const model::Field> fields, const LoadedPicture& picture) {
    // The row added to kinds_ below is built from this list, so it is filled completely first and
    // not changed afterwards.
    std::vector<model::Field>& kept = fields_.emplace_back();
    kept.reserve(fields.size());
    for (const model::Field& f : fields) kept.push_back({f.column, f.row, f.limit, Keep(f.name)});
    FormSource& source = form_sources_.emplace_back();
    bool ice = false;
    if (picture.copied) {
        source.copied = *picture.copied;  // views of held_: nothing copied
        ice = picture.copied->ice;
    } else {
        // The loader's picture may not outlive the check, so the pack takes its own copy and
        // points at that.
        source.read = &form_pictures_.emplace_back(picture.cells);
        ice = picture.cells.ice;
    }
    std::span<const std::uint8_t> packed = picture.packed;
    // A loader that already has the packed form passes it on and the bytes are used where they
    // lie. Otherwise the cells are packed here, and packed_ keeps the bytes that the screen points
    // at.
    if (packed.empty()) {
        ArtPicture cells;
        picture.CopyTo(cells);
        packed = packed_.emplace_back(PackPicture(cells));
    }
    // The kind's row stores the address of this element, so entries of screens_ must stay where
    // they are when more kinds are added.
    const PackedScreen& screen = screens_.emplace_back(PackedScreen{packed.data(), static_cast<std::uint16_t>(packed.size()), ice});
    kinds_.push_back(model::Kind{Keep(text.name), Keep(text.display_name), Keep(text.menu_label), &screen, kept,
                                 Keep(text.extension), Keep(text.title), text.answer_set});
}

// `k` is the kind's index in the order of AddKind calls. An index past the end throws from at().
// Both branches hand the caller a picture of its own.
ArtPicture Pack::FormPicture(std::size_t k) const {
    const FormSource& source = form_sources_.at(k);
    if (source.read) return *source.read;
    ArtPicture picture;
    source.copied.CopyTo(picture);
    return picture;
}

void LoadedPicture::CopyTo(ArtPicture& picture) const {
    // When the views are set they take precedence, and `cells` is not looked at.
    if (copied) {
        copied->CopyTo(picture);
    } else {
        picture = cells;
    }
}

void CopiedPicture::CopyTo(ArtPicture& picture) const {
    // The quick path needs the raw cells at their full size and one written bit per cell. With
    // either missing or of another length, the picture is rebuilt from its packed form.
    if (cells.size() != sizeof picture.cells || written.size() != kScreenCells / 8) {
        // Capped before the cast, because a length of 65536 would otherwise wrap to 0 in 16 bits.
        picture = PictureOfPacked(PackedScreen{packed.data(), static_cast<std::uint16_t>(std::min<std::size_t>(packed.size(), 0xFFFF)), ice});
        // Set after the assignment, which replaces the whole picture including its flag.
        picture.ice = ice;
        return;
    }
    picture.ice = ice;
    std::memcpy(picture.cells.data(), cells.data(), sizeof picture.cells);
    // Eight bytes of bits at a time, the last word first: each step shifts
    // what is there up by 64 cells and puts the next word in at the bottom.
    constexpr std::size_t kWordBytes = 8;
    // Rounded up so a partial last word counts. A screen of 80 by 25 has 2000 cells, so 250 bytes
    // and (250 + 7) / 8 = 32 words, the last holding only 2 bytes.
    constexpr std::size_t kWords = (kScreenCells / 8 + kWordBytes - 1) / kWordBytes;
    picture.written.reset();
    // The index is unsigned, so it is tested before being decremented; the body sees kWords - 1
    // down to 0.
    for (std::size_t w = kWords; w-- > 0;) {
        std::uint64_t word = 0;
        for (std::size_t b = 0; b < kWordBytes && w * kWordBytes + b < written.size(); ++b) {
            // Bit i of byte j stands for cell 8 * j + i, so a 1 in byte 1 marks cell 8. The cast
            // to unsigned char keeps a byte with its top bit set from spreading ones over the
            // higher bytes of the word.
            word |= static_cast<std::uint64_t>(static_cast<unsigned char>(written[w * kWordBytes + b])) << (8 * b);
        }
        picture.written <<= 64;
        picture.written |= std::bitset<kScreenCells>(word);
    }
}

// The match is exact, including case. CheckManifest refuses two kinds with the same title, so at
// most one kind of a checked pack can match. The pointer refers into the pack and is null when no
// kind matches.
const model::Kind* Pack::KindOfTitle(std::string_view title) const {
    for (const model::Kind& kind : kinds_) {
        if (kind.title == title) return &kind;
    }
    return nullptr;
}

// Works as KindOfTitle does, on the log name, which CheckManifest also keeps distinct.
const model::Kind* Pack::KindNamed(std::string_view name) const {
    for (const model::Kind& kind : kinds_) {
        if (kind.name == name) return &kind;
    }
    return nullptr;
}

// CheckManifest numbers the sets from 0 without gaps, so the highest number plus one is the count.
// It is 0 for a pack without kinds.
std::size_t Pack::AnswerSetCount() const {
    std::size_t count = 0;
    for (const model::Kind& kind : kinds_) count = std::max<std::size_t>(count, kind.answer_set + 1u);
    return count;
}

// Kinds sharing a set may have different numbers of fields, and the set must hold the longest:
// kinds with 5 and 8 fields need 8 slots. A set no kind uses gives 0.
std::size_t Pack::AnswerSetSlots(std::size_t set) const {
    std::size_t slots = 0;
    for (const model::Kind& kind : kinds_) {
        if (kind.answer_set == set) slots = std::max(slots, kind.fields.size());
    }
    return slots;
}

// Turns the 1-based column and row into a 0-based cell number counted along the rows. On 80
// columns, column 11, row 3, limit 20 gives first = 2 * 80 + 10 = 170 and 19 cells, since the
// limit is one more than the characters a field takes.
FieldExtent ExtentOf(const model::Field& field) {
    return {(field.row - 1) * kScreenColumns + field.column - 1, static_cast<int>(field.limit) - 1};
}

// Looks only at the text of the path and touches no file. The first rule broken is the one
// returned; no value means the path may be given to the loader.
std::optional<std::string> PathFault(std::string_view path) {
    if (path.empty()) return "the path is empty";
    if (path.front() == '/') return "the path is absolute; a picture's path is relative to the pack";
    if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) {
        return "the path holds a backslash or a NUL";
    }
    std::size_t start = 0;
    // Runs while start equals the size too, so a trailing slash is caught: for "a/" the second
    // pass starts at 2, finds an empty part and refuses it.
    while (start <= path.size()) {
        // find gives npos for the last part. Capping it at the size makes end + 1 pass the end and
        // stop the loop.
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return "the path leaves the pack or has an empty, \".\" or \"..\" part";
        start = end + 1;
    }
    std::string ext(path.substr(path.size() >= 4 ? path.size() - 4 : 0));
    // Only ASCII letters are lowered, so the result does not depend on the locale.
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (ext != ".ans" && ext != ".bin") return "a picture is an .ans or a .bin file";
    return std::nullopt;
}

namespace {

Failure Fault(std::string place, std::string why) { return Failure{std::move(place), std::move(why), Cause::kBadData}; }

bool IsBin(std::string_view path) {
    return path.size() >= 4 && (path.substr(path.size() - 4) == ".bin" || path.substr(path.size() - 4) == ".BIN" ||
                                path.substr(path.size() - 4) == ".Bin");
}

// What a check names in its fault: two parts, put together only for a fault.
struct Named {
    // The constructors are implicit so that checks can take a literal, a string or a pair such as
    // {label, "'s name"}. Only views are held, so the strings must live as long as the check call.
    Named(std::string_view whole) : first(whole) {}
    Named(const std::string& whole) : first(whole) {}
    Named(const char* whole) : first(whole) {}
    Named(std::string_view a, std::string_view b) : first(a), second(b) {}
    std::string Text() const { return std::string(first) + std::string(second); }
    std::string_view first, second;
};

class Checker {
public:
    // Starts from the faults found while reading, so one list covers both stages. The loader is
    // held by reference and must outlive the checker.
    Checker(const LoadPicture& picture, std::vector<Failure> prior) : faults(std::move(prior)), picture_(picture) {}

    std::vector<Failure> faults;

    // The text in code page 437, checked for length; empty with a fault when it is not one.
    // Texts only drawn on the screen (`glyphs`) may hold the glyphs of codes 1-31.
    std::string Cp437(const Text& text, const Named& what, std::size_t most, bool glyphs = false) {
        // For texts the caller stores itself; the copy no longer depends on the manifest or on the
        // checker.
        return std::string(Cp437View(text, what, most, glyphs));
    }
    // The same as a view: of the text itself where it is printable ASCII,
    // else of the converted text, kept as long as the checker.
    std::string_view Cp437View(const Text& text, const Named& what, std::size_t most, bool glyphs = false) {
        const auto taken = [glyphs](std::uint8_t code) -> std::optional<std::uint8_t> {
            // Code 0 is refused in both modes. Codes 1 to 31 and 127 pass only for texts drawn as
            // glyphs, such as the menu labels.
            if (code == 0 || (!glyphs && (code < 32 || code == 127))) return std::nullopt;
            return code;
        };
        std::string_view out;
        // Also true of an empty text, which then goes on to the length check below and is reported
        // there.
        if (std::all_of(text.value.begin(), text.value.end(), [](char c) { return c >= 32 && c < 127; })) {
            out = text.value;  // printable ASCII is itself in code page 437: most of a manifest
        } else {
            Cp437Text converted = TextToCp437(text.value, taken, std::nullopt);
            if (converted.stop == Cp437Text::Stop::kNoCode) {
                faults.push_back(Fault(ManifestPlace(text.line), what.Text() + " holds a character code page 437 cannot hold"));
                return {};
            }
            if (converted.stop == Cp437Text::Stop::kRefused) {
                faults.push_back(Fault(ManifestPlace(text.line), what.Text() + " holds a control code"));
                return {};
            }
            // A deque does not move its elements when it grows at the end. Views of earlier
            // conversions stay valid, even of short strings kept inside the string object.
            out = converted_.emplace_back(std::move(converted.codes));
        }
        // The length is in code page 437 codes, not UTF-8 bytes: é counts as 1 although the
        // manifest spends 2 bytes on it.
        if (out.empty() || out.size() > most) {
            faults.push_back(Fault(ManifestPlace(text.line), what.Text() + " must be 1 to " + std::to_string(most) +
                                                                 " characters long"));
            return {};
        }
        return out;
    }

    bool InRange(const Number& n, std::int64_t low, std::int64_t high, const Named& what) {
        // Both ends are allowed. The test is made on the full 64-bit value, so callers may narrow
        // a number only after this has returned true.
        if (n.value >= low && n.value <= high) return true;
        faults.push_back(Fault(ManifestPlace(n.line), what.Text() + " is " + std::to_string(n.value) + "; it must be " +
                                                          std::to_string(low) + " to " + std::to_string(high)));
        return false;
    }

    const LoadedPicture* Picture(const Text& path, std::string_view what) {
        // The path is checked before the loader is called, so the loader is never asked for one
        // that breaks the rules. The picture returned belongs to the loader.
        if (auto why = PathFault(path.value)) {
            faults.push_back(Fault(ManifestPlace(path.line), std::string(what) + " \"" + path.value + "\": " + *why));
            return nullptr;
        }
        Result<const LoadedPicture*> picture = picture_(path.value);
        if (!picture.ok()) {
            // The loader already names the picture and the place in it, so its failure is passed
            // on without a manifest line.
            faults.push_back(Fault(picture.failure().what, picture.failure().why));
            return nullptr;
        }
        return *picture;
    }

private:
    const LoadPicture& picture_;
    std::deque<std::string> converted_;
};

bool ValidLogName(std::string_view name) {
    // An empty name passes, so the caller tests for that separately.
    return std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

bool ValidExtension(std::string_view ext) {
    // The dot is counted in the size: ".ART" is 4 and the longest allowed, while "." alone is too
    // short.
    if (ext.size() < 2 || ext.size() > 4 || ext[0] != '.') return false;
    return std::all_of(ext.begin() + 1, ext.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return text;
}

// Whether two placed fields, neither of which may overlap, share a cell:
// their extents in order of their first cells, each one starting before the
// furthest end of those before it.
bool AnyShared(const std::vector<model::Field>& fields, const std::vector<bool>& placed, const std::vector<ManifestField>& given) {
    std::array<FieldExtent, kMostFields> extents;
    std::size_t n = 0;
    for (std::size_t f = 0; f < fields.size() && n < extents.size(); ++f) {
        // Fields that failed a range check all carry the same fallback position and would appear
        // to overlap each other, so they are left out, as are those marked overlaps.
        if (placed[f] && !given[f].overlaps) extents[n++] = ExtentOf(fields[f]);
    }
    std::sort(extents.begin(), extents.begin() + static_cast<std::ptrdiff_t>(n),
              [](const FieldExtent& a, const FieldExtent& b) { return a.first < b.first; });
    int end = -1;  // the furthest end (one past the last cell) so far
    for (std::size_t e = 0; e < n; ++e) {
        // Extents 0-9 and 8-10 clash because 8 is less than the end, 10. A field starting at
        // exactly 10 only touches the first and shares nothing.
        if (extents[e].cells > 0 && extents[e].first < end) return true;
        end = std::max(end, extents[e].first + extents[e].cells);
    }
    return false;
}

struct CheckedKind {
    Pack::KindText text;
    std::vector<model::Field> fields;
    std::vector<std::string_view> field_names;  // as the checker keeps them
    const LoadedPicture* picture = nullptr;  // until the kind is made a row
};

}  // namespace

// Reads the manifest, then has CheckManifest check it with a loader that reads and decodes picture
// files on demand. When `source` is given it receives the raw bytes, the parsed manifest and the
// decoded pictures, even if the check finds faults, except on the two early returns.
PackCheck CheckPack(std::string_view manifest_bytes, const ReadPackFile& read_file, PackSource* source) {
    std::vector<Failure> faults;
    if (manifest_bytes.size() > kManifestLimit) {
        faults.push_back(Fault(std::string(kManifestName), "the manifest is larger than " + std::to_string(kManifestLimit) + " bytes"));
        return {std::move(faults), nullptr};
    }
    Manifest m = ReadManifest(manifest_bytes, faults);
    // A syntax error leaves the manifest empty, and checking it would only bury the real fault
    // under complaints about missing values. With a group or a kind present, the checks go on so
    // that more faults are told at once.
    if (!faults.empty() && m.kinds.empty() && m.group.value.empty()) return {std::move(faults), nullptr};
    std::deque<LoadedPicture> pictures;  // each where the checks may point at it
    const LoadPicture picture = [&](const std::string& path) -> Result<const LoadedPicture*> {
        const Result<std::string> bytes = read_file(path, kPictureLimit);
        if (!bytes.ok()) return Failure{path, bytes.failure().why, Cause::kBadData};
        // The limit is passed to the reader and tested again here, so the rule holds even if the
        // reader returns more than it was asked for.
        if (bytes->size() > kPictureLimit) {
            return Failure{path, "the picture is larger than " + std::to_string(kPictureLimit) + " bytes", Cause::kBadData};
        }
        Result<ArtFile> file = IsBin(path) ? ReadBinArt(*bytes) : ReadAnsArt(*bytes);
        if (!file.ok()) return Failure{path + ", " + file.failure().what, file.failure().why, Cause::kBadData};
        // A picture named twice in the manifest is loaded twice but recorded once. The copy must
        // be taken here, before the cells are moved out below.
        if (source && std::none_of(source->pictures.begin(), source->pictures.end(),
                                   [&](const PackSource::Picture& p) { return p.path == path; })) {
            source->pictures.push_back({path, *bytes, file->picture});
        }
        LoadedPicture& loaded = pictures.emplace_back();
        loaded.cells = std::move(file->picture);
        return &loaded;
    };
    PackCheck check = CheckManifest(m, picture, std::move(faults));
    if (source) {
        source->manifest_bytes = std::string(manifest_bytes);
        // Moved only after CheckManifest has returned, since that call reads `m` throughout.
        source->manifest = std::move(m);
    }
    return check;
}

// Runs every check it can instead of stopping at the first fault. The pack is filled along the way
// and handed out only if no fault was found, in reading or here. `held` keeps alive the bytes that
// pictures given as views point into.
PackCheck CheckManifest(const Manifest& m, const LoadPicture& load, std::vector<Failure> faults,
                        std::shared_ptr<const std::string> held) {
    Checker check(load, std::move(faults));
    auto pack = std::make_shared<Pack>();
    pack->Hold(std::move(held));
    pack->group = check.Cp437(m.group, "the group", 40);
    if (const LoadedPicture* title = check.Picture(m.title, "the title picture")) title->CopyTo(pack->title);
    if (const LoadedPicture* menu = check.Picture(m.menu, "the menu picture")) menu->CopyTo(pack->menu);
    if (m.credits) {
        // emplace runs only once the picture has loaded, so credits stays empty otherwise.
        if (const LoadedPicture* credits = check.Picture(*m.credits, "the credits picture")) credits->CopyTo(pack->credits.emplace());
    }

    // The menu.
    MenuLayout& layout = pack->menu_layout;
    const bool column_ok = check.InRange(m.label_column, 1, kScreenColumns, "the menu's label_column");
    // A bad column falls back to 1, which leaves the widest room, so the labels are not also
    // reported as too long. On 80 columns, a label at column 24 has 80 - 24 + 1 = 57 cells.
    layout.label_column = column_ok ? static_cast<int>(m.label_column.value) : 1;
    const std::size_t label_room = static_cast<std::size_t>(kScreenColumns - layout.label_column + 1);
    const bool fg_ok = check.InRange(m.lit_foreground, 0, 15, "the menu's lit_foreground");
    const bool bg_ok = check.InRange(m.lit_background, 0, 7, "the menu's lit_background");
    if (fg_ok && bg_ok) {
        layout.lit = MakeAttribute(static_cast<int>(m.lit_foreground.value), static_cast<int>(m.lit_background.value), false);
    }
    layout.quit_label = check.Cp437(m.quit_label, "the menu's quit_label", label_room, true);
    for (std::size_t k = 0; k < m.item_rows.size(); ++k) {
        const Number& row = m.item_rows[k];
        // A row outside the screen is reported and left out; a repeated row is reported but still
        // added, which does no harm since the pack is dropped.
        if (!check.InRange(row, 1, kScreenRows, "menu item row " + std::to_string(k + 1))) continue;
        if (std::find(layout.item_rows.begin(), layout.item_rows.end(), row.value) != layout.item_rows.end()) {
            check.faults.push_back(Fault(ManifestPlace(row.line), "menu item row " + std::to_string(row.value) + " is given twice"));
        }
        layout.item_rows.push_back(static_cast<int>(row.value));
    }
    // Counts the rows as given, not those accepted, so a row out of range is not reported again as
    // missing. Five kinds need six rows; more than needed is no fault.
    if (m.item_rows.size() < m.kinds.size() + 1) {
        check.faults.push_back(Fault(ManifestPlace(m.menu_line),
                                     "the menu has " + std::to_string(m.item_rows.size()) + " item rows; its " +
                                         std::to_string(m.kinds.size()) + " kinds and Quit need " +
                                         std::to_string(m.kinds.size() + 1)));
    }
    if (m.kinds.size() > kMostKinds) {
        // Index kMostKinds is the first kind too many, so the fault points at the line where the
        // excess begins.
        check.faults.push_back(Fault(ManifestPlace(m.kinds[kMostKinds].line),
                                     "more than " + std::to_string(kMostKinds) + " kinds (the menu's keys are 1 to 9)"));
    }

    // The kinds.
    std::vector<CheckedKind> kinds;
    std::vector<std::string> set_names;  // the answer set of each kind, by the log name it starts from
    for (std::size_t k = 0; k < m.kinds.size(); ++k) {
        const ManifestKind& mk = m.kinds[k];
        const std::string label = "kind " + std::to_string(k + 1);
        CheckedKind kind;
        kind.text.name = check.Cp437(mk.name, {label, "'s name"}, 24);
        // An empty name here has already been reported by Cp437, so a second fault is avoided. The
        // same test guards the extension below.
        if (!kind.text.name.empty() && (!ValidLogName(kind.text.name) || kind.text.name == "mail")) {
            check.faults.push_back(Fault(ManifestPlace(mk.name.line),
                                         label + "'s name \"" + kind.text.name +
                                             "\" is the log's: lower-case letters, digits and '-', and not \"mail\""));
        }
        kind.text.display_name = check.Cp437(mk.display_name, {label, "'s display_name"}, 30);
        kind.text.menu_label = check.Cp437(mk.menu_label, {label, "'s menu_label"}, label_room, true);
        kind.text.extension = check.Cp437(mk.extension, {label, "'s extension"}, 4);
        if (!kind.text.extension.empty() && !ValidExtension(kind.text.extension)) {
            check.faults.push_back(Fault(ManifestPlace(mk.extension.line),
                                         label + "'s extension \"" + kind.text.extension + "\" must be a dot and 1 to 3 letters or digits"));
        }
        kind.text.title = check.Cp437(mk.title_line, {label, "'s title_line"}, kScreenColumns);
        kind.picture = check.Picture(mk.picture, label + "'s picture");

        // Shared answers: the set of an earlier kind.
        std::string set = kind.text.name;
        if (mk.answers) {
            const std::string& other = mk.answers->value;
            bool earlier = false;
            // Only kinds before this one are searched, so a kind cannot share with itself or with
            // a later one, and no cycle can arise.
            for (std::size_t j = 0; j < k; ++j) earlier = earlier || m.kinds[j].name.value == other;
            if (!earlier) {
                check.faults.push_back(Fault(ManifestPlace(mk.answers->line),
                                             label + "'s answers \"" + other + "\" names no kind before it"));
            } else {
                for (std::size_t j = 0; j < k; ++j) {
                    // Takes the set the other kind ended up with, not its name, so sharing chains:
                    // if kind 3 names kind 2, which shares with kind 1, all three use the set of
                    // kind 1.
                    if (m.kinds[j].name.value == other) set = set_names[j];
                }
            }
        }
        set_names.push_back(set);
        std::vector<std::string> distinct;
        for (const std::string& s : set_names) {
            if (std::find(distinct.begin(), distinct.end(), s) == distinct.end()) distinct.push_back(s);
        }
        // A set's number is its place in order of first appearance: sets coder, artist, coder give
        // 0, 1, 0. Later kinds only add to the end of the list, so numbers already given stay
        // right.
        kind.text.answer_set = static_cast<std::uint8_t>(std::find(distinct.begin(), distinct.end(), set) - distinct.begin());

        // Fields.
        if (mk.fields.size() > kMostFields) {
            check.faults.push_back(Fault(ManifestPlace(mk.fields[kMostFields].line),
                                         label + " has more than " + std::to_string(kMostFields) + " fields"));
        }
        std::vector<bool> placed;
        // Fields past the limit are covered by the one fault above and not checked. This also
        // keeps the count within the fixed array in AnyShared.
        const std::size_t field_count = std::min(mk.fields.size(), kMostFields);
        placed.reserve(field_count);
        kind.fields.reserve(field_count);
        kind.field_names.reserve(field_count);
        for (std::size_t f = 0; f < field_count; ++f) {
            const ManifestField& mf = mk.fields[f];
            const std::string what = label + " field " + std::to_string(f + 1);
            const std::string_view name = check.Cp437View(mf.name, {what, "'s name"}, kScreenColumns);
            // Each range is checked, so that every fault of the field is told.
            const bool column_ok = check.InRange(mf.column, 1, kScreenColumns, {what, "'s column"});
            const bool row_ok = check.InRange(mf.row, 1, kScreenRows, {what, "'s row"});
            const bool limit_ok = check.InRange(mf.limit, 2, 37, {what, "'s limit (1 to 36 characters, and one more)"});
            const bool ok = column_ok && row_ok && limit_ok;
            // The fields are 8 bits wide, so the manifest's numbers go in only when all three
            // passed; otherwise harmless values that fit are used.
            model::Field field{static_cast<std::uint8_t>(ok ? mf.column.value : 1), static_cast<std::uint8_t>(ok ? mf.row.value : 1),
                               static_cast<std::uint8_t>(ok ? mf.limit.value : 2), {}};
            const FieldExtent extent = ExtentOf(field);
            // A field may run on from one row to the next; only the end of the screen stops it. On
            // 80 columns, row 25, column 75, limit 20 starts at cell 1994 and needs 19 cells,
            // ending past 2000.
            if (ok && extent.first + extent.cells > kScreenCells) {
                check.faults.push_back(Fault(ManifestPlace(mf.line), what + " runs past row 25: its " + std::to_string(extent.cells) +
                                                                        " cells from " + CellPlace(extent.first) + " do not fit"));
            }
            kind.field_names.push_back(name);
            kind.fields.push_back(field);
            // Faulty fields are pushed too, so index f means the same field in kind.fields,
            // field_names, placed and mk.fields.
            placed.push_back(ok);
        }
        // Two fields that share a cell, unless one of them says it may: told
        // pair by pair, once marking each field's cells has found one.
        if (AnyShared(kind.fields, placed, mk.fields)) {
            for (std::size_t a = 0; a < kind.fields.size(); ++a) {
                for (std::size_t b = a + 1; b < kind.fields.size(); ++b) {
                    // One field of a pair saying overlaps is enough to allow the sharing.
                    if (!placed[a] || !placed[b] || mk.fields[a].overlaps || mk.fields[b].overlaps) continue;
                    const FieldExtent ea = ExtentOf(kind.fields[a]);
                    const FieldExtent eb = ExtentOf(kind.fields[b]);
                    const int from = std::max(ea.first, eb.first);
                    // The shared cells run from the later start to the earlier end. Cells 170-188
                    // and a field starting at 180 give from = 180, which is below 189, so they
                    // clash from 180 on.
                    if (from < std::min(ea.first + ea.cells, eb.first + eb.cells)) {
                        check.faults.push_back(Fault(ManifestPlace(mk.fields[b].line),
                                                     label + " field " + std::to_string(b + 1) + " overlaps field " + std::to_string(a + 1) +
                                                         " from " + CellPlace(from)));
                    }
                }
            }
        }
        // Made into the pack's row at once, while its picture is where the
        // loader put it; a pack with any fault is dropped whole at the end.
        if (check.faults.empty()) {
            // The names are views into the manifest or the checker, good enough here because
            // AddKind copies them into the pack.
            for (std::size_t f = 0; f < kind.fields.size(); ++f) kind.fields[f].name = kind.field_names[f];
            // The picture can be used without a null test: a picture that did not load has left a
            // fault, and then this branch is not taken.
            pack->AddKind(kind.text, kind.fields, *kind.picture);
        }
        // Kept even when faulty, so that positions in `kinds` match those in m.kinds for the
        // comparison below.
        kinds.push_back(std::move(kind));
    }

    // No two kinds alike where the program tells them apart.
    for (std::size_t a = 0; a < kinds.size(); ++a) {
        for (std::size_t b = a + 1; b < kinds.size(); ++b) {
            // The fault goes on the line of the later kind of the pair and names the earlier one.
            auto same = [&](bool alike, const Text& at, std::string_view what) {
                if (alike) {
                    check.faults.push_back(Fault(ManifestPlace(at.line), "kind " + std::to_string(b + 1) + " has the " + std::string(what) +
                                                                             " of kind " + std::to_string(a + 1)));
                }
            };
            const Pack::KindText& x = kinds[a].text;
            const Pack::KindText& y = kinds[b].text;
            // Extensions are compared without regard to case, so ".ART" and ".art" clash, while
            // names and titles must match exactly. Empty values were reported before and are not
            // counted as alike.
            same(!x.extension.empty() && Upper(x.extension) == Upper(y.extension), m.kinds[b].extension, "extension");
            same(!x.name.empty() && x.name == y.name, m.kinds[b].name, "name");
            same(!x.title.empty() && x.title == y.title, m.kinds[b].title_line, "title_line");
        }
    }

    // The faults may come from any stage, including those passed in; a single one is enough for
    // the caller to get no pack.
    if (!check.faults.empty()) return {std::move(check.faults), nullptr};
    return {{}, std::move(pack)};
}

}  // namespace appgen::packs
