// Putting a file in the current directory: the new file is written under a
// hidden name of its own beside the one it is meant for, synced, and moved
// onto that name only once it is complete.
#include "system/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "system/files.h"
#include "system/host_error.h"

namespace appgen {
namespace {

// What stands under `host` in the current directory now: nothing, or a
// regular file the program may write (its permission bits in `mode`).
std::optional<FileFailure> CheckTarget(const std::string& host, bool& exists, mode_t& mode) {
    exists = false;
    // O_PATH opens neither a pipe nor a device for I/O, so it cannot block and
    // wakes nothing; O_NOFOLLOW makes a symbolic link show as itself.
    const int probe = ::open(host.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (probe < 0) {
        if (errno == ENOENT) return std::nullopt;
        return HostFailure(IoPlace::kCreate, LastCause());
    }
    struct stat st {};
    const int stat_result = ::fstat(probe, &st);
    const int stat_errno = errno;
    ::close(probe);
    if (stat_result != 0) return HostFailure(IoPlace::kCreate, CauseOf(stat_errno));
    if (S_ISDIR(st.st_mode)) return HostFailure(IoPlace::kCreate, Cause::kIsDirectory);
    if (!S_ISREG(st.st_mode)) return HostFailure(IoPlace::kCreate, Cause::kNotRegular);
    // A file the user may not write (read-only) is refused, as a truncating
    // create would refuse it. Non-blocking and not following a link, so that
    // whatever took the name since the probe cannot hang the program.
    const int fd = ::open(host.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENXIO) return HostFailure(IoPlace::kCreate, Cause::kNotRegular);
        return HostFailure(IoPlace::kCreate, LastCause());
    }
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) return HostFailure(IoPlace::kCreate, Cause::kNotRegular);
    exists = true;
    mode = st.st_mode & 0777;
    return std::nullopt;
}

}  // namespace

std::optional<FileFailure> ReplaceTextFile(const ShortText& name, std::string_view bytes) {
    if (auto problem = FileNameProblem(name)) return FileFailure{IoPlace::kCreate, RunTimeErrorCode(Cause::kBadName), *problem};
    const std::string host = HostName(name);
    bool exists = false;
    mode_t mode = 0666;
    if (auto failure = CheckTarget(host, exists, mode)) return failure;
    files::RemoveStaleTemporaries(AT_FDCWD, files::kBesideMark, static_cast<std::int64_t>(::time(nullptr)));

    // The new file sits beside the old one, hidden by its leading dot, until it is whole.
    std::string temporary;
    const int fd = files::CreateUniqueFile(AT_FDCWD, "." + host + std::string(files::kBesideMark), temporary);
    if (fd < 0) return HostFailure(IoPlace::kCreate, LastCause());
    if (exists) ::fchmod(fd, mode);  // the replacement keeps the old file's permissions
    if (auto failure = files::FinishFile(fd, bytes)) {
        ::unlink(temporary.c_str());
        return failure;
    }
    if (::rename(temporary.c_str(), host.c_str()) != 0) {
        const int e = errno;
        ::unlink(temporary.c_str());
        return HostFailure(IoPlace::kCreate, CauseOf(e));
    }
    const int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);  // the new name lasts; the file is in place whether this succeeds or not
        ::close(dir);
    }
    return std::nullopt;
}

}  // namespace appgen
