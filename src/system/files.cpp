// Files on the host file system. A file is written under a name of its
// own beside the one it is meant for, synced, and moved onto that name only
// once it is complete; a failure at any step leaves the directory as it was
// and is handed back, so the user can try again with every answer kept.
#include "system/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>


namespace appgen {
namespace {


// While alive, a write past the file size limit fails with EFBIG instead of
// raising SIGXFSZ, whose default would end the program; a SIGXFSZ that the
// writes raised is taken back before the mask is restored.
class FileSizeSignalHeld {
public:
    FileSizeSignalHeld() {
        sigemptyset(&xfsz_);
        sigaddset(&xfsz_, SIGXFSZ);
        sigset_t pending;
        sigemptyset(&pending);
        was_pending_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1;
        held_ = ::sigprocmask(SIG_BLOCK, &xfsz_, &old_) == 0;
    }
    ~FileSizeSignalHeld() {
        if (!held_) return;
        const int saved_errno = errno;
        sigset_t pending;
        sigemptyset(&pending);
        if (!was_pending_ && ::sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1) {
            const timespec now{0, 0};
            ::sigtimedwait(&xfsz_, nullptr, &now);
        }
        ::sigprocmask(SIG_SETMASK, &old_, nullptr);
        errno = saved_errno;
    }
    FileSizeSignalHeld(const FileSizeSignalHeld&) = delete;
    FileSizeSignalHeld& operator=(const FileSizeSignalHeld&) = delete;

private:
    sigset_t xfsz_{};
    sigset_t old_{};
    bool was_pending_ = false;
    bool held_ = false;
};

std::string UniqueSuffix() {
    static unsigned counter = 0;
    std::uint32_t random = 0;
    if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        random = static_cast<std::uint32_t>(::getpid()) * 2654435761u + counter;
    }
    char text[48];
    const int n = std::snprintf(text, sizeof text, "%ld.%u.%08x", static_cast<long>(::getpid()), ++counter, random);
    return std::string(text, static_cast<std::size_t>(n));
}

// What stands under `host` in the current directory now: nothing, or a
// regular file the program may write (its permission bits in `mode`).
std::optional<FileFailure> CheckTarget(const std::string& host, bool& exists, mode_t& mode) {
    exists = false;
    // O_PATH opens neither a pipe nor a device for I/O, so it cannot block and
    // wakes nothing; O_NOFOLLOW makes a symbolic link show as itself.
    const int probe = ::open(host.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (probe < 0) {
        if (errno == ENOENT) return std::nullopt;
        return HostFailure(IoPlace::kCreate, errno);
    }
    struct stat st {};
    const int stat_result = ::fstat(probe, &st);
    const int stat_errno = errno;
    ::close(probe);
    if (stat_result != 0) return HostFailure(IoPlace::kCreate, stat_errno);
    if (S_ISDIR(st.st_mode)) return HostFailure(IoPlace::kCreate, EISDIR);
    if (!S_ISREG(st.st_mode)) return NotARegularFile();
    // A file the user may not write (read-only) is refused, as a truncating
    // create would refuse it. Non-blocking and not following a link, so that
    // whatever took the name since the probe cannot hang the program.
    const int fd = ::open(host.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENXIO) return NotARegularFile();
        return HostFailure(IoPlace::kCreate, errno);
    }
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) return NotARegularFile();
    exists = true;
    mode = st.st_mode & 0777;
    return std::nullopt;
}

}  // namespace

namespace files {

int CreateUniqueFile(int dir_fd, const std::string& prefix, std::string& made) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        made = prefix + UniqueSuffix();
        const int fd = ::openat(dir_fd, made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                                0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

bool WriteAll(int fd, std::string_view bytes) {
    const FileSizeSignalHeld held;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n == 0) errno = ENOSPC;
            return false;
        }
    }
    return true;
}

std::optional<FileFailure> FinishFile(int fd, std::string_view bytes) {
    if (!WriteAll(fd, bytes)) {
        const int e = errno;
        ::close(fd);
        return HostFailure(IoPlace::kWrite, e);
    }
    // A file system that cannot sync (EINVAL) keeps the file as well as it can.
    if (::fsync(fd) != 0 && errno != EINVAL) {
        const int e = errno;
        ::close(fd);
        return HostFailure(IoPlace::kWrite, e);
    }
    if (::close(fd) != 0 && errno != EINTR) return HostFailure(IoPlace::kClose, errno);
    return std::nullopt;
}

