// Directories on the host: what stands at a path, and the one walk over a
// directory's names that every reader of a directory goes through.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/failure.h"
#include "system/handle.h"

namespace appgen {

// What stands at `path` (following symbolic links).
enum class PathKind : std::uint8_t { kMissing, kRegular, kDirectory, kOther };
PathKind KindOf(const std::string& path);

// A call for each name a walk meets; it refers to the caller's function and
// allocates nothing.
class NameVisitor {
public:
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, NameVisitor>>>
    NameVisitor(F&& visit)  // NOLINT: any function of a name is a visitor
        : object_(const_cast<void*>(static_cast<const void*>(&visit))),
          call_([](void* object, std::string_view name) { (*static_cast<std::remove_reference_t<F>*>(object))(name); }) {}
    void operator()(std::string_view name) const { call_(object_, name); }

private:
    void* object_;
    void (*call_)(void*, std::string_view);
};

// Each name in directory `dir` but "." and "..", in the directory's order,
// read into a buffer on the stack: a walk costs no allocation, however large
// the directory. The failure when the directory cannot be opened or read
// (the names met before a read failed have been visited).
std::optional<Failure> ForEachName(const std::string& dir, NameVisitor visit);
// The same for the directory open as `dir_fd` (src/system alone).
std::optional<Failure> ForEachNameAt(int dir_fd, NameVisitor visit);

// A regular file met by ForEachRegularFile: its name, the file open for
// reading (move it out to keep it open past the visit) and its time of last
// change (seconds since the epoch).
struct FoundFile {
    std::string_view name;
    Handle file;
    std::int64_t modified = 0;
};

// A file that a walk passes over, and why.
using SkippedFile = std::function<void(std::string_view name, const Failure& why)>;

// Each regular file in directory `dir`, opened for reading without blocking
// or taking a terminal and checked once open (a name that something else took
// since it was listed is passed over). Hidden temporary files of a delivery
// (see TemporaryOwner) are passed over, and so are directories, pipes and
// devices. A symbolic link is never followed, so nothing outside `dir` is
// read: `skipped` gets its name and "a symbolic link, not followed", and the
// name and the failure of every file that cannot be opened. The failure when
// the directory cannot be read.
std::optional<Failure> ForEachRegularFile(const std::string& dir, const std::function<void(FoundFile& found)>& visit,
                                          const SkippedFile& skipped = {});

}  // namespace appgen
