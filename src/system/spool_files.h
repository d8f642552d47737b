// The spool's files on disk, by descriptor: its tmp/ directory, moves that
// never replace a name, a log appended in whole lines, its free space. The
// delivery room decides what goes where; this is how it gets there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace appgen::files {

// Closes a descriptor when it goes out of scope.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The directory `path`, opened to work in by descriptor; -1 with errno.
int OpenDirectory(const std::string& path);
// A descriptor of its own for `fd` (close-on-exec); -1 with errno.
int Duplicate(int fd);
// 0 when the process may make files in directory `dir_fd`, else the error number.
int CheckWritable(int dir_fd);

// dir/tmp/, made when it is missing; never a link to somewhere else.
int OpenTmp(int dir_fd);

// Gives `from` in `from_dir` the name `to` in `to_dir` unless `to` exists
// (then EEXIST). Where the kernel or the file system cannot rename without
// replacing, a hard link does the same: it too fails on an existing name.
// 0, or -1 with errno.
int MoveNoReplace(int from_dir, const std::string& from, int to_dir, const std::string& to, bool link_only);

// Whether `name` stands in directory `dir_fd` (as anything, a link included).
bool NameTaken(int dir_fd, const std::string& name);
// Removes `name` from directory `dir_fd`, if it is there.
void RemoveAt(int dir_fd, const std::string& name);
// Whether directory `dir_fd` is set-group-ID: shared with its group.
bool SharedWithGroup(int dir_fd);
// Makes the open file readable by its group alone; 0, or the error number.
int ReadableByGroupOnly(int fd);
// fsync; 0, or -1 with errno (EINVAL: the file cannot be synced, which is no failure).
int Sync(int fd);
// close; 0, or -1 with errno (an interrupted close has closed all the same).
int Close(int fd);

// The log `name` of directory `dir_fd`, opened for appending; made first with
// `header` as its only line when it is missing (written under `tmp_fd` and
// moved in, so no line can come before it). Refused unless it is a regular
// file. -1 with errno.
int OpenLog(int dir_fd, int tmp_fd, const std::string& name, std::string_view header);

// Appends `line` to the log open as `fd` whole or not at all: appenders take
// turns on the file's lock, and a write cut short (a full disk) is taken back
// before anyone writes after it. The host's error number when it failed.
std::optional<int> AppendWhole(int fd, std::string_view line);

// The last `bytes` of file `name` in directory `dir_fd`, from the first line
// that starts inside them; "" when it cannot be read.
std::string ReadTail(int dir_fd, const std::string& name, std::size_t bytes);

// What the file system of directory `dir_fd` has left, when it can tell.
struct SpaceLeft {
    std::uint64_t free_bytes = 0;
    std::uint64_t free_inodes = 0;
    bool counts_inodes = false;  // a file system that keeps no count says it has none
};
std::optional<SpaceLeft> SpaceOf(int dir_fd);

}  // namespace appgen::files
