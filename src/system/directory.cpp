// Directories walked by descriptor with getdents64, straight into a buffer on
// the stack.
#include "system/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/temporary_name.h"
#include "system/host_error.h"

namespace appgen {
namespace {

// Walks the open directory `listing` (closed by the caller).
std::optional<Failure> Walk(int listing, NameVisitor visit) {
    // The kernel packs dirent64 records into this buffer and the loop reads them in place, hence
    // the alignment.
    alignas(dirent64) char entries[4096];
    for (;;) {
        const ssize_t n = ::getdents64(listing, entries, sizeof entries);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return LastFailure("");
        if (n == 0) return std::nullopt;
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            // Records vary in length, so the step is the record's own d_reclen, not
            // sizeof(dirent64).
            at += entry->d_reclen;
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") visit(name);
        }
    }
}

// Takes over `listing` and closes it. A negative one is a failed open whose errno is still set, so
// call this straight after opening.
std::optional<Failure> WalkOpened(int listing, NameVisitor visit) {
    if (listing < 0) return LastFailure("");
    auto failure = Walk(listing, visit);
    ::close(listing);
    return failure;
}

}  // namespace

// Whatever makes stat fail, a dangling link or a denied directory included, counts as kMissing.
PathKind KindOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return PathKind::kMissing;
    if (S_ISREG(st.st_mode)) return PathKind::kRegular;
    if (S_ISDIR(st.st_mode)) return PathKind::kDirectory;
    return PathKind::kOther;
}

std::optional<Failure> ForEachName(const std::string& dir, NameVisitor visit) {
    return WalkOpened(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), visit);
}

std::optional<Failure> ForEachNameAt(int dir_fd, NameVisitor visit) {
    // Opening "." anew gives the walk a read position of its own, from the first entry, and a
    // descriptor WalkOpened can close while `dir_fd` stays open.
    return WalkOpened(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC), visit);
}

std::optional<Failure> ForEachRegularFile(const std::string& dir, const std::function<void(FoundFile& found)>& visit,
                                          const SkippedFile& skipped) {
    const auto skip = [&](std::string_view name, const Failure& why) {
        if (skipped) skipped(name, why);
    };
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return LastFailure("");
    const Failure link{"", "a symbolic link, not followed", Cause::kLinkLoop};
    auto failure = ForEachNameAt(dir_fd, [&](std::string_view name) {
        if (name.front() == '.' && TemporaryOwner(name)) return;
        // The name ends the entry the walk read it from: NUL-terminated.
        struct stat info {};
        // Looked at before opening, so that a pipe or device found here is not opened; a name
        // already gone is passed over silently.
        if (::fstatat(dir_fd, name.data(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;
        if (S_ISLNK(info.st_mode)) return skip(name, link);
        if (!S_ISREG(info.st_mode)) return;
        // O_NOFOLLOW: a link put in the file's place since is not followed either.
        const int fd = ::openat(dir_fd, name.data(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            // Handled apart because LastFailure would turn ELOOP into kNotRegular; this way a link
            // swapped in late is reported like one seen by fstatat.
            if (errno == ELOOP) return skip(name, link);
            // ENOENT means the file was removed since it was listed, which is no failure to
            // report.
            if (errno != ENOENT) skip(name, LastFailure(""));
            return;
        }
        // From here the handle owns `fd`, so the early return below closes it too.
        FoundFile found{name, Handle::Own(fd), 0};
        // Asks the open descriptor, not the name, which may have come to stand for something else
        // since fstatat.
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
        found.modified = static_cast<std::int64_t>(info.st_mtime);
        // Unless the visitor moves `found.file` out, the file is closed on return.
        visit(found);
    });
    ::close(dir_fd);
    return failure;
}


}  // namespace appgen
