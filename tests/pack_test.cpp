// Form packs: a sound pack read into rows of the table of kinds' shape, and a
// table of broken packs, each fault named with its place.
#include "packs/pack.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace appgen::packs {
namespace {

// A small sound pack: two kinds, the second sharing the first's answers.
const std::string kManifest = R"(group = "Fourth Wall"

[pictures]
title = "title.ans"
menu = "art/menu.bin"

[menu]
label_column = 20
item_rows = [5, 6, 7]
lit_foreground = 14
lit_background = 1
quit_label = "Quit é"

[[kinds]]
name = "pixeler"
display_name = "Pixel artist"
menu_label = "Pixels"
extension = ".PIX"
title_line = "PIXEL APP"
picture = "pix.ans"
fields = [
  { column = 10, row = 3, limit = 20, name = "handle" },
  { column = 75, row = 3, limit = 10, name = "wraps on" },
]

[[kinds]]
name = "tracker"
display_name = "Tracker"
menu_label = "Tracks ☼"
extension = ".TRK"
title_line = "TRACKER APP"
picture = "trk.ans"
answers = "pixeler"
fields = [
  { column = 5, row = 10, limit = 37, name = "tunes, line 1 of 2" },
  { column = 5, row = 11, limit = 37, name = "tunes, line 2 of 2" },
  { column = 30, row = 10, limit = 10, name = "over", overlaps = true },
]
)";

// Returns a fresh map on each call, so a case can erase or overwrite one entry without touching
// the next case's files. The keys must match the picture paths in kManifest letter for letter,
// since Check looks them up as they are written there.
std::map<std::string, std::string> SoundFiles() {
    // The .bin entry is character and attribute pairs: "M\x1eM\x1e" is two cells, each an M with
    // attribute 0x1E.
    return {
        {"title.ans", "\x1b[1;33mFOURTH WALL\r\n"},
        {"art/menu.bin", "M\x1eM\x1e"},
        {"pix.ans", "\x1b[2J\x1b[3;1Hhandle:"},
        {"trk.ans", "\x1b[10;1Htunes"},
    };
}

