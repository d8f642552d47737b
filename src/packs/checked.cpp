// The checked copy of a pack: written from what a full check read, read back
// with every length bounded, used only while the pack's files match it.
#include "packs/checked.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

// XXH3, inlined from its header: nothing to link, nothing loaded at start.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace appgen::packs {
namespace {

// Writes a checked pack as one string of bytes and turns such bytes back into a pack. Writer and
// Reader are the two halves of one layout: Values puts the fields in a fixed order and ReadChecked
// takes them in the same order, so neither can change without the other and kFormat. Digester
// hashes program, manifest, pictures and values in one sequence for both directions.
// PackFromChecked joins the parts: it parses the copy, reads the pictures' files again, compares
// digests and then runs CheckManifest, and a failure at any step gives no pack.
constexpr std::string_view kMagic{"appgen checked forms\r\n\x1a\n", 24};
// The layout of the values, and how the pictures and the manifest's values
// are read into them: a change of either is a new format.
constexpr std::uint32_t kFormat = 2;
// 24 bytes of magic, 4 of format and 16 of digest: the values start at byte 44.
constexpr std::size_t kHeaderBytes = kMagic.size() + 4 + std::tuple_size_v<Digest>;

// Bounds of a copy's values: those of a sound pack, with room.
constexpr std::uint32_t kMostLine = 1u << 24;
constexpr std::uint32_t kMostItemRows = 64;
// The 3 are the title, menu and credits pictures.
constexpr std::uint32_t kMostPictures = 3 + kMostKinds;
constexpr std::uint32_t kMostPacked = 0xFFFF;  // PackedScreen's length
// The flags of written cells are packed eight to a byte, and the loop in Values steps by 8, so a
// remainder would run past the last cell.
static_assert(kScreenCells % 8 == 0);
// The cells are kept as they lie in memory, a character then its attribute.
static_assert(sizeof(ScreenBuffer) == 2 * kScreenCells && offsetof(Cell, character) == 0 && offsetof(Cell, attribute) == 1 &&
              std::is_trivially_copyable_v<Cell>);


// Appends to `out` with the low byte first, by shifts, so the bytes do not depend on the machine's
// own order. Apart from clamping line numbers it enforces no bounds; those are the Reader's.
class Writer {
public:
    std::string out;

    void U8(std::uint8_t v) { out += static_cast<char>(v); }
    void U32(std::uint32_t v) {
        // 0x0102 goes out as 02 01 00 00.
        for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    void I64(std::int64_t v) {
        // Shifting the unsigned value keeps the sign bits as plain bits: -1 becomes eight FF
        // bytes, which I64 of the Reader turns back into -1.
        const auto u = static_cast<std::uint64_t>(v);
        for (int i = 0; i < 8; ++i) out += static_cast<char>((u >> (8 * i)) & 0xFF);
    }
    void Bytes(std::string_view bytes) {
        U32(static_cast<std::uint32_t>(bytes.size()));
        out += bytes;
    }
    // Clamped to what Reader::Line accepts, since one line number over the bound would make the
    // whole copy unreadable. A negative line becomes 0.
    void Line(int line) { U32(static_cast<std::uint32_t>(std::clamp<int>(line, 0, kMostLine))); }
    void Put(const Text& text) {
        Line(text.line);
        Bytes(text.value);
    }
    void Put(const Number& number) {
        Line(number.line);
        I64(number.value);
    }
    void Put(const std::optional<Text>& text) {
        U8(text ? 1 : 0);
        if (text) Put(*text);
    }
};

// Reads from the bytes there are; the first read past them, or past a bound,
// fails the whole copy.
class Reader {
public:
    explicit Reader(std::string_view bytes) : rest_(bytes) {}

    // Once false it stays false: from then on Take gives nothing and numbers come back as 0. A
    // caller can therefore read a run of values and test once at the end.
    bool ok = true;
    // Bytes left over fail the copy just as missing ones do.
    bool Done() const { return ok && rest_.empty(); }

