// Reading a pack's pictures from inside its directory, and writing a pack.
#include "system/pack_files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "system/files.h"
#include "system/host_error.h"

namespace appgen {
namespace {

// The real path of `path`, links followed, or the error number.
std::optional<std::string> RealPath(const std::string& path, int& error) {
    char* real = realpath(path.c_str(), nullptr);
    if (!real) {
        error = errno;
        return std::nullopt;
    }
    std::string out(real);
    std::free(real);
    return out;
}

}  // namespace

PackDirectory::PackDirectory(std::string dir) : dir_(std::move(dir)) {
    const int fd = open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) handle_ = Handle::Own(fd);
}

// Opened by the kernel's own walk beneath the directory (openat2 with
// RESOLVE_BENEATH: no "..", absolute path or link that leaves it), one call
// where following the links by hand costs one a part of the path; -1 when it
// is not (no openat2, or any fault).
int PackDirectory::OpenBeneath(const std::string& relative) const {
    if (!handle_.IsOpen()) return -1;
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, handle_.Descriptor(), relative.c_str(), &how, sizeof how);
    return fd >= 0 ? static_cast<int>(fd) : -1;
}

Result<std::string> PackDirectory::ReadAtMost(const std::string& relative, std::size_t limit) const {
    const int fd = OpenBeneath(relative);
    if (fd < 0) return Read(relative, limit);  // the fault told apart the slow way
    const Handle file = Handle::Own(fd);
    std::string bytes(limit + 1, '\0');
    ssize_t n;
    do {
        n = ::read(fd, bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return FailureOf(relative, CauseOf(errno));
    bytes.resize(static_cast<std::size_t>(n));
    return bytes;
}

Result<std::string> PackDirectory::Read(const std::string& relative, std::size_t limit) const {
    // Anything but a file opened beneath the directory (no openat2, any
    // fault) is told apart the slow way.
    const int fd = OpenBeneath(relative);
    if (fd >= 0) {
        const Handle file = Handle::Own(fd);
        struct stat st {};
        if (fstat(file.Descriptor(), &st) != 0) return FailureOf(relative, CauseOf(errno));
        if (!S_ISREG(st.st_mode)) return FailureOf(relative, Cause::kNotRegular);
        // Its size and one more asked for at once: a regular file gives all
        // it has in one read, so one call reads it; more bytes than fstat saw
        // (it grew meanwhile) are read on up to the bound.
        const std::size_t size = std::min(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)), limit);
        if (size == 0) {  // empty, or a file that does not tell its size
            Result<FileContents> all = ReadWholeDescriptor(file.Descriptor(), limit);
            if (!all) return FailureOf(relative, all.failure().cause);
            return std::move(all->bytes);
        }
        std::string bytes(size + 1, '\0');
        std::size_t have = 0;
        while (have < size) {
            const ssize_t n = ::read(file.Descriptor(), bytes.data() + have, size + 1 - have);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return FailureOf(relative, CauseOf(errno));
            if (n == 0) break;
            have += static_cast<std::size_t>(n);
        }
        bytes.resize(have);
        if (have > size && have <= limit) {
            Result<FileContents> rest = ReadWholeDescriptor(file.Descriptor(), limit - have);
            if (!rest) return FailureOf(relative, rest.failure().cause);
            bytes += rest->bytes;
        }
        return bytes;
    }
    return ReadFileInside(dir_, relative, limit);
}

Result<std::string> ReadFileInside(const std::string& dir, const std::string& relative, std::size_t limit) {
    // Else the slow way, which tells each fault apart.
    int error = 0;
    const auto root = RealPath(dir, error);
    if (!root) return FailureOf(dir, CauseOf(error));
    const auto real = RealPath(dir + "/" + relative, error);
    if (!real) return FailureOf(relative, CauseOf(error));
    const std::string inside = *root == "/" ? *root : *root + "/";
    if (real->compare(0, inside.size(), inside) != 0) {
        return Failure{relative, "it leads out of the pack's directory", Cause::kDenied};
    }
    Result<FileContents> file = ReadWholeFile(*real, limit);
    if (!file) return FailureOf(relative, file.failure().cause);
    return std::move(file->bytes);
}

namespace {

// Writes `bytes` to a new file of a unique name beginning ".NAME." in the
// directory, synced; its name, or the failure worded for `path`. Nothing is
// left behind when it fails.
Result<std::string> WriteTemporaryBeside(int dir_fd, const std::string& name, const std::string& path,
                                         std::string_view bytes) {
    std::string made;
    const int fd = files::CreateUniqueFile(dir_fd, "." + name + ".", made);
    if (fd < 0) return FailureOf(path, CauseOf(errno));
    if (auto failure = files::FinishFile(fd, bytes)) {
        unlinkat(dir_fd, made.c_str(), 0);
        return Failure{path, std::string(failure->problem.View()), Cause::kOther};
    }
    return made;
}

}  // namespace

std::optional<Failure> ReplaceFileInside(const std::string& dir, const std::string& name, std::string_view bytes) {
    const std::string path = dir + "/" + name;
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FailureOf(dir, CauseOf(errno));
    const Handle dir_handle = Handle::Own(fd);
    Result<std::string> made = WriteTemporaryBeside(fd, name, path, bytes);
    if (!made) return made.failure();
    if (renameat(fd, made->c_str(), fd, name.c_str()) != 0) {
        const int e = errno;
        unlinkat(fd, made->c_str(), 0);
        return FailureOf(path, CauseOf(e));
    }
    fsync(fd);
    return std::nullopt;
}

std::optional<Failure> WriteNewFiles(const std::string& dir,
                                     const std::vector<std::pair<std::string, std::string>>& files) {
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return FailureOf(dir, CauseOf(errno));
    for (const auto& [name, bytes] : files) {
        const std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0) return FailureOf(path, Cause::kExists);
        const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return FailureOf(dir, CauseOf(errno));
        const Handle dir_handle = Handle::Own(fd);
        Result<std::string> made = WriteTemporaryBeside(fd, name, path, bytes);
        if (!made) return made.failure();
        // A name taken meanwhile is not written over.
        const int linked = linkat(fd, made->c_str(), fd, name.c_str(), 0);
        const int e = errno;
        unlinkat(fd, made->c_str(), 0);
        if (linked != 0) return FailureOf(path, CauseOf(e));
        fsync(fd);
    }
    return std::nullopt;
}

std::string LocalDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local)) return "";
    char text[16];
    if (std::strftime(text, sizeof text, "%Y%m%d", &local) != 8) return "";
    return text;
}

}  // namespace appgen
