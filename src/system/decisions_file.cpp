// The staff's decisions file: open(2) with O_APPEND under flock(2), one
// write(2) a line, fsync(2).
#include "system/decisions_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "model/decisions.h"
#include "system/child.h"
#include "system/host_error.h"

namespace appgen {
namespace {

// A decisions file is a few lines a day; past this it is not one.
constexpr off_t kLongestDecisionsFile = off_t{64} << 20;

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

bool WriteWhole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// In a spool shared with the staff's group (set-group-ID), the account that
// owns the spool is the one that delivers; a decisions directory of its own
// (made after moving the staff's one away) is not the staff's and is refused.
std::optional<Failure> NotTheStaffs(const std::string& spool, int decisions_fd) {
    struct stat spool_st {}, decisions_st {};
    if (::stat(spool.c_str(), &spool_st) != 0) return HostFailureOf("spool directory " + spool, errno);
    if (::fstat(decisions_fd, &decisions_st) != 0) return HostFailureOf("directory " + DecisionsDirectory(spool), errno);
    if ((spool_st.st_mode & S_ISGID) != 0 && decisions_st.st_uid == spool_st.st_uid && spool_st.st_uid != ::geteuid()) {
        return Failure{"directory " + DecisionsDirectory(spool),
                       "belongs to the account that delivers applications, not to the staff", Cause::kDenied};
    }
    return std::nullopt;
}

std::string FilePath(const std::string& spool) {
    return DecisionsDirectory(spool) + "/" + std::string(model::kDecisionsName);
}

}  // namespace

std::string DecisionsDirectory(const std::string& spool) { return spool + "/decisions"; }

std::optional<Failure> AppendDecision(const std::string& spool, std::string_view line, int wait_ms) {
    const std::string dir = DecisionsDirectory(spool);
    const std::string path = FilePath(spool);
    if (::mkdir(dir.c_str(), 02770) == 0) {
        // Writable by the spool's group whatever the umask, and its files the group's.
        [[maybe_unused]] const int set = ::chmod(dir.c_str(), 02770);
    } else if (errno != EEXIST) {
        return HostFailureOf("directory " + dir, errno);
    }
    const Descriptor dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir_fd.get() < 0) return HostFailureOf("directory " + dir, errno);
    if (auto failure = NotTheStaffs(spool, dir_fd.get())) return failure;
    const Descriptor fd(::openat(dir_fd.get(), std::string(model::kDecisionsName).c_str(),
                                 O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0660));
    if (fd.get() < 0) return HostFailureOf("decisions file " + path, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return HostFailureOf("decisions file " + path, errno);
    if (!S_ISREG(st.st_mode)) return FailureOf("decisions file " + path, Cause::kNotRegular);
    constexpr int kStepMs = 10;
    for (int waited = 0;; waited += kStepMs) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) break;
        if (errno != EWOULDBLOCK && errno != EINTR) return HostFailureOf("decisions file " + path, errno);
        if (waited >= wait_ms) return FailureOf("decisions file " + path, Cause::kInUse);
        const timespec step{0, kStepMs * 1'000'000L};
        ::nanosleep(&step, nullptr);
    }
    // Under the lock, the file's end is where this line goes.
    if (::fstat(fd.get(), &st) != 0) return HostFailureOf("decisions file " + path, errno);
    if (st.st_size > kLongestDecisionsFile) return FailureOf("decisions file " + path, Cause::kTooLong);
    std::string text;
    if (st.st_size == 0) {
        text.append(model::kDecisionsHeader.data(), model::kDecisionsHeader.size());
    } else {
        char last = '\n';
        if (::pread(fd.get(), &last, 1, st.st_size - 1) != 1) return HostFailureOf("decisions file " + path, errno);
        if (last != '\n') text.push_back('\n');
    }
    text += line;
    if (!WriteWhole(fd.get(), text)) {
        Failure failure = HostFailureOf("decisions file " + path, errno);
        // What went in of a line that did not fit is cut off again, so that
        // the file holds whole lines only (were that to fail too, the reader
        // passes over a line without its LF).
        [[maybe_unused]] const int cut = ::ftruncate(fd.get(), st.st_size);
        return failure;
    }
    if (::fsync(fd.get()) != 0) return HostFailureOf("decisions file " + path, errno);
    // The staff's group may write the file, whatever the umask of whoever made it.
    if (st.st_size == 0 && st.st_uid == ::geteuid()) {
        [[maybe_unused]] const int set = ::fchmod(fd.get(), 0660);
    }
    return std::nullopt;
}

Result<std::string> ReadDecisionsText(const std::string& spool) {
    const std::string path = FilePath(spool);
    const Descriptor dir_fd(::open(DecisionsDirectory(spool).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir_fd.get() < 0) {
        if (errno == ENOENT) return std::string();
        return HostFailureOf("directory " + DecisionsDirectory(spool), errno);
    }
    if (auto failure = NotTheStaffs(spool, dir_fd.get())) return *failure;
    const Descriptor fd(::openat(dir_fd.get(), std::string(model::kDecisionsName).c_str(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::string();
        return HostFailureOf("decisions file " + path, errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return HostFailureOf("decisions file " + path, errno);
    if (!S_ISREG(st.st_mode)) return FailureOf("decisions file " + path, Cause::kNotRegular);
    if (st.st_size > kLongestDecisionsFile) return FailureOf("decisions file " + path, Cause::kTooLong);
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return HostFailureOf("decisions file " + path, errno);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return text;
}

std::string LoginName() {
    // Asked of id(1), which reads the password database however the host
    // keeps it (files, a directory service), as this statically linked
    // program cannot.
    const Result<ChildResult> run = RunChild({"/usr/bin/id", "-un"}, "", HelperEnvironment(), 2000);
    std::string name = run ? run->output : std::string();
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    const bool one_word = !name.empty() && name.size() <= 64 &&
                          name.find_first_of(" \t\n\r:/") == std::string::npos;
    if (run && run->outcome == ChildResult::Outcome::kExited && run->exit_code == 0 && one_word) return name;
    return "uid " + std::to_string(::getuid());
}

}  // namespace appgen
