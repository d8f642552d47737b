// What a delivery does to the spool's disk, and nothing more: files made
// under tmp/ with names of their own, written, synced and moved in without
// replacing a name; the log appended in whole lines and its end read; the
// outgoing mail queue listed, its entries claimed one process at a time and
// removed; the space left. Delivery runs against this interface, so that a
// test can fail any one of its calls (tests/support/failing_disk.h); the
// spool on the host's file system is SpoolDirectory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure.h"
#include "system/handle.h"

namespace appgen {

// A file of the spool held open: one made under tmp/, or a queue entry
// claimed. `name` is where it stands now, relative to the spool ("tmp/X",
// "outgoing/X", "NAME.EXT"); `handle` is the disk's own, opaque to its user,
// and lets go of the file when a DiskFile goes without being closed.
struct DiskFile {
    std::string name;
    Handle handle;
};

// What the spool's file system has left.
struct SpaceLeft {
    std::uint64_t free_bytes = 0;
    std::uint64_t free_inodes = 0;
    bool counts_inodes = false;  // a file system that keeps no count says it has none
};

// Who may read a file made under tmp/.
enum class Readers : std::uint8_t {
    kAsMade,       // as the process's umask leaves it
    kGroupOnly,    // the spool's group alone (the staff), not the account that wrote it
    kOwnerAndGroup,
};

class SpoolDisk {
public:
    virtual ~SpoolDisk() = default;

    // Whether the process may make files in the spool; makes tmp/ when it is missing.
    virtual std::optional<Failure> CheckWritable() = 0;

    // A new file under tmp/ named `prefix` and a suffix no other file has
    // (see files::TemporaryOwner), open for writing. With `locked`, the file
    // is held against Claim by any other process until it is closed.
    virtual Result<DiskFile> CreateTemporary(std::string_view prefix, bool locked) = 0;
    virtual std::optional<Failure> SetReaders(const DiskFile& file, Readers readers) = 0;
    // All of `bytes`, at the end of what was written.
    virtual std::optional<Failure> Write(const DiskFile& file, std::string_view bytes) = 0;
    // The bytes on the disk for good (a file system that cannot sync is no failure).
    virtual std::optional<Failure> Sync(const DiskFile& file) = 0;
    // What tells this file from any other of the spool's file system, kept by a move.
    virtual Result<std::string> Identity(const DiskFile& file) = 0;
    // Gives the file the name `to` (relative to the spool) unless `to` is
    // taken (Cause::kExists); with `replace`, a file of that name is replaced.
    virtual std::optional<Failure> MoveTo(DiskFile& file, std::string_view to, bool replace) = 0;
    // Lets go of the file (and of its lock).
    virtual std::optional<Failure> Close(DiskFile& file) = 0;
    // Removes the file's name and lets go of it.
    virtual std::optional<Failure> Remove(DiskFile& file) = 0;
    // The names of directory `dir` ("" the spool, "outgoing") last for good.
    virtual std::optional<Failure> SyncDirectory(std::string_view dir) = 0;

    // Makes the spool's log with `header` as its only line when it is missing
    // (written under tmp/ and moved in, so no line can come before it).
    virtual std::optional<Failure> MakeLog(std::string_view header) = 0;
    // Appends `line` to the spool's log (made with `header` when it is
    // missing) whole or not at all: a line cut short is taken back.
    virtual std::optional<Failure> AppendToLog(std::string_view header, std::string_view line) = 0;
    // The last `bytes` of the log, from the first line that starts inside them.
    virtual Result<std::string> ReadLogTail(std::size_t bytes) = 0;

    // Whether `name` of the spool stands (as anything, a link included).
    virtual bool Taken(std::string_view name) = 0;
    // The identity of the regular file `name` of the spool: Cause::kMissing
    // when there is none, kNotRegular when something else has the name.
    virtual Result<std::string> IdentityOf(std::string_view name) = 0;
    // Whether the spool is set-group-ID: shared with its group, the staff's.
    virtual bool SharedWithGroup() = 0;
    virtual Result<SpaceLeft> Space() = 0;
    // Removes from tmp/ what killed deliveries left more than a day before `now`.
    virtual void RemoveStaleTemporaries(std::int64_t now) = 0;

    // The entries of the outgoing queue (outgoing/, made when missing), by name.
    virtual Result<std::vector<std::string>> ListQueue() = 0;
    // The entry `entry` of outgoing/, held against every other claim until it
    // is closed: Cause::kInUse when another process holds it, kMissing when
    // it is gone.
    virtual Result<DiskFile> Claim(std::string_view entry) = 0;
    // The whole of a claimed file, at most `limit` bytes (kTooLong past it).
    virtual Result<std::string> ReadAll(const DiskFile& file, std::size_t limit) = 0;
};

// The name of the spool's queue of mail not yet handed over.
inline constexpr std::string_view kOutgoing = "outgoing";

// How the spool on the host's file system moves a file in without replacing.
enum class MoveWay : std::uint8_t {
    // A rename that refuses a taken name; where the kernel or the file system
    // has none, a hard link (which refuses it too) and the old name removed.
    kRenameOrLink,
    // The link and the removal always, as on such a file system.
    kLink,
};

// The spool at `path` on the host's file system, opened once: every call
// goes to that directory, whatever its name stands for later.
// `log_name` is the log's name in it.
Result<std::unique_ptr<SpoolDisk>> OpenSpoolDirectory(const std::string& path, std::string_view log_name,
                                                      MoveWay move = MoveWay::kRenameOrLink);

}  // namespace appgen
