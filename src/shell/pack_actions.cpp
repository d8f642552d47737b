// --check-forms and --write-forms.
#include "shell/pack_actions.h"

#include "core/render.h"
#include "packs/builtin_pack.h"
#include "packs/checked.h"
#include "packs/manifest.h"
#include "packs/preview.h"
#include "system/pack_files.h"

#ifndef APPGEN_VERSION
// Used when the build passes no version. It has to be a string literal, because kProgram joins it
// to "appgen " by placing the two side by side; here the maker becomes "appgen 0.0.0".
#define APPGEN_VERSION "0.0.0"
#endif

namespace appgen {
namespace {

// The maker a checked copy names: a copy made by another build is not used.
constexpr std::string_view kProgram = "appgen " APPGEN_VERSION;

}  // namespace

// The manifest is read first, and without it there is nothing to check: the result is then one
// fault and a null pack. Otherwise CheckPack asks for the other files through the lambda, which
// borrows `files`, so the directory object must live until CheckPack returns.
packs::PackCheck LoadPack(const std::string& dir, packs::PackSource* source) {
    const PackDirectory files(dir);
    const Result<std::string> manifest = files.Read(std::string(packs::kManifestName), packs::kManifestLimit);
    if (!manifest.ok()) {
        // The manifest by its path; the directory itself by its own.
        const Failure& f = manifest.failure();
        // A failure on the manifest names just the file, so the directory is put before it: for a
        // pack in `club`, "forms.toml" becomes "club/forms.toml".
        const std::string what = f.what == packs::kManifestName ? dir + "/" + f.what : f.what;
        return {{Failure{what, f.why, f.cause}}, nullptr};
    }
    return packs::CheckPack(*manifest, [&](const std::string& path, std::size_t limit) { return files.Read(path, limit); }, source);
}

// Two tries: the checked copy, then the whole pack. Whatever goes wrong in the first is passed
// over in silence, since LoadPack reads the manifest again and reports what is really at fault.
std::shared_ptr<const packs::Pack> CheckedPack(const std::string& dir) {
    // From the checked copy while the pack is as it was when it was checked.
    {
        const PackDirectory files(dir);
        const Result<std::string> manifest = files.Read(std::string(packs::kManifestName), packs::kManifestLimit);
        // A manifest that cannot be read is carried over as the copy's failure, so the one test
        // below covers both reads.
        Result<std::string> copy = manifest.ok() ? files.Read(std::string(packs::kCheckedName), packs::kCheckedLimit)
                                                       : Result<std::string>(manifest.failure());
        if (copy.ok()) {
            // The manifest as it stands now and a reader for the pack's other files go along with
            // the copy, so that it can be compared with them. A null result means the copy is not
            // to be used.
            auto pack = packs::PackFromChecked(
                std::move(*copy), *manifest, [&](const std::string& path, std::size_t size) { return files.ReadAtMost(path, size); },
                kProgram);
            if (pack) return pack;
        }
    }
    const packs::PackCheck check = LoadPack(dir);
    for (const Failure& fault : check.faults) std::fprintf(stderr, "appgen: %s\n", fault.Message().c_str());
    return check.pack;
}

int RunCheckForms(const std::string& dir, const std::optional<std::string>& preview, const TerminalCaps& caps,
                  std::FILE* out, std::FILE* err) {
    // LoadPack fills this while checking; WriteChecked below makes the checked copy from it
    // without reading the pack again.
    packs::PackSource source;
    const packs::PackCheck check = LoadPack(dir, &source);
    for (const Failure& fault : check.faults) std::fprintf(err, "appgen: %s\n", fault.Message().c_str());
    if (!check.pack) return 2;
    const packs::Pack& pack = *check.pack;
    if (!preview) {
        std::fprintf(out, "%s: a sound form pack of %s, %zu kinds\n", dir.c_str(), pack.group.c_str(), pack.Kinds().size());
        // The checked copy that --forms starts from while the pack stays as it is.
        const std::string name(packs::kCheckedName);
        // A copy that cannot be written, as in a read-only directory, leaves the exit code at 0:
        // the pack is sound and --forms works without it. --preview does not come here, so it
        // writes no copy.
        if (auto failure = ReplaceFileInside(dir, name, packs::WriteChecked(source, kProgram))) {
            std::fprintf(out, "%s/%s not written (%s): --forms %s reads and checks the whole pack at each start\n", dir.c_str(),
                         name.c_str(), failure->why.c_str(), dir.c_str());
        } else {
            std::fprintf(out, "%s/%s written: --forms %s starts from it until the pack is changed\n", dir.c_str(), name.c_str(),
                         dir.c_str());
        }
        // Output is buffered, so a full disk may show itself only at the flush; that gives 1,
        // apart from the 2 of a faulty pack.
        return std::fflush(out) == 0 ? 0 : 1;
    }
    // Counted by index because FormPicture takes the same index as Kinds().
    for (std::size_t k = 0; k < pack.Kinds().size(); ++k) {
        if (pack.Kinds()[k].name != *preview) continue;
        const ScreenBuffer screen = packs::PreviewForm(pack.Kinds()[k].fields, pack.FormPicture(k));
        Renderer renderer(caps, kScreenColumns, kScreenRows);
        renderer.SetBrightBackgrounds(pack.FormPicture(k).ice);
        std::string text;
        renderer.RenderText(screen, text);
        const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
        return written && std::fflush(out) == 0 ? 0 : 1;
    }
    std::string names;
    for (const model::Kind& kind : pack.Kinds()) names += (names.empty() ? "" : ", ") + std::string(kind.name);
    std::fprintf(err, "appgen: the pack has no kind '%s' to preview (it has %s)\n", preview->c_str(), names.c_str());
    return 2;
}

// The whole pack is made in memory before the directory is touched, so a failure in making it
// writes nothing. Exit 1 means the files are there but the closing message could not be written.
int RunWriteForms(const std::string& dir, std::FILE* out, std::FILE* err) {
    const auto files = packs::BuiltInPackFiles(LocalDate());
    if (!files.ok()) {
        std::fprintf(err, "appgen: %s\n", files.failure().Message().c_str());
        return 2;
    }
    std::vector<std::pair<std::string, std::string>> named;
    for (const packs::PackFile& file : *files) named.emplace_back(file.path, file.bytes);
    if (auto failure = WriteNewFiles(dir, named)) {
        std::fprintf(err, "appgen: %s\n", failure->Message().c_str());
        return 2;
    }
    std::fprintf(out, "%s: the built-in forms written (%zu files); appgen --check-forms %s checks them\n", dir.c_str(),
                 files->size(), dir.c_str());
    return std::fflush(out) == 0 ? 0 : 1;
}

}  // namespace appgen
