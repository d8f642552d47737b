// The packed image decoder, and the six stored pictures against their art.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "artfile.h"
#include "screens/images.h"
#include "test_console.h"

namespace appgen {
namespace {

// Checks the packed-screen decoder from three sides: short hand-written streams with known
// results, random streams that test its bounds, and the six stored pictures compared with their
// art sources. The fixed streams and the pictures are unpacked over a screen filled beforehand
// with one marker cell, so a cell that was passed over can be told from one that was written. The
// pictures also go through the art parser, whose result says which cells to expect. A last table
// feeds that parser malformed text and looks for the matching error.
constexpr Cell kOld{'.', 0x5A};

struct Unpacked {
    ScreenBuffer screen;
    // The fill has to come before the decoding, since the tests take a cell still equal to kOld as
    // never written. The end pointer is that of the whole screen whatever the offset, so a larger
    // offset leaves the decoder less room.
    Unpacked(std::vector<std::uint8_t> bytes, int offset = 0) {
        screen.fill(kOld);
        UnpackScreen(bytes.data(), screen.data() + offset, static_cast<std::uint16_t>(bytes.size()),
                     screen.data() + screen.size());
    }
    // Row and column count from 1, so At(2, 1) is index 80.
    const Cell& At(int row, int column) const { return screen[(row - 1) * 80 + column - 1]; }
};

// An empty vector's data() may be null, so this also covers a length of zero with no usable
// source.
TEST(UnpackScreen, ZeroLengthLeavesTheScreen) {
    const Unpacked u({});
    for (const Cell& c : u.screen) ASSERT_EQ(c, kOld);
}

// Colours build up in one attribute byte: 17 sets background 1 (0x10), 27 flips blink (0x80) and
// 12 sets foreground 0x0C, giving 0x9C. Count bytes hold one less than the count, so 25, 0 writes
// one blank and 28, 2 passes over cells 1 to 3, putting 'b' in cell 4.
TEST(UnpackScreen, CodesActAsTheTableSays) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::vector<std::pair<int, Cell>> cells;  // cell index, expected
        int untouched_from;                       // first cell index that keeps its old value
    } cases[] = {
        {"CharacterBeforeAnyColourIsBlackOnBlack", {'A'}, {{0, {'A', 0x00}}}, 1},
        {"ForegroundKeepsBackgroundAndBlink", {17, 27, 12, 'x'}, {{0, {'x', 0x9C}}}, 1},
        {"BackgroundKeepsForegroundAndBlink", {27, 14, 23, 'x'}, {{0, {'x', 0xFE}}}, 1},
        {"BlinkTwiceRestores", {9, 27, 27, 'x'}, {{0, {'x', 0x09}}}, 1},
        {"RunOfOneBlank", {7, 25, 0}, {{0, {' ', 0x07}}}, 1},
        {"RunOf256Blanks", {7, 25, 255}, {{0, {' ', 0x07}}, {255, {' ', 0x07}}}, 256},
        {"RunOfRowCodeCharacter", {3, 26, 2, 24}, {{0, {24, 0x03}}, {2, {24, 0x03}}}, 3},
        {"CodesWithoutEffect", {29, 30, 31, 'q'}, {{0, {'q', 0x00}}}, 1},
        {"PassOverLeavesCells", {'a', 28, 2, 'b'}, {{0, {'a', 0x00}}, {1, kOld}, {3, kOld}, {4, {'b', 0x00}}}, 5},
        {"PassOverWithoutItsCountStops", {'a', 28}, {{0, {'a', 0x00}}}, 1},
        {"RunWithoutItsCountStops", {'a', 25}, {{0, {'a', 0x00}}}, 1},
        {"CharacterRunWithoutItsByteStops", {'a', 26, 5}, {{0, {'a', 0x00}}}, 1},
    };
    for (const auto& c : cases) {
        const Unpacked u(c.bytes);
        for (const auto& [index, want] : c.cells) EXPECT_EQ(u.screen[index], want) << c.name << " cell " << index;
        // Everything from untouched_from to the end of the screen must keep the marker, which
        // catches a run that is one cell too long.
        for (int i = c.untouched_from; i < kScreenCells; ++i) {
            ASSERT_EQ(u.screen[i], kOld) << c.name << " cell " << i;
        }
    }
}

// The 85 characters fill cells 0 to 84, five of them in row 2. The row code then goes to cell 80,
// the start of the row after the one the data began in, not to row 3.
TEST(UnpackScreen, RowCodeCountsFromTheRowStartNotThePosition) {
    std::vector<std::uint8_t> bytes(85, 'o');
    bytes.push_back(24);
    bytes.push_back('n');
    const Unpacked u(bytes);
    EXPECT_EQ(u.At(1, 80).character, 'o');
    EXPECT_EQ(u.At(2, 1).character, 'n');  // over the first of the five that ran over
    EXPECT_EQ(u.At(2, 5).character, 'o');
    EXPECT_EQ(u.At(2, 6), kOld);
}

