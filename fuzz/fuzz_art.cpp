// Fuzzes the readers of the art scene's files: .ANS, .BIN and the SAUCE
// record, with arbitrary bytes.
//
// Input: the first byte chooses the reader (even: .ANS, odd: .BIN), the rest
// is the file. Besides what the sanitizers see:
//  - a picture read is whole or a fault with a place, never both, and a
//    fault names a row and column on the screen or the SAUCE record;
//  - a picture read back through the .ANS writer is the same picture
//    (when the writer takes it: a glyph that is a control of .ANS it refuses);
//  - a picture packed and unpacked is the same picture.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/ansi_art.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_art: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool bin = (data[0] & 1) != 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto file = bin ? appgen::ReadBinArt(bytes) : appgen::ReadAnsArt(bytes);
    if (!file.ok()) {
        const std::string& what = file.failure().what;
        if (what != "SAUCE record" && what.rfind("row ", 0) != 0) Fail("a fault without its place");
        return 0;
    }
    const std::vector<std::uint8_t> packed = appgen::PackPicture(file->picture);
    if (packed.size() > 0xFFFF) Fail("a packed picture longer than the format counts");
    appgen::ArtPicture unpacked = appgen::PictureOfPacked({packed.data(), static_cast<std::uint16_t>(packed.size())});
    unpacked.ice = file->picture.ice;
    if (!(unpacked == file->picture)) Fail("the packed picture unpacks as another");
    const auto written = appgen::WriteAnsArt(file->picture, {});
    if (!written.ok()) return 0;
    const auto back = appgen::ReadAnsArt(*written);
    if (!back.ok()) Fail("the writer's own file does not read");
    if (!(back->picture == file->picture)) Fail("the writer's own file reads as another picture");
    return 0;
}
