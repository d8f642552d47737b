// Fuzzes a form pack's check: the manifest's TOML and its values, with the
// pictures it names.
//
// Input: the manifest's bytes up to the first NUL; the bytes after it are the
// file of every picture the manifest names (none when there is no NUL: every
// picture is missing). Besides what the sanitizers see:
//  - a check gives a pack or faults, never both, and each fault names its
//    place (the manifest, its line, or a picture's path);
//  - a pack holds what its checks promise: kinds with fields on the screen
//    and limits of 2 to 37, item rows for every kind and Quit, the rows'
//    packed pictures the pictures read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "packs/manifest.h"
#include "packs/pack.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_pack: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string_view manifest = input.substr(0, nul);
    const bool have_pictures = nul != std::string_view::npos;
    const std::string picture(have_pictures ? input.substr(nul + 1) : std::string_view{});
    const appgen::packs::PackCheck check =
        appgen::packs::CheckPack(manifest, [&](const std::string& path, std::size_t) -> appgen::Result<std::string> {
            if (appgen::packs::PathFault(path)) Fail("a path that may not be read was read");
            if (!have_pictures) return appgen::FailureOf(path, appgen::Cause::kMissing);
            return picture;
        });
    if (check.pack && !check.faults.empty()) Fail("a pack with faults");
    if (!check.pack && check.faults.empty()) Fail("neither a pack nor a fault");
    for (const appgen::Failure& f : check.faults) {
        if (f.what.empty() || f.why.empty()) Fail("a fault without its place or its reason");
    }
    if (!check.pack) return 0;
    const appgen::packs::Pack& pack = *check.pack;
    if (pack.Kinds().empty() || pack.menu_layout.item_rows.size() < pack.Kinds().size() + 1) Fail("too few menu rows");
    for (std::size_t k = 0; k < pack.Kinds().size(); ++k) {
        const appgen::model::Kind& kind = pack.Kinds()[k];
        for (const appgen::model::Field& field : kind.fields) {
            const appgen::packs::FieldExtent e = appgen::packs::ExtentOf(field);
            if (field.limit < 2 || field.limit > 37 || field.column < 1 || field.column > 80 || field.row < 1 ||
                e.first + e.cells > appgen::kScreenCells) {
                Fail("a field the check should have refused");
            }
        }
        appgen::ArtPicture unpacked = appgen::PictureOfPacked(*kind.picture);
        unpacked.ice = pack.FormPicture(k).ice;
        if (!(unpacked == pack.FormPicture(k))) Fail("a row's packed picture is not its picture");
    }
    return 0;
}
