// Fuzzes the screen unpacker with arbitrary packed images.
//
// Input: two bytes that choose where the image goes (their little-endian value
// modulo 2000 is the index of the first cell), then the packed image (at most
// 65535 bytes are used: the length is 16 bits). An input of less than two
// bytes is an image on its own, placed at the first cell.
//
// Every buffer lives on the heap at exactly its size, so AddressSanitizer sees
// a read past the counted length or a write at or past the end. Besides:
//  - nothing is written before the destination;
//  - where the room ends changes nothing before it: the image placed with
//    less room is the image with the whole screen as room, cut short;
//  - the overload for the visible screen does what the pointer form does.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/unpack.h"

namespace {

using appgen::Cell;
using appgen::kScreenCells;

constexpr Cell kUntouched{0xB1, 0x5A};

[[noreturn]] void Fail(const char* what, int cell, std::size_t offset) {
    std::fprintf(stderr, "fuzz_unpack: %s (cell %d, destination offset %zu)\n", what, cell, offset);
    std::abort();
}

std::unique_ptr<Cell[]> Cells(std::size_t n) {
    std::unique_ptr<Cell[]> cells(new Cell[n]);
    std::fill(cells.get(), cells.get() + n, kUntouched);
    return cells;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t offset = 0;
    if (size >= 2) {
        offset = (std::size_t{data[0]} | std::size_t{data[1]} << 8) % kScreenCells;
        data += 2;
        size -= 2;
    }
    const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(size, 65535));
    std::unique_ptr<std::uint8_t[]> image(new std::uint8_t[length]);
    std::copy(data, data + length, image.get());

    // The whole screen as room.
    auto whole = Cells(kScreenCells);
    appgen::UnpackScreen(image.get(), whole.get(), length, whole.get() + kScreenCells);

    // The same through the visible-screen form.
    auto screen = std::make_unique<appgen::ScreenBuffer>();
    screen->fill(kUntouched);
    appgen::UnpackScreen(appgen::PackedScreen{image.get(), length}, *screen);
    for (int i = 0; i < kScreenCells; ++i) {
        if ((*screen)[i] != whole[i]) Fail("the screen form differs from the pointer form", i, 0);
    }

    // From `offset` on, with the room up to the end of the screen.
    auto placed = Cells(kScreenCells);
    appgen::UnpackScreen(image.get(), placed.get() + offset, length, placed.get() + kScreenCells);
    for (std::size_t i = 0; i < offset; ++i) {
        if (placed[i] != kUntouched) Fail("a cell before the destination was written", int(i), offset);
    }
    for (std::size_t i = offset; i < kScreenCells; ++i) {
        if (placed[i] != whole[i - offset]) {
            Fail("less room changed the cells that fit", int(i), offset);
        }
    }
    return 0;
}
