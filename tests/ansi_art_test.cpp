// The .ANS and .BIN readers and the SAUCE record, from tables of the bytes
// editors write; the .ANS writer against the reader and the stored pictures.
#include "core/ansi_art.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "screens/images.h"

namespace appgen {
namespace {

using namespace std::string_literals;

// Turns a 1-based row and column, as the tables below and the failure messages give them, into the
// 0-based cell index: At(1, 1) is 0, At(2, 1) is 80 and At(3, 7) is 166.
int At(int row, int column) { return (row - 1) * kScreenColumns + column - 1; }

// A SAUCE record (and its comments) for `content`.
std::string WithSauce(std::string content, std::uint8_t data_type, std::uint8_t file_type, std::uint16_t width,
                      std::uint8_t flags, std::vector<std::string> comments = {}, std::string title = "Title",
                      std::string author = "Author", std::string group = "Group") {
    // The 0x1A ends the art. The comment block, when there is one, and the record come after it,
    // so a reader has to leave all three out of the content.
    std::string out = std::move(content) + "\x1A";
    if (!comments.empty()) {
        out += "COMNT";
        for (auto line : comments) {
            // Each comment line takes exactly 64 bytes: a short one is padded with spaces and a
            // long one cut. The loop takes the line by value so that it can be resized here.
            line.resize(64, ' ');
            out += line;
        }
    }
    // A text field has no terminator, only its fixed width, so it is filled with spaces or cut to
    // n bytes. Every later offset depends on this.
    auto field = [](std::string text, std::size_t n) {
        text.resize(n, ' ');
        return text;
    };
    // The id and version (7 bytes), title, author, group (35, 20, 20) and date (8) come to 90
    // bytes. The four zeros that follow are the file size, which puts the data type at offset 94.
    std::string record = "SAUCE00" + field(title, 35) + field(author, 20) + field(group, 20) + "20260101";
    // The s suffix makes this a std::string of four zero bytes. Appended as a plain literal it
    // would end at its first zero and add nothing, and the rest of the record would shift.
    record += "\0\0\0\0"s;
    record += static_cast<char>(data_type);
    record += static_cast<char>(file_type);
    // The width is stored low byte first, whatever the machine's own order: 160 becomes A0 00.
    record += static_cast<char>(width & 0xFF);
    record += static_cast<char>(width >> 8);
    record += "\0\0\0\0\0\0"s;
    // The count is a single byte at offset 104 of the record, after the width and three unused
    // 16-bit values. SplitSauce's test below changes it there.
    record += static_cast<char>(comments.size());
    record += static_cast<char>(flags);
    record += std::string(22, '\0');
    // With the 22 zeros the record is 128 bytes, and it has to be the last thing in the file,
    // since it is found by counting back from the end.
    return out + record;
}

// A cell a case expects. Row and column are 1-based, and the cell is the character and then its
// attribute, background in the high half.
struct Expect {
    int row, column;
    Cell cell;
};

// Attributes hold blue as 1 and red as 4, the reverse of the escape codes. So 1;31 is red 4 plus
// bright 8, 0x0C, and 34;47;7 is blue on light grey swapped, 0x17.
TEST(ReadAnsArt, GlyphsEscapesAndMovesAsAnEditorWritesThem) {
    // Blink with 44 would be 0xC7 if the colour number went straight into the attribute. Blue is 1
    // there, so the cell is 0x97, and the flag argument of 1 makes the high bit a bright
    // background.
    const std::string ice = WithSauce("\x1b[5;44mI", 1, 1, 80, 1);
    // The cells listed are samples and the count covers the rest. Clearing the screen writes 2000
    // cells and the X then lands on one of them, so the count stays 2000; erasing from column 78
    // writes 3.
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<Expect> cells;
        int written;  // how many cells the picture writes
    } cases[] = {
        {"GlyphsStartLightGreyOnBlack", "AB", {{1, 1, {'A', 0x07}}, {1, 2, {'B', 0x07}}}, 2},
        {"CrLfEndsARow", "A\r\nB", {{1, 1, {'A', 0x07}}, {2, 1, {'B', 0x07}}}, 2},
        {"LfAloneEndsARow", "A\nB", {{2, 1, {'B', 0x07}}}, 2},
        {"CodePageBytesAreGlyphs", "\xDB\x01\xFE", {{1, 1, {0xDB, 0x07}}, {1, 2, {0x01, 0x07}}, {1, 3, {0xFE, 0x07}}}, 3},
        {"BoldIsBrightForeground", "\x1b[1;31mR", {{1, 1, {'R', 0x0C}}}, 1},
        {"BlinkSetsBitSeven", "\x1b[5;32;47mG", {{1, 1, {'G', 0xF2}}}, 1},
        {"ResetInTheSameSequence", "\x1b[1;33m\x1b[0;36mC", {{1, 1, {'C', 0x03}}}, 1},
        {"EmptySgrResets", "\x1b[1;31m\x1b[mW", {{1, 1, {'W', 0x07}}}, 1},
        {"ReverseSwapsColours", "\x1b[34;47;7mV", {{1, 1, {'V', 0x17}}}, 1},
        {"BrightForegroundCodes", "\x1b[93mY", {{1, 1, {'Y', 0x0E}}}, 1},
        {"BrightBackgroundWithoutIceIsPlain", "\x1b[104mB", {{1, 1, {'B', 0x17}}}, 1},
        {"IceTakesBlinkAsBrightBackground", ice, {{1, 1, {'I', 0x97}}}, 1},
        {"Colour256ToTheNearest", "\x1b[38;5;203;48;5;21mX", {{1, 1, {'X', 0x1C}}}, 1},
        {"TrueColourToTheNearest", "\x1b[38;2;250;250;80mX", {{1, 1, {'X', 0x0E}}}, 1},
        {"CufSkipsCellsUnwritten", "A\x1b[3CB", {{1, 1, {'A', 0x07}}, {1, 5, {'B', 0x07}}}, 2},
        {"CupIsRowThenColumn", "\x1b[3;10HP\x1b[5fQ", {{3, 10, {'P', 0x07}}, {5, 1, {'Q', 0x07}}}, 2},
        {"CuuCudCubMoveAndStopAtTheEdges", "\x1b[5;5H\x1b[9A\x1b[2B\x1b[9DM", {{3, 1, {'M', 0x07}}}, 1},
        {"CufStopsAtTheLastColumn", "\x1b[200CZ", {{1, 80, {'Z', 0x07}}}, 1},
        {"SaveAndRestore", "\x1b[2;2H\x1b[s\x1b[9;9HA\x1b[uB", {{9, 9, {'A', 0x07}}, {2, 2, {'B', 0x07}}}, 2},
        {"Column80ThenCrLfIsOneRowEnd", std::string(80, '-') + "\r\nN", {{1, 80, {'-', 0x07}}, {2, 1, {'N', 0x07}}}, 81},
        {"Column81Wraps", std::string(81, '-'), {{2, 1, {'-', 0x07}}}, 81},
        {"TabMovesToTheNextStop", "A\tB", {{1, 9, {'B', 0x07}}}, 2},
        {"ClearScreenWritesEveryCellAndGoesHome", "\x1b[5;5H\x1b[44m\x1b[2JX", {{1, 1, {'X', 0x17}}, {25, 80, {' ', 0x17}}}, 2000},
        {"EraseLineFromTheCursor", "\x1b[1;78H\x1b[41m\x1b[K", {{1, 78, {' ', 0x47}}, {1, 80, {' ', 0x47}}}, 3},
        {"EraseWholeLine", "\x1b[2;40H\x1b[2K", {{2, 1, {' ', 0x07}}}, 80},
        {"SubEndsTheArt", "A\x1A" "B", {{1, 1, {'A', 0x07}}}, 1},
        {"UnknownAndPrivateSequencesDoNothing", "\x1b[?7h\x1b[?33h\x1b[1;2 q\x1b[6nA", {{1, 1, {'A', 0x07}}}, 1},
        {"TwoByteEscapesDoNothing", "\x1b" "cA", {{1, 1, {'A', 0x07}}}, 1},
        {"ASequenceCutByAControlEndsThere", "\x1b[1\r\nA", {{2, 1, {'A', 0x07}}}, 1},
        {"HugeCountsStayInBounds", "\x1b[99999999999A\x1b[99999999999DA", {{1, 1, {'A', 0x07}}}, 1},
        {"NewlinesBelowTheScreenWriteNothing", std::string(24, '\n') + "L\r\n\r\n\x1b[K", {{25, 1, {'L', 0x07}}}, 1},
        {"SauceWidthWrapsSooner", WithSauce("ABCDE", 1, 1, 4, 0), {{1, 4, {'D', 0x07}}, {2, 1, {'E', 0x07}}}, 5},
    };
    for (const Case& c : cases) {
        const auto file = ReadAnsArt(c.bytes);
        // This has to stop the test, not just record a failure, because the loop below reads the
        // picture through the result.
        ASSERT_TRUE(file.ok()) << c.name << ": " << file.failure().Message();
        for (const Expect& e : c.cells) {
            // The written mark is checked apart from the cell's value: a cell that only looks
            // right by its default would not be enough, as DrawOnto must know which cells to draw.
            EXPECT_TRUE(file->picture.written[static_cast<std::size_t>(At(e.row, e.column))]) << c.name;
            EXPECT_EQ(file->picture.cells[static_cast<std::size_t>(At(e.row, e.column))], e.cell)
                << c.name << " at row " << e.row << ", column " << e.column;
        }
        // Catches cells written that no case lists. "A", three columns right, "B" must give 2;
        // filling the skipped cells would give 5.
        EXPECT_EQ(static_cast<int>(file->picture.written.count()), c.written) << c.name;
    }
}

// Art that does not fit is refused whole, with the place of the first glyph outside the screen. In
// WrapOffTheLastRow the A fills row 25, column 80, so the B would fall on row 26, column 1.
TEST(ReadAnsArt, FaultsNameTheirPlaceAndNothingIsCut) {
    // The place must match in full, but only a part of the reason is compared, so its wording can
    // change around that part.
    struct Case {
        const char* name;
        std::string bytes;
        std::string what;
        std::string why_part;
    } cases[] = {
        {"GlyphOnRow26", std::string(25, '\n') + "X", "row 26, column 1", "past row 25"},
        {"WrapOffTheLastRow", "\x1b[25;80HAB", "row 26, column 1", "past row 25"},
        {"CursorPlacedBelow", "\x1b[30;7HX", "row 30, column 7", "past row 25"},
        {"SauceWiderThanTheScreen", WithSauce("A", 1, 1, 160, 0), "SAUCE record", "160 columns"},
        {"SauceOfBinaryText", WithSauce("A", 5, 40, 0, 0), "SAUCE record", "data type is 5"},
    };
    for (const Case& c : cases) {
        const auto file = ReadAnsArt(c.bytes);
        ASSERT_FALSE(file.ok()) << c.name;
        EXPECT_EQ(file.failure().what, c.what) << c.name;
        EXPECT_NE(file.failure().why.find(c.why_part), std::string::npos) << c.name << ": " << file.failure().why;
        EXPECT_EQ(file.failure().cause, Cause::kBadData) << c.name;
    }
}

// Builds a file with everything in it and takes it apart again. The fields must come back without
// the spaces that padded them.
TEST(SplitSauce, RecordFieldsAndCommentsAreRead) {
    const std::string bytes = WithSauce("\x1b[0mART", 1, 1, 80, 1, {"first comment", "second"}, "Neon gate", "Kestrel", "Fourth Wall");
    const SauceSplit split = SplitSauce(bytes);
    ASSERT_TRUE(split.sauce);
    // Neither the 0x1A nor the COMNT block before the record may be left in the content.
    EXPECT_EQ(split.content, "\x1b[0mART");
    EXPECT_EQ(split.sauce->title, "Neon gate");
    EXPECT_EQ(split.sauce->author, "Kestrel");
    EXPECT_EQ(split.sauce->group, "Fourth Wall");
    EXPECT_EQ(split.sauce->date, "20260101");
    EXPECT_EQ(split.sauce->tinfo[0], 80);
    EXPECT_TRUE(split.sauce->Ice());
    EXPECT_EQ(split.sauce->comments, (std::vector<std::string>{"first comment", "second"}));

    // A record's comment count without its block: the comments are not there.
    std::string lying = WithSauce("X", 1, 1, 80, 0);
    // The record starts 128 bytes from the end, and its comment count is at offset 104. Setting it
    // to 3 claims 192 bytes of comments that the file does not hold.
    lying[lying.size() - 128 + 104] = 3;
    const SauceSplit lied = SplitSauce(lying);
    ASSERT_TRUE(lied.sauce);
    EXPECT_TRUE(lied.sauce->comments.empty());
    // The false count must not eat into the art: the content still ends at the 0x1A.
    EXPECT_EQ(lied.content, "X");
    // No record: all of it is content.
    EXPECT_FALSE(SplitSauce("plain").sauce);
}

TEST(ReadBinArt, PairsRowsOf160BytesAndSauceWidth) {
    std::string row;
    // The braces build a two-byte string, character then attribute, which also holds for c = 0,
    // whose attribute is a zero byte.
    for (int c = 0; c < 80; ++c) row += std::string{static_cast<char>('a' + c % 26), static_cast<char>(c)};
    // One full row of 160 bytes and four bytes more, so two cells wrap to row 2 and 82 are written
    // in all.
    const auto two_rows = ReadBinArt(row + row.substr(0, 4));
    ASSERT_TRUE(two_rows.ok()) << two_rows.failure().Message();
    // Column 80 is c = 79, and 79 % 26 is 1, so its character is 'b' and its attribute 79.
    EXPECT_EQ(two_rows->picture.cells[static_cast<std::size_t>(At(1, 80))], (Cell{'a' + 79 % 26, 79}));
    EXPECT_EQ(two_rows->picture.cells[static_cast<std::size_t>(At(2, 2))], (Cell{'b', 1}));
    EXPECT_EQ(two_rows->picture.written.count(), 82u);

    // SAUCE: 40 columns (file type 20), the iCE flag; 0x1A is a glyph in a .BIN.
    std::string narrow;
    // One cell more than the 40 columns, so that the last one shows where the row ends. Every
    // character is 0x1A: a reader that stopped at the first would find no art.
    for (int c = 0; c < 41; ++c) narrow += "\x1A\x9F";
    // For this data type the file type gives the width, at two columns a unit: 20 means 40
    // columns. The width argument is left 0.
    const auto forty = ReadBinArt(WithSauce(narrow, 5, 20, 0, 1));
    ASSERT_TRUE(forty.ok()) << forty.failure().Message();
    EXPECT_TRUE(forty->picture.ice);
    EXPECT_EQ(forty->picture.cells[static_cast<std::size_t>(At(2, 1))], (Cell{0x1A, 0x9F}));
    EXPECT_FALSE(forty->picture.written[static_cast<std::size_t>(At(1, 41))]);

    // 4002 bytes are 2001 cells, one past the 2000 of the screen. 161 bytes are 80 whole cells and
    // an odd byte, which would start row 2. File type 41 means 82 columns.
    struct Case {
        const char* name;
        std::string bytes;
        std::string what;
    } faults[] = {
        {"TallerThanTheScreen", std::string(160 * 25 + 2, 'x'), "row 26, column 1"},
        {"HalfACell", std::string(161, 'x'), "row 2, column 1"},
        {"WiderThanTheScreen", WithSauce("xx", 5, 41, 0, 0), "SAUCE record"},
    };
    for (const Case& c : faults) {
        const auto file = ReadBinArt(c.bytes);
        ASSERT_FALSE(file.ok()) << c.name;
        EXPECT_EQ(file.failure().what, c.what) << c.name;
    }
}

// Each picture goes from packed form to ArtPicture to .ANS bytes and back, and must be equal at
// the end, both as a picture and when drawn.
TEST(WriteAnsArt, TheStoredPicturesReadBackCellForCell) {
    const PackedScreen* images[] = {&kTitleImage, &kMenuImage, &kArtistImage, &kCoderImage, &kCarrierImage, &kBbsSiteImage};
    // A fixed seed gives the same numbers on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (const PackedScreen* image : images) {
        const ArtPicture picture = PictureOfPacked(*image);
        // Two empty pictures would compare equal and prove nothing.
        ASSERT_GT(picture.written.count(), 0u);
        const auto bytes = WriteAnsArt(picture, {"Title", "Artist", "Group", "20260104", {"made by the writer"}});
        ASSERT_TRUE(bytes.ok()) << bytes.failure().Message();
        const auto back = ReadAnsArt(*bytes);
        ASSERT_TRUE(back.ok()) << back.failure().Message();
        EXPECT_EQ(back->picture, picture);
        ASSERT_TRUE(back->sauce);
        EXPECT_EQ(back->sauce->title, "Title");
        EXPECT_EQ(back->sauce->comments, std::vector<std::string>{"made by the writer"});
        // Drawn onto any screen, the picture is the packed one.
        ScreenBuffer under;
        // Random cells beneath show up any cell that one way of drawing touches and the other
        // leaves alone. Both screens must start as copies of the same one.
        for (Cell& c : under) c = Cell{static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random())};
        ScreenBuffer packed = under;
        ScreenBuffer drawn = under;
        UnpackScreen(*image, packed);
        back->picture.DrawOnto(drawn);
        EXPECT_EQ(drawn, packed);
    }
}

