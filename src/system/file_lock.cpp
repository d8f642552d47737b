// Locks between processes with flock(2): tied to the open file, so a holder
// that dies lets go with it.
#include "system/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "system/host_error.h"

namespace appgen {

// Opens the file, checks that it is regular, then tries flock without blocking every 10 ms until
// it succeeds or the wait is used up. The descriptor passes to the FileLock on success and is
// closed on failure.
Result<FileLock> FileLock::Take(const std::string& path, int wait_ms) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return LastFailure(path);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return FailureOf(path, Cause::kNotRegular);
    }
    constexpr int kStepMs = 10;
    // With `wait_ms` 25 it tries at 0, 10, 20 and 30; with 0, once.
    for (int waited = 0;; waited += kStepMs) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return FileLock(fd);
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= wait_ms) break;
        const timespec step{0, kStepMs * 1'000'000L};
        ::nanosleep(&step, nullptr);
    }
    // Built before close, which could change the errno flock left.
    Failure held = errno == EWOULDBLOCK ? FailureOf(path, Cause::kInUse) : LastFailure(path);
    ::close(fd);
    return held;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace appgen