    std::uint8_t U8() {
        const std::string_view b = Take(1);
        return b.empty() ? 0 : static_cast<std::uint8_t>(b[0]);
    }
    std::uint32_t U32() {
        const std::string_view b = Take(4);
        std::uint32_t v = 0;
        // Without the step through unsigned char, a byte from 0x80 up could be sign-extended and
        // set all the higher bits. After a failed Take the view is empty and the result is 0.
        for (std::size_t i = 0; i < b.size(); ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])) << (8 * i);
        return v;
    }
    std::int64_t I64() {
        const std::string_view b = Take(8);
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < b.size(); ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(b[i])) << (8 * i);
        return static_cast<std::int64_t>(v);
    }
    // A count or a length, failed when it is over `most`.
    std::uint32_t Count(std::uint32_t most) {
        const std::uint32_t n = U32();
        if (n > most) ok = false;
        // A failed count is given as 0, so that callers may reserve and loop on it without a test
        // of their own.
        return ok ? n : 0;
    }
    std::string_view Bytes(std::uint32_t most) { return Take(Count(most)); }
    bool Flag() {
        const std::uint8_t v = U8();
        // Only 0 and 1 are flags; another byte means the reading is out of step or the copy is
        // damaged.
        if (v > 1) ok = false;
        return v == 1;
    }
    int Line() { return static_cast<int>(Count(kMostLine)); }
    Text GetText() {
        Text text;
        text.line = Line();
        text.value = std::string(Bytes(static_cast<std::uint32_t>(kManifestLimit)));
        return text;
    }
    Number GetNumber() {
        Number number;
        number.line = Line();
        number.value = I64();
        return number;
    }
    std::optional<Text> GetOptionalText() {
        if (!Flag()) return std::nullopt;
        return GetText();
    }

    std::string_view Take(std::size_t n) {
        // The length is tested against the bytes left before anything is cut off. The result is a
        // view into the caller's bytes, not a copy, so those bytes must outlive it.
        if (!ok || n > rest_.size()) {
            ok = false;
            return {};
        }
        const std::string_view taken = rest_.substr(0, n);
        rest_.remove_prefix(n);
        return taken;
    }

private:
    std::string_view rest_;
};

// Lays out all that the digest covers as the copy's values. The order of the calls is the format:
// nothing in the bytes names a field, so a swap here would be read back as the wrong field without
// an error where the types agree.
std::string Values(const PackSource& source) {
    const Manifest& m = source.manifest;
    Writer w;
    w.Put(m.group);
    w.Put(m.title);
    w.Put(m.menu);
    w.Put(m.credits);
    w.Put(m.label_column);
    w.Put(m.lit_foreground);
    w.Put(m.lit_background);
    w.U32(static_cast<std::uint32_t>(m.item_rows.size()));
    for (const Number& row : m.item_rows) w.Put(row);
    w.Put(m.quit_label);
    w.Line(m.menu_line);
    w.U32(static_cast<std::uint32_t>(m.kinds.size()));
    for (const ManifestKind& kind : m.kinds) {
        for (const Text* text : {&kind.name, &kind.display_name, &kind.menu_label, &kind.extension, &kind.title_line, &kind.picture}) {
            w.Put(*text);
        }
        w.Put(kind.answers);
        w.Line(kind.line);
        w.U32(static_cast<std::uint32_t>(kind.fields.size()));
        for (const ManifestField& field : kind.fields) {
            w.Put(field.column);
            w.Put(field.row);
            w.Put(field.limit);
            w.Put(field.name);
            w.U8(field.overlaps ? 1 : 0);
            w.Line(field.line);
        }
    }
    w.U32(static_cast<std::uint32_t>(source.pictures.size()));
    for (const PackSource::Picture& picture : source.pictures) {
        w.Bytes(picture.path);
        // Only the file's size is kept, not its bytes. PackFromChecked uses the size as its read
        // limit, and the digest stands for the contents.
        w.U32(static_cast<std::uint32_t>(picture.bytes.size()));
        w.U8(picture.cells.ice ? 1 : 0);
        // The packed form, and the cells where a start needs them (the
        // title, menu and credits are drawn from their cells) or the packed
        // form does not give them.
        const std::vector<std::uint8_t> packed = PackPicture(picture.cells);
        w.Bytes(std::string_view(reinterpret_cast<const char*>(packed.data()), packed.size()));
        const bool form = std::any_of(m.kinds.begin(), m.kinds.end(),
                                      [&](const ManifestKind& kind) { return kind.picture.value == picture.path; });
        bool cells = !form || packed.size() > kMostPacked;
        if (!cells) {
            // Reached only when the packed form is no longer than kMostPacked, so the narrowing to
            // 16 bits loses nothing.
            ArtPicture unpacked = PictureOfPacked(PackedScreen{packed.data(), static_cast<std::uint16_t>(packed.size()), picture.cells.ice});
            // Set alike on both sides, so that the comparison turns on the cells and not on this
            // flag, which is stored by itself.
            unpacked.ice = picture.cells.ice;
            cells = unpacked != picture.cells;
        }
        w.U8(cells ? 1 : 0);
        // The reader skips the same two blocks when it reads a 0 here.
        if (!cells) continue;
        // The asserts at the top hold the cells to two bytes each, character first, which is what
        // allows copying them straight from memory.
        w.out.append(reinterpret_cast<const char*>(picture.cells.cells.data()), sizeof picture.cells.cells);
        for (std::size_t i = 0; i < kScreenCells; i += 8) {
            std::uint8_t bits = 0;
            // Cell i is bit i % 8 of byte i / 8: if only cells 8 and 10 of the second group are
            // written, byte 1 is 1 + 4 = 5.
            for (std::size_t b = 0; b < 8; ++b) bits |= static_cast<std::uint8_t>(picture.cells.written[i + b] ? 1u << b : 0u);
            w.U8(bits);
        }
    }
    // A member is not moved by a plain return, so the move is spelled out to spare a copy of the
    // string.
    return std::move(w.out);
}