PathKind KindOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return PathKind::kMissing;
    if (S_ISREG(st.st_mode)) return PathKind::kRegular;
    if (S_ISDIR(st.st_mode)) return PathKind::kDirectory;
    return PathKind::kOther;
}

std::vector<std::string> ListDirectory(const std::string& dir) {
    std::vector<std::string> names;
    DIR* stream = ::opendir(dir.c_str());
    if (stream == nullptr) return names;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(stream);
    return names;
}

bool IsStreamSocket(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    int type = 0;
    socklen_t length = sizeof type;
    return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}

std::optional<long> TemporaryOwner(std::string_view name) {
    // From the end: eight hex digits, a dot, the counter, a dot, the process.
    const auto digits = [](std::string_view text, bool hex) {
        if (text.empty()) return false;
        for (char c : text) {
            const bool ok = (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f')));
            if (!ok) return false;
        }
        return true;
    };
    const std::size_t random_dot = name.rfind('.');
    if (random_dot == std::string_view::npos || !digits(name.substr(random_dot + 1), true) ||
        name.size() - random_dot - 1 != 8) {
        return std::nullopt;
    }
    const std::size_t counter_dot = name.rfind('.', random_dot - 1);
    if (counter_dot == std::string_view::npos || !digits(name.substr(counter_dot + 1, random_dot - counter_dot - 1), false)) {
        return std::nullopt;
    }
    const std::size_t pid_start = counter_dot == 0 ? std::string_view::npos : name.rfind('.', counter_dot - 1);
    const std::string_view pid = pid_start == std::string_view::npos ? name.substr(0, counter_dot)
                                                                     : name.substr(pid_start + 1, counter_dot - pid_start - 1);
    if (!digits(pid, false) || pid.size() > 9) return std::nullopt;
    long value = 0;
    for (char c : pid) value = value * 10 + (c - '0');
    return value;
}

void RemoveStaleTemporaries(int dir_fd, std::string_view mark, std::int64_t now) {
    constexpr std::int64_t kDay = 24 * 60 * 60;
    // The entries are read straight into a buffer on the stack: a delivery
    // costs no allocation that could pile up, however many it makes.
    const int listing = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    alignas(dirent64) char entries[4096];
    for (;;) {
        const ssize_t n = ::getdents64(listing, entries, sizeof entries);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            at += entry->d_reclen;
            const std::string_view name = entry->d_name;
            const auto owner = TemporaryOwner(name);
            if (!owner || *owner <= 0) continue;
            // Only a name this program gives: the mark just before the suffix.
            if (!mark.empty()) {
                const std::size_t suffix = name.rfind('.', name.rfind('.', name.rfind('.') - 1) - 1);
                if (name.front() != '.' || suffix == std::string_view::npos ||
                    !name.substr(0, suffix + 1).ends_with(mark)) {
                    continue;
                }
            }
            struct stat st {};
            if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
            if (st.st_uid != ::geteuid() || st.st_mtime > now - kDay) continue;
            // A process that still runs (or runs as another user) may be the session writing it.
            if (::kill(static_cast<pid_t>(*owner), 0) == 0 || errno != ESRCH) continue;
            ::unlinkat(dir_fd, entry->d_name, 0);
        }
    }
    ::close(listing);
}

}  // namespace files

std::optional<FileFailure> ReplaceTextFile(const ShortText& name, std::string_view bytes) {
    if (auto problem = FileNameProblem(name)) return FileFailure{IoPlace::kCreate, 3, *problem};
    const std::string host = HostName(name);
    bool exists = false;
    mode_t mode = 0666;
    if (auto failure = CheckTarget(host, exists, mode)) return failure;
    files::RemoveStaleTemporaries(AT_FDCWD, files::kBesideMark, static_cast<std::int64_t>(::time(nullptr)));

    // The new file sits beside the old one, hidden by its leading dot, until it is whole.
    std::string temporary;
    const int fd = files::CreateUniqueFile(AT_FDCWD, "." + host + std::string(files::kBesideMark), temporary);
    if (fd < 0) return HostFailure(IoPlace::kCreate, errno);
    if (exists) ::fchmod(fd, mode);  // the replacement keeps the old file's permissions
    if (auto failure = files::FinishFile(fd, bytes)) {
        ::unlink(temporary.c_str());
        return failure;
    }
    if (::rename(temporary.c_str(), host.c_str()) != 0) {
        const int e = errno;
        ::unlink(temporary.c_str());
        return HostFailure(IoPlace::kCreate, e);
    }
    const int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);  // the new name lasts; the file is in place whether this succeeds or not
        ::close(dir);
    }
    return std::nullopt;
}

