// Delivery of a finished application: to the current directory (a file of the
// same name is replaced), or to a spool directory that many applicants share,
// where a name once taken is never replaced and every delivery is logged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "delivery/mail.h"
#include "system/files.h"
#include "core/types.h"

namespace appgen {

// What a spool that strangers fill keeps in reserve, and how fast one source
// may fill it. A zero turns that bound off.
struct SpoolLimits {
    // Below this much free space, or this many free inodes, on the spool's
    // file system, applications are refused (--spool-min-free MIB,
    // --spool-min-inodes COUNT).
    std::uint64_t min_free_bytes = std::uint64_t{100} << 20;
    std::uint64_t min_free_inodes = 1000;
    // Applications from one source in the last hour, counted in the log
    // (--spool-per-hour COUNT).
    int per_hour = 30;
};

struct DeliverySettings {
    // Set: applications go to this directory (--spool), written under its
    // tmp/ first and logged in its applications.log.
    std::optional<std::string> spool_dir;
    // Where the applicant came from, as the log gives it ("ssh 1.2.3.4", "local").
    std::string source = "local";
    // Set: each application, once in the spool, is handed to the mail system
    // (--mail).
    std::optional<MailSettings> mail;
    // The spool directory as CheckSpool opened it at the start: every delivery
    // of the session goes to this directory, whatever its name stands for later.
    int spool_fd = -1;
    SpoolLimits limits;
};

// One application ready to go.
struct Application {
    ShortText file_name;    // NAME.EXT as typed, code page 437
    std::string_view kind;  // "artist", "coder", "carrier", "bbs-site"
    std::string_view bytes; // the file's bytes
};

// Delivers with `settings`; the failure, if any, says what
// went wrong, so the applicant can give another name.
std::optional<FileFailure> Deliver(const Application& application, const DeliverySettings& settings);

// The steps of a delivery to the spool, for a test to stop a delivery at.
enum class SpoolStep { kCreated, kWritten, kSynced, kMoved };

struct SpoolOptions {
    std::string source = "local";
    SpoolLimits limits;
    // Move in with link and unlink even where the kernel can rename without replacing.
    bool link_only = false;
    // Called after each step; for tests.
    void (*after_step)(SpoolStep) = nullptr;
    // Makes a file's bytes last before it is moved in (fsync when unset); for
    // tests, which record the calls.
    int (*sync)(int fd) = nullptr;
    // Told, in one line, when the log did not take the delivery's line (the
    // application is in place all the same); unset: the system log, where the
    // host's staff read it, since standard error may be the applicant's screen.
    void (*log_lost)(const std::string& message) = nullptr;
};

// Delivers `application` to `dir`: written under dir/tmp/ with a name of its
// own, synced, moved to dir/NAME.EXT only if that name is free, the directory
// synced, and one line appended to dir/applications.log, whole or not at all.
// A taken name is a failure ("the name is taken"), and the spool is left as it
// was; so is a spool below its free-space or free-inode floor ("the spool is
// full"), and a source that has delivered its hourly count already. Temporary
// files that killed sessions left in dir/tmp/ more than a day ago go first. In
// a spool whose directory is set-group-ID (shared with the staff's group), an
// application is readable by that group alone, not by the account that
// delivered it.
std::optional<FileFailure> DeliverToSpool(const std::string& dir, const Application& application,
                                          const SpoolOptions& options);
// The same to the directory open as `dir_fd`; `dir` names it in messages.
std::optional<FileFailure> DeliverToSpool(int dir_fd, const std::string& dir, const Application& application,
                                          const SpoolOptions& options);

// Why `dir` cannot take applications (no such directory, not writable), as one
// line for standard error ("appgen: ..."), or nothing when it can. Makes
// dir/tmp/ and the log with its header line when they are missing. When it
// can, and `opened` is given, the directory stays open there for the session.
std::optional<std::string> CheckSpool(const std::string& dir, int* opened = nullptr);

// Appends a line to dir/applications.log for a hand-off of `file` to the
// mail system: its kind is "mail", its size field says "handed" or "failed",
// its source field to whom or why not.
void LogHandOff(const std::string& dir, std::string_view file, bool handed, std::string_view detail);


// Where an applicant came from, from what the environment tells: a board's
// drop file (alias and node), the web server's REMOTE_ADDR, OpenSSH's SSH_CLIENT
// ("address port port"), in that order; "local" when there is none. The caller
// reads the environment; the values are taken as untrusted text.
struct SourceFacts {
    std::optional<std::string> door_alias;
    std::optional<std::string> door_node;
    std::optional<std::string> remote_addr;
    std::optional<std::string> ssh_client;
    // REMOTE_ADDR is the web server's (its SERVER_SOFTWARE says so), not
    // another engine's such as the telnet recipe's.
    bool web = false;
};
std::string DeliverySource(const SourceFacts& facts);

// Who a source is for the hourly count: the address alone for an engine's
// sources ("ssh", "remote" and "web" are one peer), the whole source otherwise.
std::string_view SourceKey(std::string_view source);
// Lines of a log's end (whole lines, the first one possibly cut and skipped)
// whose time is `since` (an ISO UTC time as the log writes it) or later and
// whose source (as it was before the log escaped it) has the key `key`.
int CountSince(std::string_view log_tail, std::string_view key, std::string_view since);

// Ends the program after a failed delivery that the applicant left: the
// application's text in UTF-8 on standard output once the terminal is given
// back, then the run-time error line of `last`, and its code as exit code.
[[noreturn]] void LeaveWithApplication(std::string_view bytes, const FileFailure& last);

}  // namespace appgen
