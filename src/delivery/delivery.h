// Delivery of a finished application: to the current directory (a file of the
// same name is replaced), or to a spool directory that many applicants share,
// where a name once taken is never replaced and every delivery is logged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/host_text.h"
#include "core/types.h"
#include "delivery/mail.h"
#include "model/spool_log.h"
#include "system/spool_disk.h"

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
    // Set: each application is queued for the mail system in the same step
    // as its delivery, and handed over at once (--mail).
    std::optional<MailSettings> mail;
    // The spool as CheckSpool opened it at the start: every delivery of the
    // session goes to this directory, whatever its name stands for later.
    std::shared_ptr<SpoolDisk> spool;
    SpoolLimits limits;
    // Told, in one line, what the staff should know and the applicant need
    // not (the log did not take a line; the application is in place all the
    // same); unset: the system log, since standard error may be the
    // applicant's screen.
    std::function<void(const std::string&)> tell_staff;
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

// Delivers `application` to the spool on `disk` (`dir` names it in
// messages): written under tmp/ with a name of its own, synced, moved to
// NAME.EXT only if that name is free, the directory synced, and one line
// appended to the log, whole or not at all. With mail, the message is queued
// in outgoing/ before the file is moved in, and handed over once it is there.
// A taken name is a failure ("the name is taken"), and the spool is left as
// it was; so is a spool below its free-space or free-inode floor ("the spool
// is full"), and a source that has delivered its hourly count already.
// Temporary files that killed sessions left in tmp/ more than a day ago go
// first. In a spool whose directory is set-group-ID (shared with the staff's
// group), an application is readable by that group alone, not by the account
// that delivered it.
std::optional<FileFailure> DeliverToSpool(SpoolDisk& disk, const std::string& dir, const Application& application,
                                          const DeliverySettings& settings);

// Appends `line` (its time set now) to the log of the spool on `disk` (`dir`
// names it in messages); a line the log does not take is told to the staff
// (`tell_staff`; unset: the system log) as the line "for `what` FILE" lost.
void LogLineTo(SpoolDisk& disk, const std::string& dir, model::LogLine line, std::string_view what,
               const std::function<void(const std::string&)>& tell_staff);

// Why `dir` cannot take applications (no such directory, not writable), as one
// line for standard error ("appgen: ..."), or nothing when it can. Makes
// dir/tmp/ and the log with its header line when they are missing. When it
// can, and `opened` is given, the spool stays open there for the session.
std::optional<std::string> CheckSpool(const std::string& dir, std::shared_ptr<SpoolDisk>* opened = nullptr);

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
// sources ("ssh", "remote" and "web" are one peer), an IPv6 address by its
// /64 (see AddressKey), the whole source otherwise.
std::string SourceKey(std::string_view source);
// Lines of a log's end (whole lines, the first one possibly cut and skipped)
// whose time is `since` (an ISO UTC time as the log writes it) or later and
// whose source (as it was before the log escaped it) has the key `key`.
int CountSince(std::string_view log_tail, std::string_view key, std::string_view since);

// Ends the program after a failed delivery that the applicant left: the
// application's text in UTF-8 on standard output once the terminal is given
// back, then the run-time error line of `last`, and its code as exit code.
[[noreturn]] void LeaveWithApplication(std::string_view bytes, const FileFailure& last);

}  // namespace appgen
