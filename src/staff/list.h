// appgen --list: what has come in, one row per application file in a directory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure.h"
#include "model/decisions.h"
#include "model/kinds.h"
#include "core/failure.h"
#include "system/directory.h"
#include "system/files.h"
#include "system/handle.h"

namespace appgen::staff {

// One file of the directory, as the table needs it.
struct ListedFile {
    std::string name;           // the file's name in the directory
    std::int64_t modified = 0;  // seconds since the epoch
    std::string kind;           // empty when the file is not an application
    std::string handle, age;    // the first two answers, code page 437
    std::string time, source;   // from the spool's log, when it names the file
    std::string unread;         // why the file was not read; empty when it was
    model::Verdict state = model::Verdict::kPending;  // the last decision of the staff on it
};

// The table: a header and one row per application, newest first by the time
// it shows (the log's when it names the file, else the file's time of last
// change; each in the local time zone as "YYYY-MM-DD HH:MM"), columns TIME
// KIND FILE HANDLE AGE, STATE with `states` and SOURCE when any row has one,
// aligned, no line
// wider than `width` columns: long cells are cut, marked '~', then columns
// left out, but never the file's name, which is whole. Answers show as their
// glyphs in UTF-8, never as control codes. Without applications, a one-line
// note instead. Files that are not applications are named in a line "N other
// files skipped: ...", then files that were not read with why, "N files not
// read: NAME (WHY), ...".
std::string ListTable(std::vector<ListedFile> files, const std::string& directory, int width, bool states = false);

// The staff's decisions on the applications of `directory`, by file (see
// system/decisions_file.h): empty when none was made there; a failure when
// its decisions file cannot be read or is not the staff's.
Result<model::DecisionHistory> DirectoryDecisions(const std::string& directory);

// What the spool's log says of one file: its latest delivery line's time and
// source (as the log holds them, escaped) and whether a later line records its
// hand-off to the mail system (kind "mail", size "handed").
struct LogFacts {
    bool named = false;  // a delivery line names the file
    std::string time, source;
    bool mailed = false;
};

// The facts for a file's name, as the log's value reads unescaped; null for a
// file the caller does not ask about.
using FindFacts = std::function<LogFacts*(const std::string& name)>;

// Takes one line of the spool's log (not the header) into the facts of the
// file it names.
void TakeLogLine(std::string_view line, const FindFacts& find);

// Reads the spool's log open as `log` line by line, past its header, into the
// facts of the files it names.
void ReadSpoolLog(const Handle& log, const FindFacts& find);

// Each regular file of `directory` but the spool's log, read up to the
// application limit (`file` gets its name, what was read and its time), then
// the log, if there is one, into the facts `find` gives once every file has
// been seen. The failure when the directory cannot be read (the log is not
// read then). `skipped` gets each file that is not read (see
// ForEachRegularFile): a symbolic link, one that cannot be opened.
using VisitFile =
    std::function<void(const std::string& name, const Result<FileContents>& read, std::int64_t modified)>;
std::optional<Failure> ReadSpoolDirectory(const std::string& directory, const VisitFile& file,
                                          const std::function<FindFacts()>& find, const SkippedFile& skipped = {});

// Reads every regular file of `directory` but the spool's applications.log,
// which gives the time and source of the files it names (tab-separated,
// a header line, then time, file, kind, size, source), and the staff's
// decisions, which give the state of each (a STATE column once a decision
// was made there, or with `state`). With `only`, that kind's applications
// alone; with `state`, those whose last decision is that (pending: none).
// The failure when the directory, or its decisions, cannot be read. With
// `maildir`, `directory` is a Maildir (see staff/maildir.h), and `skipped`
// gets a line for each of its messages that is no application. Files are
// read by `kinds`: the built-in ones, or a form pack's.
Result<std::string> ListApplications(const std::string& directory, int width, const model::Kind* only = nullptr,
                                     std::optional<model::Verdict> state = std::nullopt, bool maildir = false,
                                     const std::function<void(const std::string&)>& skipped = {},
                                     std::span<const model::Kind> kinds = model::Kinds());

// appgen --list DIR [--kind KIND] [--state STATE]: the table on `out`, exit 0
// (1 when `out` refuses it); a directory or decisions that cannot be read:
// one line on `err`, exit 2.
int RunList(const char* directory, int width, const model::Kind* only = nullptr, std::FILE* out = stdout,
            std::FILE* err = stderr, std::optional<model::Verdict> state = std::nullopt, bool maildir = false,
            std::span<const model::Kind> kinds = model::Kinds());

}  // namespace appgen::staff