// Two round trips for each random picture: through the packed form and through .ANS bytes. The
// round number in the messages tells which picture failed.
TEST(WriteAnsArt, AnyPictureOfGlyphsReadsBackAndPacks) {
    std::mt19937 random(11);
    for (int round = 0; round < 200; ++round) {
        ArtPicture picture;
        picture.ice = round % 2 == 1;
        // From 0 to 3: at 0 no cell is skipped, at 3 about three in four are.
        const int density = static_cast<int>(random() % 4);  // some rows empty, some full, some gapped
        for (int i = 0; i < kScreenCells; ++i) {
            // Every fifth row is full, and which rows they are shifts with the round: rows 0, 5,
            // 10 and so on in round 0, rows 4, 9, 14 in round 1.
            const bool full_row = (i / kScreenColumns + round) % 5 == 0;
            if (!full_row && static_cast<int>(random() % 4) < density) continue;
            std::uint8_t character = static_cast<std::uint8_t>(random());
            // The reader acts on these five codes instead of drawing them, so an .ANS cannot carry
            // them as glyphs. They are replaced here; the next test covers the refusal.
            if (character == '\t' || character == '\n' || character == '\r' || character == 0x1A || character == 0x1B) character = '#';
            picture.Put(i, Cell{character, static_cast<std::uint8_t>(random())});
        }
        const std::vector<std::uint8_t> packed = PackPicture(picture);
        // The PackedScreen made here holds a pointer into `packed`, so the vector has to stay
        // alive while it is read.
        ArtPicture unpacked = PictureOfPacked({packed.data(), static_cast<std::uint16_t>(packed.size())});
        // The packed form is given as bytes and a length only, without the iCE flag, so the flag
        // is carried over by hand before the two are compared.
        unpacked.ice = picture.ice;
        ASSERT_EQ(unpacked, picture) << "packed, round " << round;
        const auto bytes = WriteAnsArt(picture, {});
        ASSERT_TRUE(bytes.ok()) << bytes.failure().Message();
        const auto back = ReadAnsArt(*bytes);
        ASSERT_TRUE(back.ok()) << back.failure().Message();
        ASSERT_EQ(back->picture, picture) << "round " << round;
    }
}

// The writer refuses what it could not read back the same, and names the cell by its 1-based row
// and column.
TEST(WriteAnsArt, RefusesWhatAnAnsCannotHold) {
    ArtPicture picture;
    picture.Put(At(3, 7), Cell{0x1B, 0x07});
    const auto escape = WriteAnsArt(picture, {});
    ASSERT_FALSE(escape.ok());
    EXPECT_EQ(escape.failure().what, "row 3, column 7");
    // One letter more than the 35 bytes of the title field: it is refused, not cut.
    EXPECT_FALSE(WriteAnsArt(ArtPicture{}, {std::string(36, 't'), "", "", "", {}}).ok());
}

}  // namespace
}  // namespace appgen