WholeFile ReadWholeFile(const std::string& path, std::size_t limit, bool any_kind) {
    WholeFile file;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        file.fault = WholeFileFault::kOpen;
        file.error = errno;
        return file;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        file.fault = WholeFileFault::kRead;
        file.error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        if (any_kind) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);  // a pipe: wait for its bytes
        } else {
            file.fault = WholeFileFault::kNotRegular;
        }
    }
    if (file.fault == WholeFileFault::kNone) {
        file = ReadWholeDescriptor(fd, limit);
        file.modified = static_cast<std::int64_t>(st.st_mtime);
    }
    ::close(fd);
    return file;
}

WholeFile ReadWholeDescriptor(int fd, std::size_t limit) {
    WholeFile file;
    char buffer[4096];
    while (file.bytes.size() <= limit) {
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit + 1 - file.bytes.size()));
        if (n > 0) {
            file.bytes.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n < 0) {
                file.fault = WholeFileFault::kRead;
                file.error = errno;
            }
            break;
        }
    }
    return file;
}

int ForEachRegularFile(const std::string& dir,
                       const std::function<bool(const std::string& name, int fd, std::int64_t modified)>& visit,
                       const SkippedFile& skipped) {
    const auto skip = [&](const std::string& name, const std::string& why) {
        if (skipped) skipped(name, why);
    };
    DIR* stream = ::opendir(dir.c_str());
    if (!stream) return errno;
    const int dir_fd = ::dirfd(stream);
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (!entry) {
            error = errno;
            break;
        }
        const std::string name = entry->d_name;
        if (name.front() == '.' && files::TemporaryOwner(name)) continue;
        struct stat info {};
        if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(info.st_mode)) {
            skip(name, "a symbolic link, not followed");
            continue;
        }
        if (!S_ISREG(info.st_mode)) continue;
        // O_NOFOLLOW: a link put in the file's place since is not followed either.
        const int fd = ::openat(dir_fd, entry->d_name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            if (errno == ELOOP) skip(name, "a symbolic link, not followed");
            else if (errno != ENOENT) skip(name, std::strerror(errno));
            continue;
        }
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            continue;
        }
        if (!visit(name, fd, static_cast<std::int64_t>(info.st_mtime))) ::close(fd);
    }
    ::closedir(stream);
    return error;
}

void ForEachLine(int fd, std::size_t longest, const std::function<void(std::string_view line)>& line) {
    std::string pending;     // the start of a line that the last piece did not end
    bool overlong = false;   // the line read is longer than `longest`: passed over
    std::vector<char> buffer(std::size_t{1} << 16);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
        for (std::size_t lf; (lf = chunk.find('\n')) != std::string_view::npos; chunk.remove_prefix(lf + 1)) {
            if (overlong || pending.size() + lf > longest) {
                overlong = false;
            } else if (pending.empty()) {
                line(chunk.substr(0, lf));
            } else {
                pending.append(chunk.substr(0, lf));
                line(pending);
            }
            pending.clear();
        }
        if (overlong || pending.size() + chunk.size() > longest) {
            overlong = true;
            pending.clear();
        } else {
            pending.append(chunk);
        }
    }
    if (!overlong && !pending.empty()) line(pending);
}

int OpenRegularFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info {};
    const bool stated = ::fstat(fd, &info) == 0;
    if (!stated || !S_ISREG(info.st_mode)) {
        const int error = stated ? EINVAL : errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

void CloseDescriptor(int fd) {
    if (fd >= 0) ::close(fd);
}

std::string LocalTime(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    char text[32];
    if (!::localtime_r(&t, &tm) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm) == 0) return "?";
    return text;
}

}  // namespace appgen
