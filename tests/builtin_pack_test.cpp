// The built-in group written as a pack and read back: the same table of kinds
// and the same pictures, cell for cell; the menu as the shell lights it; the
// preview of a form as a golden screen.
#include "packs/builtin_pack.h"

#include <gtest/gtest.h>

#include <map>

#include "console/console.h"
#include "console/offscreen.h"
#include "model/kinds.h"
#include "packs/preview.h"
#include "screens/images.h"
#include "shell/menu.h"
#include "test_console.h"

namespace appgen::packs {
namespace {

using appgen::testing::MatchesGolden;
using appgen::testing::ScreenText;

// Checks the files as a pack held in memory, looking each one up by the path the manifest names.
// Any fault fails the running test, and the pack may then be null, so callers assert it before
// use.
std::shared_ptr<const Pack> ReadBack(const std::vector<PackFile>& files) {
    std::map<std::string, std::string> by_path;
    for (const PackFile& f : files) by_path[f.path] = f.bytes;
    // A group of files without a manifest makes at() throw here, before any check is run.
    const PackCheck check = CheckPack(by_path.at(std::string(kManifestName)),
                                      [&](const std::string& path, std::size_t) -> Result<std::string> {
                                          const auto found = by_path.find(path);
                                          // A path the manifest names but the files lack is
                                          // reported as missing, as a file absent from a directory
                                          // would be.
                                          if (found == by_path.end()) return FailureOf(path, Cause::kMissing);
                                          return found->second;
                                      });
    for (const Failure& f : check.faults) ADD_FAILURE() << f.Message();
    return check.pack;
}

// Writes the built-in group out as files, reads them as any pack is read, and compares the outcome
// with the program's own tables.
TEST(BuiltInPack, ReadBackIsTheBuiltInTableAndPictures) {
    const auto files = BuiltInPackFiles("20270104");
    ASSERT_TRUE(files.ok()) << files.failure().Message();
    ASSERT_EQ(files->size(), 7u);  // the manifest and six pictures
    const auto pack = ReadBack(*files);
    ASSERT_TRUE(pack);
    EXPECT_EQ(pack->title, PictureOfPacked(kTitleImage));
    EXPECT_EQ(pack->menu, PictureOfPacked(kMenuImage));
    EXPECT_FALSE(pack->credits);
    EXPECT_EQ(pack->menu_layout, BuiltInMenuLayout());

    const auto built_in = model::Kinds();
    // The loop indexes both tables by k, so a difference in size has to stop the test here. The
    // fields below are guarded in the same way.
    ASSERT_EQ(pack->Kinds().size(), built_in.size());
    for (std::size_t k = 0; k < built_in.size(); ++k) {
        const model::Kind& want = built_in[k];
        const model::Kind& got = pack->Kinds()[k];
        SCOPED_TRACE(std::string(want.name));
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.display_name, want.display_name);
        EXPECT_EQ(got.menu_label, want.menu_label);
        EXPECT_EQ(got.extension, want.extension);
        EXPECT_EQ(got.title, want.title);
        EXPECT_EQ(got.answer_set, want.answer_set);
        ASSERT_EQ(got.fields.size(), want.fields.size());
        for (std::size_t f = 0; f < want.fields.size(); ++f) {
            EXPECT_EQ(got.fields[f].column, want.fields[f].column) << "field " << f + 1;
            EXPECT_EQ(got.fields[f].row, want.fields[f].row) << "field " << f + 1;
            EXPECT_EQ(got.fields[f].limit, want.fields[f].limit) << "field " << f + 1;
            EXPECT_EQ(got.fields[f].name, want.fields[f].name) << "field " << f + 1;
        }
        // The row's packed picture draws what the built-in one draws, onto any screen.
        ScreenBuffer a;
        // A pattern that differs from cell to cell, cut to a byte: cell 40 is 280 and 520, stored
        // as 24 and 8. A cell only one picture covers then shows up as a difference.
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = Cell{static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i * 13)};
        ScreenBuffer b = a;
        UnpackScreen(*want.picture, a);
        UnpackScreen(*got.picture, b);
        EXPECT_EQ(a, b);
    }
    EXPECT_EQ(pack->AnswerSetCount(), model::AnswerSetCount());
    // Kinds refer to their answer set by index, so the sets must match in order as well as in
    // number.
    for (std::size_t s = 0; s < model::AnswerSetCount(); ++s) EXPECT_EQ(pack->AnswerSetSlots(s), model::AnswerSetSlots(s));
}

// Builds the expected screen from the layout's numbers alone and compares it with what
// HighlightMenuItem draws. A change to the menu's rows, column or colour must be made in both
// places.
TEST(BuiltInPack, MenuLayoutIsHowTheMenuLightsItsItems) {
    const MenuLayout layout = BuiltInMenuLayout();
    const ArtPicture menu = PictureOfPacked(kMenuImage);
    for (int item = 1; item <= static_cast<int>(layout.item_rows.size()); ++item) {
        // Both screens start from ClearScreen, so the cells the menu picture leaves unwritten are
        // equal on each.
        ScreenBuffer want = DrawOffscreen([] { ClearScreen(); });
        const ScreenBuffer shown = DrawOffscreen([&] {
            ClearScreen();
            HighlightMenuItem(item);
        });
        menu.DrawOnto(want);
        // Items count from 1 and follow the kinds in order. An item past the last kind is the quit
        // line, whose label comes from the layout.
        const std::string_view label = item <= static_cast<int>(model::Kinds().size())
                                           ? model::Kinds()[static_cast<std::size_t>(item - 1)].menu_label
                                           : std::string_view(layout.quit_label);
        // Rows and columns are 1-based: row 10 and label column 30 would give 9 * 80 + 29 = 749.
        const int start = (layout.item_rows[static_cast<std::size_t>(item - 1)] - 1) * kScreenColumns + layout.label_column - 1;
        for (std::size_t i = 0; i < label.size(); ++i) {
            // Only the label's own cells are lit; the rest of the row keeps the picture's colours.
            want[static_cast<std::size_t>(start) + i] = Cell{static_cast<std::uint8_t>(label[i]), layout.lit};
        }
        EXPECT_EQ(shown, want) << "item " << item;
    }
}

TEST(BuiltInPack, PreviewMarksEveryField) {
    const auto files = BuiltInPackFiles("20270104");
    ASSERT_TRUE(files.ok());
    const auto pack = ReadBack(*files);
    ASSERT_TRUE(pack);
    // An index from 0, so the fourth kind. It picks the fields and the picture below, which must
    // belong to the same kind.
    const std::size_t bbs_site = 3;
    const ScreenBuffer preview = PreviewForm(pack->Kinds()[bbs_site].fields, pack->FormPicture(bbs_site));
    // The cursor state is fixed here, so the golden text depends on the preview alone.
    EXPECT_TRUE(MatchesGolden("preview-bbs-site", ScreenText(preview, console::CursorState{1, 1, false})));
}

// A quote and a backslash each gain a backslash. Code page 437 bytes come out as the UTF-8 of
// their glyphs, so 0x01 is written as a face and not as a control code.
TEST(TomlString, EscapesWhatTomlMust) {
    EXPECT_EQ(TomlString("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(TomlString("\x01\xDB"), "\"☺█\"");
}

}  // namespace
}  // namespace appgen::packs
