// Fuzzes a pack's checked copy (forms.checked) as start-up reads it: the
// reader of its header, counts, lengths and cells, then the checks on the
// values it gives, and the whole start from it against a pack of no files.
//
// Input: the copy's bytes. Besides what the sanitizers see:
//  - a copy read gives values the checks take like a manifest's: a pack or
//    faults, never both, each fault with its place and its reason;
//  - a pack from a copy holds what the checks promise: fields on the
//    screen with limits of 2 to 37, item rows for every kind and Quit;
//  - a start from a copy whose pictures cannot be read gives no pack.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "packs/checked.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_checked: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace appgen;
    using namespace appgen::packs;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::optional<CheckedCopy> copy = ReadChecked(input);
    const ReadPackFile none = [](const std::string& path, std::size_t) -> Result<std::string> {
        if (PathFault(path)) Fail("a path that may not be read was read");
        return FailureOf(path, Cause::kMissing);
    };
    if (copy && !copy->pictures.empty() && PackFromChecked(std::string(input), "", none, "fuzz")) Fail("a pack without its files");
    if (!copy) return 0;
    if (copy->values.data() + copy->values.size() != input.data() + input.size()) Fail("the values are not the copy's end");
    LoadedPicture scratch;
    const PackCheck check = CheckManifest(copy->manifest, [&](const std::string& path) -> Result<const LoadedPicture*> {
        for (const CheckedCopy::Picture& kept : copy->pictures) {
            if (kept.path != path) continue;
            kept.Into(scratch);
            return &scratch;
        }
        return Failure{path, "not in the copy", Cause::kBadData};
    });
    if (check.pack && !check.faults.empty()) Fail("a pack with faults");
    if (!check.pack && check.faults.empty()) Fail("neither a pack nor a fault");
    for (const Failure& f : check.faults) {
        if (f.what.empty() || f.why.empty()) Fail("a fault without its place or its reason");
    }
    if (!check.pack) return 0;
    const Pack& pack = *check.pack;
    if (pack.Kinds().empty() || pack.menu_layout.item_rows.size() < pack.Kinds().size() + 1) Fail("too few menu rows");
    for (const model::Kind& kind : pack.Kinds()) {
        for (const model::Field& field : kind.fields) {
            const FieldExtent e = ExtentOf(field);
            if (field.limit < 2 || field.limit > 37 || field.column < 1 || field.column > 80 || field.row < 1 ||
                e.first + e.cells > kScreenCells) {
                Fail("a field the check should have refused");
            }
        }
        // The row's packed picture draws inside the screen whatever it holds.
        ScreenBuffer screen{};
        UnpackScreen(*kind.picture, screen);
    }
    return 0;
}
