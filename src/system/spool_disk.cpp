// The spool on the host's file system, by descriptor: the directory opened
// once, tmp/ and outgoing/ beside the applications, never followed through a
// link.
#include "system/spool_disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "system/files.h"
#include "system/host_error.h"

namespace appgen {
namespace {

constexpr const char* kTmp = "tmp";

// Closes a descriptor when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { Reset(); }
    // A copy would close the same number twice, and the second close could hit an unrelated file
    // that had been given that number since.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor on without closing it: the destructor then finds -1 and does nothing.
    // Claim needs this, because a close would also drop the lock it has just taken.
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// The subdirectory `name` of `dir_fd`, made (with `mode`) when it is missing;
// never a link to somewhere else. -1 with errno.
int OpenSubdirectory(int dir_fd, const char* name, mode_t mode) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(dir_fd, name, flags);
    if (fd < 0 && errno == ENOENT) {
        // EEXIST is no failure here: another process may have made the directory after the open
        // above missed it. The second open then applies the same flags to whatever has the name,
        // so a link is still refused.
        if (::mkdirat(dir_fd, name, mode) != 0 && errno != EEXIST) return -1;
        fd = ::openat(dir_fd, name, flags);
    }
    return fd;
}

// Inode numbers are unique only within one file system, so the device goes in front: device 2049
// and inode 77 give "2049:77". A rename or a hard link keeps both numbers.
std::string IdentityText(const struct stat& st) {
    return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(st.st_ino));
}

// Gives `from` in `from_dir` the name `to` in `to_dir` unless `to` exists
// (then EEXIST). Where the file system cannot rename without replacing (or
// `move` says to link), a hard link does the same: it too fails on an
// existing name. 0, or errno.
int MoveNoReplace(MoveWay move, int from_dir, const std::string& from, int to_dir, const std::string& to) {
    if (move == MoveWay::kRenameOrLink) {
        if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
        // EINVAL is the answer of a file system without the no-replace flag, ENOSYS that of a
        // kernel without the call; only these go on to the link. Any other error, EEXIST included,
        // is final.
        if (errno != EINVAL && errno != ENOSYS) return errno;
    }
    // The new name is made before the old one goes, so a crash in between leaves the file with two
    // names rather than none.
    if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) != 0) return errno;
    ::unlinkat(from_dir, from.c_str(), 0);
    return 0;
}

// Resolves the spool's names from one open directory, dir_, so renaming the spool's path later
// does not redirect the calls. New files start in tmp/, which OpenTmp opens on first need, and
// MoveTo gives them their place; DiskFile::name follows the move, since Remove finds the file by
// it. Claims and log appends exclude each other through flock on the open files, which binds only
// those who also ask for the lock.
class SpoolDirectory final : public SpoolDisk {
public:
    // Takes ownership of `dir_fd`, which is closed with the object; tmp_ starts out as -1, not yet
    // open.
    SpoolDirectory(int dir_fd, std::string log_name, MoveWay move)
        : dir_(dir_fd), log_name_(std::move(log_name)), move_(move) {}

