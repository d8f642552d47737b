// The actions on form packs: --check-forms DIR [--preview KIND] and
// --write-forms DIR.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "core/terminal_caps.h"
#include "packs/pack.h"

namespace appgen {

// The pack in directory `dir` (its forms.toml and the pictures it names), or
// its faults; with `source`, what was read is kept there.
packs::PackCheck LoadPack(const std::string& dir, packs::PackSource* source = nullptr);

// The pack of --forms DIR: from its checked copy (forms.checked) when the
// copy matches the pack's files byte for byte, else read and checked whole;
// none, with every fault on standard error ("appgen: PLACE: WHY"), when it
// has one.
std::shared_ptr<const packs::Pack> CheckedPack(const std::string& dir);

// Checks the pack in `dir`: each fault one line on `err` ("appgen: PLACE:
// WHY"), exit 2; a sound pack says so on `out`, exit 0, and its checked copy
// is written into `dir` (or `out` says why it was not; still exit 0). With `preview` (a
// kind's log name), a sound pack's form of that kind is drawn on `out` with
// every field marked, in the colours `caps` can show.
int RunCheckForms(const std::string& dir, const std::optional<std::string>& preview, const TerminalCaps& caps,
                  std::FILE* out, std::FILE* err);

// Writes the built-in pack into `dir` (made if it is not there; no file in
// it written over): exit 0, or 2 with the failure on `err`.
int RunWriteForms(const std::string& dir, std::FILE* out, std::FILE* err);

}  // namespace appgen
