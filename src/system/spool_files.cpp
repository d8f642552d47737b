// The spool's files on disk, by descriptor.
#include "system/spool_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "system/files.h"

namespace appgen::files {
namespace {

// Works on names relative to open directory descriptors, so renaming a directory's path does not
// redirect later calls. A new log is written under the tmp directory and then moved to its name
// without replacing one already there, so processes that race to create it end up opening the same
// file. Appends take turns through a file lock, while tail reads take no lock.
constexpr const char* kTmp = "tmp";

}  // namespace

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

int OpenDirectory(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

int Duplicate(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

// AT_EACCESS asks for the effective user, the one file creation is judged by; adding a name needs
// search as well as write permission.
int CheckWritable(int dir_fd) { return ::faccessat(dir_fd, ".", W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno; }

int OpenTmp(int dir_fd) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(dir_fd, kTmp, flags);
    if (fd < 0 && errno == ENOENT) {
        // EEXIST means another process made it first; the second open still refuses a link or a
        // plain file.
        if (::mkdirat(dir_fd, kTmp, 0700) != 0 && errno != EEXIST) return -1;
        fd = ::openat(dir_fd, kTmp, flags);
    }
    return fd;
}

int MoveNoReplace(int from_dir, const std::string& from, int to_dir, const std::string& to, bool link_only) {
    if (!link_only) {
        if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
        // Only these two errors lead to the hard link; EEXIST and the rest go back to the caller.
        if (errno != EINVAL && errno != ENOSYS) return -1;
    }
    if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) != 0) return -1;
    ::unlinkat(from_dir, from.c_str(), 0);
    return 0;
}

bool NameTaken(int dir_fd, const std::string& name) {
    struct stat st {};
    return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void RemoveAt(int dir_fd, const std::string& name) { ::unlinkat(dir_fd, name.c_str(), 0); }

bool SharedWithGroup(int dir_fd) {
    struct stat st {};
    return ::fstat(dir_fd, &st) == 0 && (st.st_mode & S_ISGID) != 0;
}

// The mode becomes 0040, so the owner's bits go too; descriptors already open keep their access.
int ReadableByGroupOnly(int fd) { return ::fchmod(fd, S_IRGRP) == 0 ? 0 : errno; }

int Sync(int fd) { return ::fsync(fd); }

int Close(int fd) { return ::close(fd) != 0 && errno != EINTR ? -1 : 0; }

int OpenLog(int dir_fd, int tmp_fd, const std::string& name, std::string_view header) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no reader.
    const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::openat(dir_fd, name.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
        std::string temporary;
        const int made = CreateUniqueFile(tmp_fd, "log.", temporary);
        if (made >= 0) {
            if (FinishFile(made, header) || MoveNoReplace(tmp_fd, temporary, dir_fd, name, false) != 0) {
                ::unlinkat(tmp_fd, temporary.c_str(), 0);
            }
        }
        fd = ::openat(dir_fd, name.c_str(), flags);
    }
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // A successful fstat on a non-regular file sets no errno, so one is given here.
        errno = EINVAL;
        return -1;
    }
    return fd;
}

std::optional<int> AppendWhole(int fd, std::string_view line) {
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat before {};
    // Measured under the lock, so no other appender can move the end before a rollback. If 30
    // bytes of a line reach a 500-byte log, it is cut from 530 back to 500.
    if (::fstat(fd, &before) != 0) return errno;
    if (WriteAll(fd, line)) return std::nullopt;
    const int e = errno;
    while (::ftruncate(fd, before.st_size) != 0 && errno == EINTR) {
    }
    return e;
}

std::string ReadTail(int dir_fd, const std::string& name, std::size_t bytes) {
    const UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
    const off_t window = static_cast<off_t>(bytes);
    // For 100 bytes and a window of 30, reading starts at 70; a shorter file is read from 0.
    const off_t from = st.st_size > window ? st.st_size - window : 0;
    std::string tail(static_cast<std::size_t>(st.st_size - from), '\0');
    std::size_t done = 0;
    while (done < tail.size()) {
        const ssize_t n = ::pread(fd.get(), tail.data() + done, tail.size() - done, from + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file shrank after fstat; what was read is kept.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    tail.resize(done);
    // A first line cut by the window is left out.
    if (from > 0) tail.erase(0, tail.find('\n') == std::string::npos ? tail.size() : tail.find('\n') + 1);
    return tail;
}

std::optional<SpaceLeft> SpaceOf(int dir_fd) {
    struct statvfs fs {};
    if (::fstatvfs(dir_fd, &fs) != 0) return std::nullopt;
    // Blocks are widened to 64 bits before multiplying: 1000 blocks of 4096 give 4096000 bytes.
    return SpaceLeft{std::uint64_t{fs.f_bavail} * fs.f_frsize, std::uint64_t{fs.f_favail}, fs.f_files != 0};
}

}  // namespace appgen::files
