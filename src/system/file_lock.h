// An exclusive lock on a file, between processes: held by one at a time and
// let go when the holder closes it or ends, however it ends.
#pragma once

#include <string>

#include "core/failure.h"

namespace appgen {

class FileLock {
public:
    // The lock on the regular file at `path` (a symbolic link is refused),
    // waiting at most `wait_ms` (0: not at all) while another holds it;
    // a failure when it cannot be had (kInUse: another holds it).
    static Result<FileLock> Take(const std::string& path, int wait_ms);

    FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace appgen
