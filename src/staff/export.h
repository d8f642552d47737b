// appgen --list DIR and --show FILE with --format json, csv or xlsx: the
// applications read from the directory (and the spool's log) and written out
// by export/formats.h.
#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/failure.h"
#include "export/formats.h"
#include "model/kinds.h"

namespace appgen::staff {

struct ExportOptions {
    exporting::Format format = exporting::Format::kJson;
    const model::Kind* kind = nullptr;  // --kind: that kind's applications alone
    std::optional<model::Verdict> state;  // --state: those whose last decision is that alone
    // The kinds a file may be of, in menu order: the built-in ones, or a form pack's.
    std::span<const model::Kind> kinds = model::Kinds();
};

// The applications of a directory written out, and the files left out.
struct Exported {
    Result<std::string> text = std::string();  // the export, or why the workbook could not be made
    std::vector<std::string> problems;          // one line per file that is no application, "FILE: line N: REASON"
};

// Every application of `directory`, newest first (by the time each record
// gives, then by name), as `options` asks; the spool's applications.log, when
// there is one, gives each file's time, source and whether it was handed to
// the mail system, the file's time of last change stands in otherwise; the
// staff's decisions give where each stands. Files
// that are not applications, cannot be read or are symbolic links (never
// followed) are named in `problems` and left out. The failure when the
// directory, or its decisions, cannot be read.
// With `maildir`, `directory` is a Maildir (see staff/maildir.h): its
// messages that are no applications are named in `problems` too.
Result<Exported> ExportDirectory(const std::string& directory, const ExportOptions& options, bool maildir = false);

// appgen --list DIR --format json|csv|xlsx: the export on `out`, each file
// left out as one line on `err`; exit 0 (1 when `out` refuses it or the
// workbook cannot be made, said on `err`), 2 when the directory or its
// decisions cannot be read.
int RunListExport(const char* directory, const ExportOptions& options, std::FILE* out = stdout,
                  std::FILE* err = stderr, bool maildir = false);

// appgen --show FILE --format json|csv|xlsx: the one application, its time, source
// and hand-off from the log of the directory it is in, when that is a spool,
// and the decision that holds from the directory's decisions. Exit 0 (1 when
// `out` refuses it or the workbook cannot be made); a file that is no
// application, or decisions that cannot be read: one line on `err`, exit 2.
// With `maildir`, `path` is MAILDIR/NAME, the application NAME of a Maildir,
// its time and source from its message.
int RunShowExport(const char* path, const ExportOptions& options, std::FILE* out = stdout,
                  std::FILE* err = stderr, bool maildir = false);

}  // namespace appgen::staff
