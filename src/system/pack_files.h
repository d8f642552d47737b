// The files of a form pack on the host: its pictures read from inside its
// directory only, and a new pack written into a directory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/failure.h"
#include "system/handle.h"

namespace appgen {

// The bytes of `relative` inside directory `dir`, up to `limit` bytes and one
// more (so a caller can tell a file over its bound). The file's real path,
// links followed, must lie inside the directory's: a link out of it is
// refused (kDenied), as is anything but a regular file. The failure's `what`
// is `relative`.
Result<std::string> ReadFileInside(const std::string& dir, const std::string& relative, std::size_t limit);

// A pack's directory held open while its files are read, so that each file
// read from it costs the fewest calls: Read is ReadFileInside on it.
class PackDirectory {
public:
    explicit PackDirectory(std::string dir);
    PackDirectory(const PackDirectory&) = delete;
    PackDirectory& operator=(const PackDirectory&) = delete;
    Result<std::string> Read(const std::string& relative, std::size_t limit) const;
    // Up to `limit` bytes and one more of what `relative` opens as beneath
    // the directory, in one read, without asking whether it is a regular
    // file: for holding a file against bytes known to the caller (a
    // fingerprint), where any other bytes, or none, are told apart anyway.
    Result<std::string> ReadAtMost(const std::string& relative, std::size_t limit) const;

private:
    int OpenBeneath(const std::string& relative) const;

    std::string dir_;
    Handle handle_;
};


// Writes each (relative path, bytes) into directory `dir`, made if it is not
// there (its parent must be): every file new, none written over. Each file
// is written whole under a temporary name, synced, then given its name. A
// failure names the file.
std::optional<Failure> WriteNewFiles(const std::string& dir,
                                     const std::vector<std::pair<std::string, std::string>>& files);

// Puts `bytes` into directory `dir` under `name`, in place of a file of that
// name if there is one: written whole under a temporary name, synced, then
// renamed over it, so a reader finds the old file or the new one. A failure
// (the directory not writable, say) leaves nothing behind and names the file.
std::optional<Failure> ReplaceFileInside(const std::string& dir, const std::string& name, std::string_view bytes);

// Today's local date as CCYYMMDD.
std::string LocalDate();

}  // namespace appgen
