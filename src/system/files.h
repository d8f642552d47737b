// Files on the host: a small file read whole, a file read line by line, and
// the building blocks a delivery writes a file with, so that a file of its
// name is either the old one or the complete new one, never a part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/failure.h"
#include "core/host_text.h"
#include "system/handle.h"

namespace appgen {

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

// A small file's bytes, and its time of last change (seconds since the epoch;
// 0 when read from a handle).
struct FileContents {
    std::string bytes;
    std::int64_t modified = 0;
};

// Reading a small file whole (an application, a drop file, a spool's log):
// opened without blocking and without taking a terminal, refused when it is
// not a regular file (unless `any_kind`: then a pipe is read too), read up to
// `limit` bytes and one more, so that the caller can tell a file that is too
// long. The failure names no file: the caller does.
Result<FileContents> ReadWholeFile(const std::string& path, std::size_t limit, bool any_kind = false);
// The same from a file the caller opened and checked, from where it stands.
Result<FileContents> ReadWhole(const Handle& file, std::size_t limit);
// The same from a descriptor (src/system alone).
Result<FileContents> ReadWholeDescriptor(int fd, std::size_t limit);

// The regular file at `path` opened for reading as ForEachRegularFile opens
// one (without blocking or taking a terminal); a failure when it cannot be
// opened or is no regular file.
Result<Handle> OpenRegularFile(const std::string& path);

// The lines of `file`, from where it stands to its end, each without its LF,
// in pieces of 64 KiB, so that a file of any size costs about what reading it
// does; a line longer than `longest` is passed over.
void ForEachLine(const Handle& file, std::size_t longest, const std::function<void(std::string_view line)>& line);

}  // namespace appgen