// The digest, taken a file at a time so that no file need be kept.
class Digester {
public:
    // Calls must come in this order: the constructor, Picture once per picture in the copy's
    // order, then Finish once. Finish adds the values to the running state, so a second call would
    // give another digest.
    Digester(std::string_view program, std::string_view manifest) {
        XXH3_128bits_reset(&state_);
        Add(kMagic);
        Add(std::to_string(kFormat));
        Add(program);
        Add(manifest);
    }
    void Picture(std::string_view path, std::string_view bytes) {
        Add(path);
        Add(bytes);
    }
    Digest Finish(std::string_view values) {
        Add(values);
        XXH128_canonical_t canonical;
        // The canonical form has a fixed byte order, so the digest's bytes are the same on every
        // machine.
        XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(&state_));
        Digest digest{};
        std::memcpy(digest.data(), canonical.digest, digest.size());
        return digest;
    }

private:
    // Each part with its length before it, so that no two packs' parts run together alike.
    void Add(std::string_view bytes) {
        std::uint8_t length[8];
        // With lengths, "ab" then "c" hashes 2, ab, 1, c, and "a" then "bc" hashes 1, a, 2, bc;
        // without them both would be abc.
        for (int i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>((static_cast<std::uint64_t>(bytes.size()) >> (8 * i)) & 0xFF);
        XXH3_128bits_update(&state_, length, sizeof length);
        XXH3_128bits_update(&state_, bytes.data(), bytes.size());
    }

    XXH3_state_t state_;
};

}  // namespace

Digest PackDigest(std::string_view program, std::string_view manifest,
                  const std::vector<std::pair<std::string_view, std::string_view>>& pictures, std::string_view values) {
    Digester digester(program, manifest);
    for (const auto& [path, bytes] : pictures) digester.Picture(path, bytes);
    return digester.Finish(values);
}

std::string WriteChecked(const PackSource& source, std::string_view program) {
    // The values are made first because the digest covers them too.
    const std::string values = Values(source);
    std::vector<std::pair<std::string_view, std::string_view>> pictures;
    // Views into `source`, which outlives the call; no picture is copied for the hash.
    for (const PackSource::Picture& picture : source.pictures) pictures.emplace_back(picture.path, picture.bytes);
    const Digest digest = PackDigest(program, source.manifest_bytes, pictures, values);
    Writer w;
    w.out = kMagic;
    w.U32(kFormat);
    w.out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    w.out += values;
    return std::move(w.out);
}

