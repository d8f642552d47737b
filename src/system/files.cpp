// Files on the host file system. A file is written under a name of its
// own beside the one it is meant for, synced, and moved onto that name only
// once it is complete; a failure at any step leaves the directory as it was
// and is handed back, so the user can try again with every answer kept.
#include "system/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "core/temporary_name.h"
#include "system/directory.h"
#include "system/host_error.h"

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
    return TemporarySuffix(static_cast<long>(::getpid()), ++counter, random);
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
        return HostFailure(IoPlace::kWrite, CauseOf(e));
    }
    // A file system that cannot sync (EINVAL) keeps the file as well as it can.
    if (::fsync(fd) != 0 && errno != EINVAL) {
        const int e = errno;
        ::close(fd);
        return HostFailure(IoPlace::kWrite, CauseOf(e));
    }
    if (::close(fd) != 0 && errno != EINTR) return HostFailure(IoPlace::kClose, LastCause());
    return std::nullopt;
}

void RemoveStaleTemporaries(int dir_fd, std::string_view mark, std::int64_t now) {
    constexpr std::int64_t kDay = 24 * 60 * 60;
    // The walk reads the names into a buffer on the stack: a delivery costs
    // no allocation that could pile up, however many it makes.
    ForEachNameAt(dir_fd, [&](std::string_view name) {
        const auto owner = TemporaryOwner(name);
        if (!owner || *owner <= 0) return;
        // Only a name this program gives: the mark just before the suffix.
        if (!mark.empty()) {
            const std::size_t suffix = name.rfind('.', name.rfind('.', name.rfind('.') - 1) - 1);
            if (name.front() != '.' || suffix == std::string_view::npos || !name.substr(0, suffix + 1).ends_with(mark)) {
                return;
            }
        }
        // The name ends the entry the walk read it from: NUL-terminated.
        struct stat st {};
        if (::fstatat(dir_fd, name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
        if (st.st_uid != ::geteuid() || st.st_mtime > now - kDay) return;
        // A process that still runs (or runs as another user) may be the session writing it.
        if (::kill(static_cast<pid_t>(*owner), 0) == 0 || errno != ESRCH) return;
        ::unlinkat(dir_fd, name.data(), 0);
    });
}

}  // namespace files

Result<FileContents> ReadWholeDescriptor(int fd, std::size_t limit) {
    FileContents file;
    char buffer[4096];
    while (file.bytes.size() <= limit) {
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit + 1 - file.bytes.size()));
        if (n > 0) {
            file.bytes.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n < 0) return LastFailure("");
            break;
        }
    }
    return file;
}

Result<FileContents> ReadWholeFile(const std::string& path, std::size_t limit, bool any_kind) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return LastFailure("");
    const Handle file = Handle::Own(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return LastFailure("");
    if (!S_ISREG(st.st_mode)) {
        if (!any_kind) return FailureOf("", Cause::kNotRegular);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);  // a pipe: wait for its bytes
    }
    Result<FileContents> read = ReadWholeDescriptor(fd, limit);
    if (read) read->modified = static_cast<std::int64_t>(st.st_mtime);
    return read;
}

Result<FileContents> ReadWhole(const Handle& file, std::size_t limit) { return ReadWholeDescriptor(file.Descriptor(), limit); }

Result<Handle> OpenRegularFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return LastFailure("");
    Handle file = Handle::Own(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return LastFailure("");
    if (!S_ISREG(info.st_mode)) return FailureOf("", Cause::kNotRegular);
    return file;
}

void ForEachLine(const Handle& file, std::size_t longest, const std::function<void(std::string_view line)>& line) {
    const int fd = file.Descriptor();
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

}  // namespace appgen
