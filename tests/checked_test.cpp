// A pack's checked copy: the pack it gives is the one the full read gives,
// for the built-in pack written out and for a group's own; a copy of a pack
// changed since it was made, of another program, or damaged, gives nothing.
#include "packs/checked.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "fourth_wall_pack.h"
#include "packs/builtin_pack.h"

namespace appgen::packs {
namespace {

// The program name written into each copy. FromCopy must give the same one to get a pack back; a
// test below passes another and expects nothing.
constexpr std::string_view kProgram = "appgen test";

using Files = std::map<std::string, std::string>;

// The function returns a value, so it can't use ASSERT. On failure it records the fault and
// returns an empty map, and Manifest then throws on it.
Files BuiltInFiles() {
    Files files;
    const auto written = BuiltInPackFiles("20270104");
    EXPECT_TRUE(written.ok());
    if (written.ok()) {
        for (const PackFile& f : *written) files[f.path] = f.bytes;
    }
    return files;
}

// The function returned keeps a reference to `files`, not a copy, so the map must outlive it. The
// size it is passed is ignored.
ReadPackFile Reader(const Files& files) {
    return [&files](const std::string& path, std::size_t) -> Result<std::string> {
        const auto found = files.find(path);
        if (found == files.end()) return FailureOf(path, Cause::kMissing);
        return found->second;
    };
}

// Returns a reference into the map, and throws if there is no manifest.
const std::string& Manifest(const Files& files) { return files.at(std::string(kManifestName)); }

// The full read, and the copy written of what it read.
struct Checked {
    std::shared_ptr<const Pack> pack;
    std::string copy;
};

// CheckPack fills `source` as it reads, and WriteChecked makes the copy from it, so the check has
// to come first.
Checked CheckAndCopy(const Files& files) {
    PackSource source;
    const PackCheck check = CheckPack(Manifest(files), Reader(files), &source);
    for (const Failure& f : check.faults) ADD_FAILURE() << f.Message();
    return {check.pack, WriteChecked(source, kProgram)};
}

// The copy is never opened alone: the pack's present manifest and files go with it, so that a
// change in them can be noticed.
std::shared_ptr<const Pack> FromCopy(const std::string& copy, const Files& files, std::string_view program = kProgram) {
    return PackFromChecked(copy, Manifest(files), Reader(files), program);
}

// Two packs hold their packed pictures at different addresses, so the bytes are compared and not
// the pointers.
std::vector<std::uint8_t> Bytes(const PackedScreen& screen) { return {screen.bytes, screen.bytes + screen.length}; }

// Compares the packs part by part, so that a failure names the kind and the member. An ASSERT in
// here ends only this function, not the test that called it.
void ExpectSamePack(const Pack& a, const Pack& b) {
    EXPECT_EQ(a.group, b.group);
    EXPECT_EQ(a.title, b.title);
    EXPECT_EQ(a.menu, b.menu);
    EXPECT_EQ(a.credits, b.credits);
    EXPECT_EQ(a.menu_layout, b.menu_layout);
    ASSERT_EQ(a.Kinds().size(), b.Kinds().size());
    for (std::size_t k = 0; k < a.Kinds().size(); ++k) {
        const model::Kind& x = a.Kinds()[k];
        const model::Kind& y = b.Kinds()[k];
        SCOPED_TRACE(std::string(x.name));
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.display_name, y.display_name);
        EXPECT_EQ(x.menu_label, y.menu_label);
        EXPECT_EQ(x.extension, y.extension);
        EXPECT_EQ(x.title, y.title);
        EXPECT_EQ(x.answer_set, y.answer_set);
        ASSERT_EQ(x.fields.size(), y.fields.size());
        for (std::size_t f = 0; f < x.fields.size(); ++f) {
            EXPECT_EQ(x.fields[f].column, y.fields[f].column);
            EXPECT_EQ(x.fields[f].row, y.fields[f].row);
            EXPECT_EQ(x.fields[f].limit, y.fields[f].limit);
            EXPECT_EQ(x.fields[f].name, y.fields[f].name);
        }
        // The packed bytes must be the same, not just draw the same; the form's unpacked picture
        // is compared after them.
        EXPECT_EQ(Bytes(*x.picture), Bytes(*y.picture));
        EXPECT_EQ(a.FormPicture(k), b.FormPicture(k));
    }
}

struct NamedPack {
    const char* name;
    Files files;
};

std::vector<NamedPack> Packs() { return {{"built-in", BuiltInFiles()}, {"fourth wall", testing::FourthWallPack()}}; }

// Runs for both packs, since the built-in one has no credits picture and only the group's own is
// sure to be made apart from the program's tables.
TEST(CheckedCopy, GivesThePackTheFullReadGives) {
    for (const NamedPack& named : Packs()) {
        SCOPED_TRACE(named.name);
        const Checked checked = CheckAndCopy(named.files);
        ASSERT_TRUE(checked.pack);
        const auto cached = FromCopy(checked.copy, named.files);
        ASSERT_TRUE(cached);
        ExpectSamePack(*checked.pack, *cached);
        // Written again from the same files, the copy is the same bytes.
        EXPECT_EQ(CheckAndCopy(named.files).copy, checked.copy);
    }
}

TEST(CheckedCopy, IsNotUsedOnceThePackChanged) {
    struct Change {
        const char* what;
        std::string path;  // the file changed
        std::string from, to;
    };
    // Most of these keep the length of the file, so a comparison of sizes would miss them. The
    // last changes only a comment, which alters no value of the pack but still makes the copy
    // stale.
    const Change changes[] = {
        {"a byte of the title picture", "title.ans", "FOURTH WALL", "FOURTH HALL"},
        {"a kind's picture", "trk.ans", "age:", "age?"},
        {"a .BIN picture's cell", "demo.bin", "c\x1Fr", "C\x1Fr"},
        {"a field's name in the manifest", "forms.toml", "\"handle\"", "\"handle!\""},
        {"a comment in the manifest", "forms.toml", "group = ", "# new\ngroup = "},
    };
    const Files files = testing::FourthWallPack();
    const Checked checked = CheckAndCopy(files);
    // The copy must work on the unchanged files first, or the refusals below would prove nothing.
    ASSERT_TRUE(FromCopy(checked.copy, files));
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        // Each change starts again from the untouched files, so one edit can't hide another.
        Files edited = files;
        std::string& text = edited.at(change.path);
        const std::size_t at = text.find(change.from);
        // Without this a text no longer in the pack would make replace() throw, since npos is past
        // the end.
        ASSERT_NE(at, std::string::npos);
        text.replace(at, change.from.size(), change.to);
        EXPECT_FALSE(FromCopy(checked.copy, edited));
        // The full read of the edited pack is sound, so it is what starts.
        EXPECT_TRUE(CheckPack(Manifest(edited), Reader(edited)).pack);
    }
    Files missing = files;
    missing.erase("pix.ans");
    EXPECT_FALSE(FromCopy(checked.copy, missing));
    EXPECT_FALSE(FromCopy(checked.copy, files, "appgen other"));
}