TEST(UnpackScreen, RowCodesPastTheLastRowWriteNothing) {
    // Thirty row codes lead beyond the 25 rows, so the 'z' has no cell to land in.
    std::vector<std::uint8_t> bytes(30, 24);
    bytes.push_back('z');
    const Unpacked u(bytes);
    for (const Cell& c : u.screen) ASSERT_EQ(c, kOld);
}

TEST(UnpackScreen, NeverReadsPastTheLengthNorWritesPastTheEnd) {
    std::mt19937 rng(7);
    // The offset stays below kScreenCells, so the destination has room for at least one cell;
    // sizes up to 3000 fit the 16-bit length.
    std::uniform_int_distribution<int> byte(0, 255), size(0, 3000), offset(0, kScreenCells - 1);
    for (int round = 0; round < 300; ++round) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size(rng)));
        for (auto& b : bytes) b = static_cast<std::uint8_t>(byte(rng));
        // Exactly sized copies, so the sanitizers see any stray access.
        const auto source = std::make_unique<std::uint8_t[]>(bytes.size() + 1);
        std::copy(bytes.begin(), bytes.end(), source.get());
        // make_unique value-initialises the array, which is why untouched cells can be compared
        // with Cell{} below.
        const auto cells = std::make_unique<Cell[]>(kScreenCells);
        const int at = offset(rng);
        UnpackScreen(source.get(), cells.get() + at, static_cast<std::uint16_t>(bytes.size()),
                     cells.get() + kScreenCells);
        for (int i = 0; i < at; ++i) ASSERT_EQ(cells[i], Cell{}) << "cell before the destination written";
    }
}

// Each stored picture decodes to its art source exactly, writing just its cells.
struct Image {
    // Names both the art file to read and the generated test, so it must be unique and valid in a
    // test name.
    const char* art;
    const PackedScreen* packed;
    int cells;
};
// GoogleTest finds this by argument-dependent lookup and shows the art name when a case fails.
void PrintTo(const Image& image, std::ostream* os) { *os << image.art; }

class StoredImages : public ::testing::TestWithParam<Image> {};

TEST_P(StoredImages, DecodeToTheirArtAndWriteExactlyTheirCells) {
    const Image image = GetParam();
    const std::string text = testing::ReadFileBytes(std::string(APPGEN_SOURCE_DIR) + "/src/screens/art/" + image.art + ".art");
    art::Picture picture;
    std::string error;
    ASSERT_TRUE(art::Parse(text, picture, error)) << error;
    EXPECT_EQ(picture.WrittenCells(), image.cells);

    ScreenBuffer screen;
    screen.fill(kOld);
    UnpackScreen(*image.packed, screen);
    int written = 0;
    for (int r = 0; r < kScreenRows; ++r) {
        for (int c = 0; c < kScreenColumns; ++c) {
            const Cell& got = screen[r * 80 + c];
            // A row's picture cells are its first row_length columns; those after them must still
            // hold the marker, even where the picture would look the same with blanks written
            // there.
            if (c < picture.row_length[r]) {
                ASSERT_EQ(got, picture.cells[r * 80 + c]) << image.art << " row " << r + 1 << " column " << c + 1;
                ++written;
            } else {
                ASSERT_EQ(got, kOld) << image.art << " row " << r + 1 << " column " << c + 1 << " is not part of the picture";
            }
        }
    }
    EXPECT_EQ(written, image.cells);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, StoredImages,
    ::testing::Values(Image{"title", &kTitleImage, 1271}, Image{"menu", &kMenuImage, 669},
                      Image{"artist", &kArtistImage, 1738}, Image{"coder", &kCoderImage, 1738},
                      Image{"carrier", &kCarrierImage, 1738}, Image{"bbssite", &kBbsSiteImage, 1639}),
    [](const auto& info) { return std::string(info.param.art); });

TEST(ArtFile, MalformedSourcesAreRefusedWithTheLine) {
    // With one line put before it, this makes a full section of 25 rows; alone it is one row
    // short, which the first case relies on.
    const std::string rows24(24, '\n');
    struct Case {
        std::string text;
        const char* error_part;
    } cases[] = {
        {"@chars\n" + rows24 + "@fg\n" + rows24, "25 lines"},
        {"@chars\n" + std::string(25, '\n') + "@fg\n77.7\n" + rows24, "without a gap"},
        {"@chars\n\x80\n" + rows24 + "@fg\n7\n" + rows24, "not UTF-8"},
        {"@chars\n\xe2\x82\xac\n" + rows24 + "@fg\n7\n" + rows24, "code page 437"},
        {"@chars\nab\n" + rows24 + "@fg\n7\n" + rows24, "not written"},
        {"@chars\n" + std::string(25, '\n') + "@fg\n7G\n" + rows24, "hex digit"},
    };
    for (const auto& c : cases) {
        art::Picture p;
        std::string error;
        EXPECT_FALSE(art::Parse(c.text, p, error));
        // Matching only part of the message shows that the text was refused for the intended
        // reason.
        EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace appgen