    std::optional<Failure> CheckWritable() override {
        // AT_EACCESS asks for the effective IDs, the ones a later open is judged by, where the
        // plain call would use the real ones. Making a name in a directory takes both write and
        // search permission.
        if (::faccessat(dir_.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) return HostFailureOf("", errno);
        if (const auto failure = OpenTmp()) return failure;
        return std::nullopt;
    }

    Result<DiskFile> CreateTemporary(std::string_view prefix, bool locked) override {
        if (auto failure = OpenTmp()) return *failure;
        std::string made;
        const int fd = files::CreateUniqueFile(tmp_.get(), std::string(prefix), made);
        if (fd < 0) return HostFailureOf("tmp/", errno);
        // The lock belongs to the open file, not to its name, so it stays in force when MoveTo
        // puts the file into outgoing/. Claim is then refused until the writer closes it.
        if (locked) {
            while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
        return DiskFile{std::string(kTmp) + "/" + made, Handle::Own(fd)};
    }

    std::optional<Failure> SetReaders(const DiskFile& file, Readers readers) override {
        const mode_t mode = readers == Readers::kGroupOnly ? S_IRGRP : S_IRUSR | S_IWUSR | S_IRGRP;
        if (readers == Readers::kAsMade) return std::nullopt;
        // fchmod sets the mode exactly, untouched by the umask: 0040 for kGroupOnly, 0640 for
        // kOwnerAndGroup. Permissions are checked at open, so the descriptor held here can still
        // write after the owner's bits are gone.
        if (::fchmod(file.handle.Descriptor(), mode) != 0) return HostFailureOf(file.name, errno);
        return std::nullopt;
    }

    std::optional<Failure> Write(const DiskFile& file, std::string_view bytes) override {
        if (!files::WriteAll(file.handle.Descriptor(), bytes)) return HostFailureOf(file.name, errno);
        return std::nullopt;
    }

    std::optional<Failure> Sync(const DiskFile& file) override {
        if (::fsync(file.handle.Descriptor()) != 0 && errno != EINVAL) return HostFailureOf(file.name, errno);
        return std::nullopt;
    }

    Result<std::string> Identity(const DiskFile& file) override {
        struct stat st {};
        if (::fstat(file.handle.Descriptor(), &st) != 0) return HostFailureOf(file.name, errno);
        return IdentityText(st);
    }

    std::optional<Failure> MoveTo(DiskFile& file, std::string_view to, bool replace) override {
        const std::string target(to);
        const std::string from = file.name;
        int e = 0;
        // The second attempt serves a missing queue: moving "tmp/a" to "outgoing/a" fails with
        // ENOENT, the directory is made, and the move is tried again. If it was the source that
        // was missing, the second ENOENT ends the loop and is reported.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (replace) {
                e = ::renameat(dir_.get(), from.c_str(), dir_.get(), target.c_str()) == 0 ? 0 : errno;
            } else {
                e = MoveNoReplace(move_, dir_.get(), from, dir_.get(), target);
            }
            // The queue is made by the first entry that goes into it.
            if (e != ENOENT || !target.starts_with(std::string(kOutgoing) + "/")) break;
            const Descriptor queue(OpenSubdirectory(dir_.get(), std::string(kOutgoing).c_str(), 0770));
            if (queue.get() < 0) break;
        }
        if (e != 0) return HostFailureOf(target, e);
        // Changed only after a successful move, so after a failure Remove still finds the file
        // under its old name.
        file.name = target;
        return std::nullopt;
    }

    std::optional<Failure> Close(DiskFile& file) override {
        const int fd = file.handle.Release();
        // Linux frees the descriptor even when close is interrupted, so EINTR counts as closed; a
        // retry could close a number already given to another file.
        if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return HostFailureOf(file.name, errno);
        return std::nullopt;
    }

    std::optional<Failure> Remove(DiskFile& file) override {
        // The name goes before the lock does. A process that opened the entry earlier gets the
        // lock only after Close, and Claim then sees that the name no longer leads to its file.
        // The error is saved first because Close may change errno.
        const int e = ::unlinkat(dir_.get(), file.name.c_str(), 0) == 0 ? 0 : errno;
        Close(file);
        if (e != 0 && e != ENOENT) return HostFailureOf(file.name, e);
        return std::nullopt;
    }

