// Files and directories on the host: a file is handed over whole, so that a
// file of its name is either the old one or the complete new one, never a
// part; small files are read whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/host_text.h"
#include "core/types.h"

namespace appgen {

// Puts `bytes` in the current directory under `name`. An existing regular file
// of that name keeps its contents until the new one is complete and takes its
// place; anything else of that name (a directory, a pipe, a device, a socket,
// a symbolic link) is refused. Nothing of a failed attempt is left behind.
std::optional<FileFailure> ReplaceTextFile(const ShortText& name, std::string_view bytes);

// Building blocks shared by the ways a file is delivered.
namespace files {

// Makes a new file in directory `dir_fd` under a name that no other file has,
// starting with `prefix`; the name is stored in `made`. -1 with errno on failure.
int CreateUniqueFile(int dir_fd, const std::string& prefix, std::string& made);

// Writes all of `bytes`; false with errno set when the file refuses them. A
// file grown past the size limit fails the write (EFBIG) and never ends the
// program, whatever the process does with SIGXFSZ.
bool WriteAll(int fd, std::string_view bytes);

// Writes `bytes` to `fd`, syncs and closes it (the descriptor is closed in
// every case). The failure, if any, names the step that failed.
std::optional<FileFailure> FinishFile(int fd, std::string_view bytes);

// What stands at `path` (following symbolic links).
enum class PathKind : std::uint8_t { kMissing, kRegular, kDirectory, kOther };
PathKind KindOf(const std::string& path);

// The names in directory `dir` (without "." and ".."), in the directory's
// order; empty when it cannot be read.
std::vector<std::string> ListDirectory(const std::string& dir);

// Whether `fd` is an open stream socket (a board's connection to its caller).
bool IsStreamSocket(int fd);

// The process that made a temporary file, from the name CreateUniqueFile gave
// it (any prefix, then "PID.N.XXXXXXXX"); nothing for any other name.
std::optional<long> TemporaryOwner(std::string_view name);

// Removes from directory `dir_fd` the temporary files (regular files with a
// name TemporaryOwner knows; with a `mark`, only hidden ones whose name has
// the mark just before the suffix, so that no file of another program is
// touched) that were last changed more than a day before `now` (seconds
// since the epoch) and whose process has ended: what a session killed in the
// middle of a delivery left behind. A live session's file is never touched.
void RemoveStaleTemporaries(int dir_fd, std::string_view mark, std::int64_t now);

// What a temporary file beside the one it is to replace has just before its
// suffix: ".NAME.appgen.PID.N.XXXXXXXX".
inline constexpr std::string_view kBesideMark = ".appgen.";

}  // namespace files

// Reading a small file whole (an application, a drop file, a spool's log):
// opened without blocking and without taking a terminal, refused when it is
// not a regular file (unless `any_kind`: then a pipe is read too), read up to
// `limit` bytes and one more, so that the caller can tell a file that is too
// long.
enum class WholeFileFault : std::uint8_t { kNone, kOpen, kNotRegular, kRead };
struct WholeFile {
    std::string bytes;
    WholeFileFault fault = WholeFileFault::kNone;
    int error = 0;  // the host's error number, for kOpen and kRead
    std::int64_t modified = 0;  // of ReadWholeFile: the file's time of last change (seconds since the epoch)
};
WholeFile ReadWholeFile(const std::string& path, std::size_t limit, bool any_kind = false);
// The same from a descriptor the caller opened and checked (it stays open).
WholeFile ReadWholeDescriptor(int fd, std::size_t limit);

// Each regular file in directory `dir`, opened for reading without blocking
// or taking a terminal and checked once open (a name that something else took
// since it was listed is passed over): `visit` gets its name, the descriptor
// and its time of last change (seconds since the epoch), and returns true when
// it keeps the descriptor (and closes it later with CloseDescriptor); otherwise
// the descriptor is closed when it returns. Hidden temporary files of a
// delivery (see TemporaryOwner) are passed over, and so are directories,
// pipes and devices. A symbolic link is never followed, so nothing outside
// `dir` is read: `skipped` gets its name and "a symbolic link, not followed",
// and the name and the reason of every file that cannot be opened. 0, or the
// host's error number when the directory cannot be read.
using SkippedFile = std::function<void(const std::string& name, const std::string& why)>;
int ForEachRegularFile(const std::string& dir,
                       const std::function<bool(const std::string& name, int fd, std::int64_t modified)>& visit,
                       const SkippedFile& skipped = {});

// The lines of the file open as `fd`, from where it stands to its end, each
// without its LF, in pieces of 64 KiB, so that a file of any size costs about
// what reading it does; a line longer than `longest` is passed over.
void ForEachLine(int fd, std::size_t longest, const std::function<void(std::string_view line)>& line);

// The regular file at `path` opened for reading as ForEachRegularFile opens
// one; -1 with errno when it cannot be opened or is no regular file (EINVAL).
int OpenRegularFile(const std::string& path);

void CloseDescriptor(int fd);

// `seconds` since the epoch as the local "YYYY-MM-DD HH:MM", or "?".
std::string LocalTime(std::int64_t seconds);

}  // namespace appgen