std::optional<CheckedCopy> ReadChecked(std::string_view bytes) {
    // The size test comes first, as the fixed offsets used below rely on at least kHeaderBytes
    // being there.
    if (bytes.size() > kCheckedLimit || bytes.size() < kHeaderBytes || bytes.substr(0, kMagic.size()) != kMagic) return std::nullopt;
    Reader header(bytes.substr(kMagic.size(), 4));
    if (header.U32() != kFormat) return std::nullopt;
    CheckedCopy copy;
    std::memcpy(copy.digest.data(), bytes.data() + kMagic.size() + 4, copy.digest.size());
    copy.values = bytes.substr(kHeaderBytes);

    Reader r(copy.values);
    Manifest& m = copy.manifest;
    m.group = r.GetText();
    m.title = r.GetText();
    m.menu = r.GetText();
    m.credits = r.GetOptionalText();
    m.label_column = r.GetNumber();
    m.lit_foreground = r.GetNumber();
    m.lit_background = r.GetNumber();
    // Each list is read in this way: the count is bounded before the loop, and r.ok ends it at the
    // first failed read instead of adding empty entries up to the count.
    for (std::uint32_t n = r.Count(kMostItemRows); r.ok && n > 0; --n) m.item_rows.push_back(r.GetNumber());
    m.quit_label = r.GetText();
    m.menu_line = r.Line();
    const std::uint32_t kinds = r.Count(kMostKinds);
    m.kinds.reserve(kinds);
    for (std::uint32_t n = kinds; r.ok && n > 0; --n) {
        // The reference holds only until the next emplace_back, so a kind is filled completely
        // before another is added.
        ManifestKind& kind = m.kinds.emplace_back();
        for (Text* text : {&kind.name, &kind.display_name, &kind.menu_label, &kind.extension, &kind.title_line, &kind.picture}) {
            *text = r.GetText();
        }
        kind.answers = r.GetOptionalText();
        kind.line = r.Line();
        const std::uint32_t fields = r.Count(kMostFields);
        kind.fields.reserve(fields);
        for (std::uint32_t f = fields; r.ok && f > 0; --f) {
            ManifestField& field = kind.fields.emplace_back();
            field.column = r.GetNumber();
            field.row = r.GetNumber();
            field.limit = r.GetNumber();
            field.name = r.GetText();
            field.overlaps = r.Flag();
            field.line = r.Line();
        }
    }
    const std::uint32_t pictures = r.Count(kMostPictures);
    copy.pictures.reserve(pictures);
    for (std::uint32_t n = pictures; r.ok && n > 0; --n) {
        std::string path(r.Bytes(static_cast<std::uint32_t>(kManifestLimit)));
        const std::uint32_t file_size = r.Count(static_cast<std::uint32_t>(kPictureLimit));
        const bool ice = r.Flag();
        const std::string_view packed = r.Bytes(kMostPacked);
        // Both stay empty when the flag is 0, which tells later code that the packed form gives
        // the picture.
        std::string_view cells, written;
        if (r.Flag()) {
            cells = r.Take(sizeof(ScreenBuffer));
            written = r.Take(kScreenCells / 8);
        }
        if (!r.ok) break;
        CheckedCopy::Picture& kept = copy.pictures.emplace_back();
        kept.path = std::move(path);
        kept.file_size = file_size;
        kept.ice = ice;
        kept.cells = cells;
        kept.written = written;
        kept.packed = packed;
    }
    // The one test for all the reads above: a failure anywhere among them, or bytes left over,
    // discards everything read so far.
    if (!r.Done()) return std::nullopt;
    return copy;
}

void CheckedCopy::Picture::Into(LoadedPicture& picture) const {
    // Views of the copy's bytes: the checks copy out what they keep.
    CopiedPicture& copied = picture.copied.emplace();
    copied.cells = cells;
    copied.written = written;
    copied.ice = ice;
    copied.packed = std::span(reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size());
    picture.packed = copied.packed;
}

std::shared_ptr<const Pack> PackFromChecked(std::string copy_bytes, std::string_view manifest, const ReadPackFile& read_file,
                                            std::string_view program) {
    if (manifest.size() > kManifestLimit) return nullptr;
    // Held by the pack, whose kinds' pictures point into it.
    const auto held = std::make_shared<const std::string>(std::move(copy_bytes));
    const std::optional<CheckedCopy> copy = ReadChecked(*held);
    if (!copy) return nullptr;
    // Pictures are hashed as they are read, so only one file's bytes are held at a time.
    Digester digester(program, manifest);
    for (const CheckedCopy::Picture& kept : copy->pictures) {
        if (PathFault(kept.path)) return nullptr;  // never read a path the pack may not name
        // Asked for the size it had and no more: any other size is a change.
        const Result<std::string> bytes = read_file(kept.path, kept.file_size);
        if (!bytes.ok() || bytes->size() != kept.file_size) return nullptr;
        digester.Picture(kept.path, *bytes);
    }
    // Covers the program, the manifest, every picture and the values at once; it can be compared
    // only after the last picture has been added.
    if (digester.Finish(copy->values) != copy->digest) return nullptr;

    LoadedPicture scratch;  // each picture in turn: the checks copy what they keep
    // Stands in for reading and decoding picture files. The pointer it returns is to `scratch`, so
    // its contents last only until the next call.
    const LoadPicture picture = [&](const std::string& path) -> Result<const LoadedPicture*> {
        for (const CheckedCopy::Picture& kept : copy->pictures) {
            if (kept.path != path) continue;
            kept.Into(scratch);
            return &scratch;
        }
        return Failure{path, "not in the checked copy", Cause::kBadData};
    };
    // A matching digest does not replace the checks: the values go through the manifest's own, and
    // a single fault gives no pack.
    PackCheck check = CheckManifest(copy->manifest, picture, {}, held);
    return check.faults.empty() ? std::move(check.pack) : nullptr;
}

}  // namespace appgen::packs