// Runs CheckPack on a manifest with the map standing in for the disk. The reader borrows the map
// by reference, so the map has to outlive the call; a temporary passed as an argument does, since
// it lives until the full expression ends.
PackCheck Check(const std::string& manifest, const std::map<std::string, std::string>& files) {
    // The size argument is left unnamed and unused: a file comes back whole however large it is,
    // so the "larger than" fault of PictureOverItsBound has to come from CheckPack and not from
    // this reader.
    return CheckPack(manifest, [&](const std::string& path, std::size_t) -> Result<std::string> {
        const auto found = files.find(path);
        // The failure carries the bare path, which is why MissingPicture expects the place
        // "trk.ans" with no row or column.
        if (found == files.end()) return FailureOf(path, Cause::kMissing);
        return found->second;
    });
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_NE(at, std::string::npos) << from;
    // Without this guard a missing text would make replace throw std::out_of_range at npos; with
    // it the test goes on with the text unchanged and the failure already noted.
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(CheckPack, ASoundPackIsRowsOfTheKindsTable) {
    const PackCheck check = Check(kManifest, SoundFiles());
    // The streamed message is evaluated only when the assertion fails, so front() is never called
    // on an empty list.
    ASSERT_TRUE(check.faults.empty()) << check.faults.front().Message();
    ASSERT_TRUE(check.pack);
    const Pack& pack = *check.pack;
    EXPECT_EQ(pack.group, "Fourth Wall");
    // 0x1E is the lit background 1 in the high four bits and the lit foreground 14 in the low
    // four: 1 * 16 + 14 = 30. The é of the quit label, two bytes in the UTF-8 manifest, becomes
    // the single code page 437 byte 0x82.
    EXPECT_EQ(pack.menu_layout, (MenuLayout{20, {5, 6, 7}, 0x1E, "Quit \x82"}));
    ASSERT_EQ(pack.Kinds().size(), 2u);
    const model::Kind& tracker = pack.Kinds()[1];
    EXPECT_EQ(tracker.name, "tracker");
    EXPECT_EQ(tracker.menu_label, "Tracks \x0F");  // ☼ in code page 437
    EXPECT_EQ(tracker.extension, ".TRK");
    EXPECT_EQ(tracker.title, "TRACKER APP");
    ASSERT_EQ(tracker.fields.size(), 3u);
    EXPECT_EQ(tracker.fields[1].row, 11);
    EXPECT_EQ(tracker.fields[1].name, "tunes, line 2 of 2");
    // Compares addresses, not contents: both lookups must return the pack's own row, not an equal
    // copy.
    EXPECT_EQ(pack.KindOfTitle("PIXEL APP"), &pack.Kinds()[0]);
    EXPECT_EQ(pack.KindNamed("tracker"), &tracker);
    // Tracker names "pixeler" as its answers, so the two kinds make one set. Its 3 slots are the
    // larger of pixeler's two fields and tracker's three, not their sum.
    EXPECT_EQ(pack.AnswerSetCount(), 1u);
    EXPECT_EQ(pack.AnswerSetSlots(0), 3u);
    // The row's packed picture is the picture read.
    EXPECT_EQ(PictureOfPacked(*pack.Kinds()[0].picture), pack.FormPicture(0));
    // Cells run row by row, 80 to a row, so index 2 * 80 is row 3, column 1, where pix.ans moves
    // the cursor before it writes "handle:".
    EXPECT_EQ(pack.FormPicture(0).cells[2 * 80].character, 'h');
    EXPECT_EQ(pack.menu.cells[1], (Cell{'M', 0x1E}));
}

// Each case breaks the sound pack in one spot. The geometry follows from the 80 by 25 screen: in
// WrappedFieldOverlaps, field 2 starts at column 75 with limit 10, fills the six columns to 80 and
// goes on at row 4, column 1, where field 1 has been moved. In LabelPastColumn80, a label at
// column 20 has 61 columns up to 80, so 62 characters are one too many.
TEST(CheckPack, EveryFaultIsNamedWithItsPlace) {
    struct Case {
        const char* name;
        std::string manifest;
        std::map<std::string, std::string> files;
        // Compared whole with a fault's what, so it must give the exact file, line, row and
        // column; why_part need only occur somewhere in the reason.
        std::string place;
        std::string why_part;
    } cases[] = {
        {"NotToml", Replaced(kManifest, "[menu]", "[menu"), SoundFiles(), "forms.toml, line 7", "not TOML"},
        {"UnknownKey", Replaced(kManifest, "quit_label", "colour = 3\nquit_label"), SoundFiles(), "forms.toml, line 12",
         "[menu] has no key \"colour\""},
        {"MissingKey", Replaced(kManifest, "display_name = \"Tracker\"\n", ""), SoundFiles(), "forms.toml, line 26",
         "kind 2 needs \"display_name\""},
        {"WrongType", Replaced(kManifest, "label_column = 20", "label_column = \"20\""), SoundFiles(),
         "forms.toml, line 8", "must be a whole number"},
        {"MissingPicture", kManifest, [] { auto f = SoundFiles(); f.erase("trk.ans"); return f; }(), "trk.ans",
         "no such file"},
        {"UnreadablePicture", kManifest, [] { auto f = SoundFiles(); f["pix.ans"] = "\x1b[26;3HX"; return f; }(),
         "pix.ans, row 26, column 3", "past row 25"},
        {"BinOfHalfACell", kManifest, [] { auto f = SoundFiles(); f["art/menu.bin"] = "MMM"; return f; }(),
         "art/menu.bin, row 1, column 2", "no attribute byte"},
        {"PictureOverItsBound", kManifest, [] { auto f = SoundFiles(); f["title.ans"] = std::string(kPictureLimit + 1, 'x'); return f; }(),
         "title.ans", "larger than"},
        {"PathLeavesThePack", Replaced(kManifest, "\"pix.ans\"", "\"../pix.ans\""), SoundFiles(), "forms.toml, line 20",
         "leaves the pack"},
        {"AbsolutePath", Replaced(kManifest, "\"title.ans\"", "\"/etc/title.ans\""), SoundFiles(), "forms.toml, line 4",
         "absolute"},
        {"NotAnArtFile", Replaced(kManifest, "\"title.ans\"", "\"title.png\""), SoundFiles(), "forms.toml, line 4",
         ".ans or a .bin"},
        {"FieldOffTheScreen", Replaced(kManifest, "column = 10, row = 3", "column = 81, row = 3"), SoundFiles(),
         "forms.toml, line 22", "field 1's column is 81"},
        {"FieldPastRow25", Replaced(kManifest, "column = 5, row = 11", "column = 60, row = 25"), SoundFiles(),
         "forms.toml, line 36", "runs past row 25"},
        {"FieldsOverlap", Replaced(kManifest, "column = 75, row = 3", "column = 25, row = 3"), SoundFiles(),
         "forms.toml, line 23", "field 2 overlaps field 1 from row 3, column 25"},
        {"WrappedFieldOverlaps", Replaced(kManifest, "column = 10, row = 3", "column = 1, row = 4"), SoundFiles(),
         "forms.toml, line 23", "overlaps field 1 from row 4, column 1"},
        {"LimitTooLarge", Replaced(kManifest, "limit = 20", "limit = 38"), SoundFiles(), "forms.toml, line 22",
         "limit (1 to 36 characters, and one more) is 38"},
        {"LimitTooSmall", Replaced(kManifest, "limit = 20", "limit = 1"), SoundFiles(), "forms.toml, line 22", "is 1"},
        {"SameExtension", Replaced(kManifest, "\".TRK\"", "\".pix\""), SoundFiles(), "forms.toml, line 30",
         "kind 2 has the extension of kind 1"},
        {"SameLogName", Replaced(kManifest, "\"tracker\"", "\"pixeler\""), SoundFiles(), "forms.toml, line 27",
         "kind 2 has the name of kind 1"},
        {"SameTitleLine", Replaced(kManifest, "\"TRACKER APP\"", "\"PIXEL APP\""), SoundFiles(), "forms.toml, line 31",
         "title_line of kind 1"},
        {"TooFewItemRows", Replaced(kManifest, "[5, 6, 7]", "[5, 6]"), SoundFiles(), "forms.toml, line 7",
         "2 item rows; its 2 kinds and Quit need 3"},
        {"NotCodePage437", Replaced(kManifest, "\"Pixel artist\"", "\"Pixel ✓ artist\""), SoundFiles(),
         "forms.toml, line 16", "code page 437 cannot hold"},
        {"ControlInATitle", Replaced(kManifest, "\"PIXEL APP\"", "\"PIXEL\\rAPP\""), SoundFiles(), "forms.toml, line 19",
         "control code"},
        {"LabelPastColumn80", Replaced(kManifest, "\"Pixels\"", "\"" + std::string(62, 'p') + "\""), SoundFiles(),
         "forms.toml, line 17", "1 to 61 characters"},
        {"LogNameOfTheMailLines", Replaced(kManifest, "\"tracker\"", "\"mail\""), SoundFiles(), "forms.toml, line 27",
         "not \"mail\""},
        {"BadExtension", Replaced(kManifest, "\".PIX\"", "\"PIX\""), SoundFiles(), "forms.toml, line 18", "a dot and 1 to 3"},
        {"AnswersOfNoEarlierKind", Replaced(kManifest, "answers = \"pixeler\"", "answers = \"tracker\""), SoundFiles(),
         "forms.toml, line 33", "names no kind before it"},
        {"NoFields", Replaced(Replaced(kManifest, "  { column = 5, row = 10, limit = 37, name = \"tunes, line 1 of 2\" },\n", ""),
                              "  { column = 5, row = 11, limit = 37, name = \"tunes, line 2 of 2\" },\n  { column = 30, row = 10, limit = 10, name = \"over\", overlaps = true },\n", ""),
         SoundFiles(), "forms.toml, line 34", "has no fields"},
        {"PastAsciiOutsideAString", Replaced(kManifest, "quit_label = \"Quit é\"", "quit_label = \"Quit\" é"), SoundFiles(),
         "forms.toml, line 12", "not TOML"},
        {"ManifestOverItsBound", kManifest + "#" + std::string(kManifestLimit, 'x'), SoundFiles(), "forms.toml", "larger than"},
    };
    for (const Case& c : cases) {
        const PackCheck check = Check(c.manifest, c.files);
        // A faulty pack must yield no pack at all. EXPECT lets the loop go on, so one run reports
        // every failing case.
        EXPECT_FALSE(check.pack) << c.name;
        bool found = false;
        // Place and reason must match in the same fault. Further faults are accepted, since one
        // edit may cause several.
        for (const Failure& f : check.faults) found = found || (f.what == c.place && f.why.find(c.why_part) != std::string::npos);
        std::string all;
        // Gathers all the faults, so a failed case shows what was reported instead of the one
        // wanted.
        for (const Failure& f : check.faults) all += "\n  " + f.Message();
        EXPECT_TRUE(found) << c.name << ": wanted " << c.place << ": ..." << c.why_part << "...; got" << all;
    }
}

// A true result means a fault. The good paths show that folders are allowed and that the
// extension's case does not matter.
TEST(PathFault, OnlyArtFilesInsideThePack) {
    for (const char* good : {"a.ans", "art/x.BIN", "deep/er/pic.Ans"}) EXPECT_FALSE(PathFault(good)) << good;
    // Each path breaks a rule of its own: among them "a/../../b.ans" climbs out only after
    // entering a folder, "a//b.ans" has an empty part, and "art/" names no file.
    for (const char* bad : {"", "/abs.ans", "../up.ans", "a/../../b.ans", "./a.ans", "a//b.ans", "a\\b.ans", "pic.txt", "art/"}) {
        EXPECT_TRUE(PathFault(bad)) << bad;
    }
}

}  // namespace
}  // namespace appgen::packs