// Whatever is wrong with the copy, the answer is no pack, never a partly filled one: empty, too
// long, cut short or altered.
TEST(CheckedCopy, ADamagedCopyGivesNothing) {
    const Files files = BuiltInFiles();
    const std::string copy = CheckAndCopy(files).copy;
    ASSERT_TRUE(FromCopy(copy, files));
    EXPECT_FALSE(FromCopy("", files));
    EXPECT_FALSE(FromCopy(copy + "x", files));
    // The copy alone plus kCheckedLimit bytes is over the limit, whatever the copy's own size.
    EXPECT_FALSE(FromCopy(copy + std::string(kCheckedLimit, '\0'), files));
    // Cut anywhere, or any byte changed: the header, a count, a length, a
    // value, a cell.
    for (std::size_t n = 0; n < copy.size(); n += 13) EXPECT_FALSE(FromCopy(copy.substr(0, n), files)) << "cut at " << n;
    for (std::size_t at = 0; at < copy.size(); at += 7) {
        std::string damaged = copy;
        // An exclusive or with a value that isn't zero always changes the byte: 'A' becomes 0 and
        // 0 becomes 'A'. Each pass starts from a fresh copy, so only one byte is wrong at a time.
        damaged[at] = static_cast<char>(damaged[at] ^ 0x41);
        EXPECT_FALSE(FromCopy(damaged, files)) << "byte " << at;
    }
}

}  // namespace
}  // namespace appgen::packs