    std::optional<Failure> SyncDirectory(std::string_view dir) override {
        // The spool itself is duplicated, so that closing `fd` at the end leaves dir_ open.
        const Descriptor fd(dir.empty() ? ::fcntl(dir_.get(), F_DUPFD_CLOEXEC, 0)
                                        : ::openat(dir_.get(), std::string(dir).c_str(),
                                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0) return HostFailureOf(std::string(dir), errno);
        if (::fsync(fd.get()) != 0 && errno != EINVAL) return HostFailureOf(std::string(dir), errno);
        return std::nullopt;
    }

    std::optional<Failure> MakeLog(std::string_view header) override {
        Descriptor log(OpenLog(header));
        if (log.get() < 0) return HostFailureOf(log_name_, errno);
        return std::nullopt;
    }

    std::optional<Failure> AppendToLog(std::string_view header, std::string_view line) override {
        const Descriptor log(OpenLog(header));
        if (log.get() < 0) return HostFailureOf(log_name_, errno);
        while (::flock(log.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
        // The size must be read under the lock: read earlier, it could miss another appender's
        // line, and the truncation below would cut that line off. If 30 of 80 bytes reach a log of
        // 500, it is cut back to 500. Closing `log` on return releases the lock.
        struct stat before {};
        if (::fstat(log.get(), &before) != 0) return HostFailureOf(log_name_, errno);
        if (files::WriteAll(log.get(), line)) return std::nullopt;
        const int e = errno;
        while (::ftruncate(log.get(), before.st_size) != 0 && errno == EINTR) {
        }
        return HostFailureOf(log_name_, e);
    }

    Result<std::string> ReadLogTail(std::size_t bytes) override {
        // O_NONBLOCK keeps the open from waiting for a writer if the name is a FIFO; the S_ISREG
        // test then refuses it.
        const Descriptor fd(
            ::openat(dir_.get(), log_name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (fd.get() < 0) return HostFailureOf(log_name_, errno);
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return HostFailureOf(log_name_, errno);
        if (!S_ISREG(st.st_mode)) return FailureOf(log_name_, Cause::kNotRegular);
        const off_t window = static_cast<off_t>(bytes);
        // With a window of 300, a log of 1000 bytes is read from 700 and one of 200 from 0.
        const off_t from = st.st_size > window ? st.st_size - window : 0;
        std::string tail(static_cast<std::size_t>(st.st_size - from), '\0');
        std::size_t done = 0;
        while (done < tail.size()) {
            const ssize_t n = ::pread(fd.get(), tail.data() + done, tail.size() - done, from + static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return HostFailureOf(log_name_, errno);
            // The file has become shorter since fstat; the resize below drops the part that was
            // never filled.
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        tail.resize(done);
        // A first line cut by the window is left out.
        if (from > 0) tail.erase(0, tail.find('\n') == std::string::npos ? tail.size() : tail.find('\n') + 1);
        return tail;
    }

    bool Taken(std::string_view name) override {
        struct stat st {};
        // Without AT_SYMLINK_NOFOLLOW a link to nothing would look like a free name, though a move
        // that refuses to replace would fail on it.
        return ::fstatat(dir_.get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    }

    Result<std::string> IdentityOf(std::string_view name) override {
        struct stat st {};
        const std::string path(name);
        if (::fstatat(dir_.get(), path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return HostFailureOf(path, errno);
        if (!S_ISREG(st.st_mode)) return FailureOf(path, Cause::kNotRegular);
        return IdentityText(st);
    }

    bool SharedWithGroup() override {
        struct stat st {};
        return ::fstat(dir_.get(), &st) == 0 && (st.st_mode & S_ISGID) != 0;
    }

    Result<SpaceLeft> Space() override {
        struct statvfs fs {};
        if (::fstatvfs(dir_.get(), &fs) != 0) return HostFailureOf("", errno);
        // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks
        // of 4096 give 4096000 bytes. It is widened first so that the product is computed in 64
        // bits.
        return SpaceLeft{std::uint64_t{fs.f_bavail} * fs.f_frsize, std::uint64_t{fs.f_favail}, fs.f_files != 0};
    }

    void RemoveStaleTemporaries(std::int64_t now) override {
        // OpenTmp returns a failure or nothing, so `!` means that tmp/ is open.
        if (!OpenTmp()) files::RemoveStaleTemporaries(tmp_.get(), "", now);
    }

    Result<std::vector<std::string>> ListQueue() override {
        const Descriptor queue(
            ::openat(dir_.get(), std::string(kOutgoing).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // A queue that no MoveTo has made yet is an empty one, not a failure.
        if (queue.get() < 0 && errno == ENOENT) return std::vector<std::string>{};
        if (queue.get() < 0) return HostFailureOf(std::string(kOutgoing), errno);
        // closedir closes the descriptor its stream was given, so the stream gets a duplicate and
        // `queue` closes its own.
        DIR* stream = ::fdopendir(::fcntl(queue.get(), F_DUPFD_CLOEXEC, 0));
        if (stream == nullptr) return HostFailureOf(std::string(kOutgoing), errno);
        std::vector<std::string> names;
        for (;;) {
            // readdir returns null both at the end and on an error, and only errno tells them
            // apart, so it is cleared before each call.
            errno = 0;
            const dirent* entry = ::readdir(stream);
            if (entry == nullptr) break;
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
        const int e = errno;
        ::closedir(stream);
        if (e != 0) return HostFailureOf(std::string(kOutgoing), e);
        return names;
    }

    Result<DiskFile> Claim(std::string_view entry) override {
        const std::string name = std::string(kOutgoing) + "/" + std::string(entry);
        Descriptor fd(::openat(dir_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (fd.get() < 0) return HostFailureOf(name, errno);
        struct stat held {};
        if (::fstat(fd.get(), &held) != 0) return HostFailureOf(name, errno);
        if (!S_ISREG(held.st_mode)) return FailureOf(name, Cause::kNotRegular);
        // LOCK_NB makes an entry held elsewhere fail at once instead of waiting for its holder to
        // finish.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return HostFailureOf(name, errno);
        // Removed, or replaced, by the claim that held it before: gone.
        struct stat now {};
        // The lock is on the file that was opened, while the name may have changed before it was
        // granted. If inode 77 was opened and the name now leads to 81, or to nothing, the entry
        // is reported missing. This check must come after the lock: made before, it could be out
        // of date by the time the lock is held.
        if (::fstatat(dir_.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_ino != held.st_ino ||
            now.st_dev != held.st_dev) {
            return FailureOf(name, Cause::kMissing);
        }
        return DiskFile{name, Handle::Own(fd.Release())};
    }

    Result<std::string> ReadAll(const DiskFile& file, std::size_t limit) override {
        Result<FileContents> read = ReadWholeDescriptor(file.handle.Descriptor(), limit);
        // The failure is rebuilt to carry the entry's name in the spool, as the read was given
        // only a descriptor.
        if (!read) return Failure{file.name, read.failure().why, read.failure().cause};
        // Exactly `limit` bytes still pass; one more is too long.
        if (read->bytes.size() > limit) return FailureOf(file.name, Cause::kTooLong);
        return std::move(read->bytes);
    }

private:
    // tmp/ open in tmp_; the failure when it cannot be.
    std::optional<Failure> OpenTmp() {
        if (tmp_.get() >= 0) return std::nullopt;
        // On failure tmp_ is left at -1, so the next call tries again; once open, it is kept for
        // the object's life.
        tmp_.Reset(OpenSubdirectory(dir_.get(), kTmp, 0700));
        if (tmp_.get() < 0) return HostFailureOf("tmp/", errno);
        return std::nullopt;
    }

    // The log, opened for appending; made first with `header` as its only
    // line when it is missing. Refused unless it is a regular file. -1 with errno.
    int OpenLog(std::string_view header) {
        // O_APPEND puts each write at the file's current end, wherever other processes have moved
        // it since the open.
        const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        int fd = ::openat(dir_.get(), log_name_.c_str(), flags);
        if (fd < 0 && errno == ENOENT && !OpenTmp()) {
            std::string temporary;
            const int made = files::CreateUniqueFile(tmp_.get(), "log.", temporary);
            if (made >= 0) {
                // When two processes find no log, both prepare one, but the move lets only the
                // first take the name. The other removes its temporary, and the open below finds
                // the log already in place.
                if (files::FinishFile(made, header) || MoveNoReplace(move_, tmp_.get(), temporary, dir_.get(), log_name_) != 0) {
                    ::unlinkat(tmp_.get(), temporary.c_str(), 0);
                }
            }
            fd = ::openat(dir_.get(), log_name_.c_str(), flags);
        }
        if (fd < 0) return -1;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            // fstat succeeds on a directory or a device and sets no errno, so one is supplied for
            // the callers, which report errno.
            errno = EINVAL;
            return -1;
        }
        return fd;
    }

    Descriptor dir_;
    Descriptor tmp_;
    std::string log_name_;
    MoveWay move_;
};

}  // namespace

Result<std::unique_ptr<SpoolDisk>> OpenSpoolDirectory(const std::string& path, std::string_view log_name,
                                                      MoveWay move) {
    // There is no O_NOFOLLOW here, so `path` itself may be a link to the spool; links are refused
    // only for names opened inside it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return HostFailureOf(path, errno);
    return std::unique_ptr<SpoolDisk>(std::make_unique<SpoolDirectory>(fd, std::string(log_name), move));
}

}  // namespace appgen
