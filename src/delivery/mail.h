// Handing applications in a spool to the host's mail system: the message is
// given to the sendmail program that every mail transfer agent installs
// (`sendmail -t -oi -f FROM`, the message on its standard input, the sender
// also the envelope's, where bounces go), which queues it and
// takes it on from there. Each hand-off is logged in the spool's log, handed
// or why not; an application that was not handed off stays in the spool and
// is handed off later by --mail-pending, once only, however many run at once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "delivery/mail_message.h"

namespace appgen {

// The kind's display name and the answers by field name, as the application
// model reads them from a file.
struct MailContent {
    std::string kind;
    std::vector<std::pair<std::string, std::string>> answers;
};
using DescribeApplication = std::function<std::optional<MailContent>(std::string_view bytes)>;

struct MailSettings {
    std::string to;                       // --mail
    std::string from;                     // --mail-from, or appgen@ the host's full name
    std::string sendmail = "/usr/sbin/sendmail";  // --sendmail
    int timeout_ms = 10'000;              // --mail-timeout: the longest sendmail may take
    DescribeApplication describe;         // unset or failing: the kind from the log, no answers
};

inline constexpr int kDefaultMailTimeoutSeconds = 10;

enum class HandOffWait {
    kBriefly,  // an applicant's own hand-off: a second for the file's lock
    kNever,    // --mail-pending: a file being handed off elsewhere is left to it
};

enum class HandOffOutcome { kHanded, kFailed, kAlreadyHanded, kBusy, kNoFile };

struct HandOffResult {
    HandOffOutcome outcome = HandOffOutcome::kFailed;
    std::string detail;  // to whom, or why not
};

// Hands `file` of spool `dir` to the mail system unless the log shows it
// handed off already. Holds the file's lock from the log's reading to the
// log's line, so two hand-offs of one file never both run. Logs kHanded and
// kFailed; the others change nothing.
HandOffResult HandOff(const std::string& dir, const std::string& file, std::string_view source,
                      const MailSettings& settings, HandOffWait wait);

// One delivery the log shows not yet handed off.
struct PendingDelivery {
    std::string file, kind, source;
};

// From the bytes of a spool's log: the deliveries in log order that no later
// line shows handed off. Only whole lines count (a line being appended is not
// yet there).
std::vector<PendingDelivery> PendingHandOffs(std::string_view log);

// appgen --mail-pending DIR: every pending delivery handed off, one line on
// `err` for each that fails. 0 when none failed, 1 otherwise, 2 when the log
// cannot be read.
int RunMailPending(const std::string& dir, const MailSettings& settings, std::function<void(const std::string&)> err);

}  // namespace appgen
