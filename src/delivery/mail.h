// Handing applications to the host's mail system: the message is given to
// the sendmail program that every mail transfer agent installs (`sendmail -t
// -oi -f FROM`, the message on its standard input, the sender also the
// envelope's, where bounces go), which queues it and takes it on from there.
//
// The hand-off's state is the spool's outgoing queue (outgoing/), not its
// log: a delivery with mail writes the whole message there under tmp/ and
// moves it in before the application itself is moved in, and the entry is
// removed only once sendmail has read the whole message and said yes. An
// entry is claimed by one process at a time, so two hand-offs of one entry
// never both run. Whatever stops a hand-off half way (a failing sendmail, a
// full disk, a kill) leaves the entry, for --mail-pending. The one repeat
// left: sendmail took the message and the process was killed before the
// entry was removed.
#pragma once

#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "delivery/mail_message.h"
#include "model/kinds.h"
#include "system/spool_disk.h"

namespace appgen {

struct MailSettings {
    std::string to;                       // --mail
    std::string from;                     // --mail-from, or appgen@ the host's full name
    std::string sendmail = "/usr/sbin/sendmail";  // --sendmail
    int timeout_ms = 10'000;              // --mail-timeout: the longest sendmail may take
    // Says that the program is ending (a hang-up, a break, a terminating
    // signal, the applicant's session over): a hand-off under way is broken
    // off at once, its entry left queued.
    std::function<bool()> ending;
    // The kinds the applications are read back by for their answers: the
    // built-in ones, or a form pack's.
    std::span<const model::Kind> kinds = model::Kinds();
};

inline constexpr int kDefaultMailTimeoutSeconds = 10;

// The message for application `file` of kind `kind` (its log name) with
// `bytes`, from `source`: the kind's display name and the answers by field
// name as the application model reads them from the bytes.
std::string ApplicationMessage(const MailSettings& settings, std::string_view file, std::string_view kind,
                               std::string_view bytes, std::string_view source);

// The message that tells the group of a decision on an application, with
// `source` (where the applicant came from) when it is known.
std::string DecisionMessage(const MailSettings& settings, const MailedDecision& decision, std::string_view source);

enum class HandOffOutcome { kHanded, kFailed };

struct HandOffResult {
    HandOffOutcome outcome = HandOffOutcome::kFailed;
    std::string detail;  // to whom, or why not
};

// `message` given to sendmail, which must read it whole and say yes within
// the settings' time: nothing is queued or logged.
HandOffResult HandToSendmail(std::string_view message, const MailSettings& settings);

// Hands the queue entry `entry` (claimed, or made and still held) for
// application `file` to sendmail with `message`. Handed: the entry is
// removed. The outcome is logged either way; the entry is let go of.
HandOffResult HandOverEntry(SpoolDisk& disk, const std::string& dir, DiskFile& entry, std::string_view file,
                            std::string_view message, const MailSettings& settings,
                            const std::function<void(const std::string&)>& tell_staff);

// appgen --mail-pending DIR: every entry of the spool's outgoing queue handed
// over, one line on `err` for each that is not. An entry whose application is
// no longer in the spool (the staff removed it, or its delivery never
// finished) is said once and removed. 0 when every entry went, 1 when one
// stays pending, 2 when the spool or its queue cannot be read.
int RunMailPending(const std::string& dir, const MailSettings& settings, const std::function<void(const std::string&)>& err);
int RunMailPending(SpoolDisk& disk, const std::string& dir, const MailSettings& settings,
                   const std::function<void(const std::string&)>& err);

// The applications of spool `dir` whose mail waits in its queue.
std::set<std::string> QueuedMail(const std::string& dir);

}  // namespace appgen
