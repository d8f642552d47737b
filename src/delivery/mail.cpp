// Hand-offs of spooled applications to the mail system, through the spool's
// outgoing queue.
#include "delivery/mail.h"

#include <algorithm>
#include <variant>

#include "delivery/delivery.h"
#include "model/application_file.h"
#include "model/kinds.h"
#include "model/spool_log.h"
#include "system/child.h"
#include "system/host.h"

namespace appgen {
namespace {

using model::EscapeLogValue;

// 16 << 20 is 16,777,216 bytes: the bound that RunMailPending gives ReadAll for one queue entry.
constexpr std::size_t kEntryLimit = std::size_t{16} << 20;  // far more than any message of an application
// EX_TEMPFAIL of sysexits.h. It only adds a hint to the detail; the hand-off counts as failed, as
// with any other non-zero exit code.
constexpr int kExTempFail = 75;

// The first line of what a helper said, for the log.
std::string FirstLine(const std::string& output) {
    // Without a line feed, find gives npos and substr takes the whole output.
    std::string line = output.substr(0, output.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Keeps a talkative helper from filling the log line: at most 200 bytes of what it said go in.
    if (line.size() > 200) line.resize(200);
    return line;
}

// What the helper said as a tail for a detail, with its own ": ", so that a silent helper leaves
// no dangling colon behind.
std::string Said(const std::string& output) {
    const std::string line = FirstLine(output);
    return line.empty() ? "" : ": " + line;
}

// Letters, digits, dots and hyphens of the host's name, for the message's id.
std::string IdPart(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // Works byte by byte: "my_host" becomes "my-host", and a character of two UTF-8 bytes
        // becomes two hyphens.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        out += ok ? c : '-';
    }
    // The id needs something after its @, even when the machine gives no name.
    return out.empty() ? "localhost" : out;
}

// Changes an ASCII small letter at the start and nothing else: "bbs-site" gives "Bbs-site", an
// empty kind stays empty.
std::string Capitalised(std::string kind) {
    if (!kind.empty() && kind[0] >= 'a' && kind[0] <= 'z') kind[0] = static_cast<char>(kind[0] - 'a' + 'A');
    return kind;
}

// What sendmail's run says of the hand-off.
HandOffResult Outcome(const Result<ChildResult>& ran, std::size_t message_size, const MailSettings& settings) {
    // Starts as a failure, so that a path which sets only the detail reports one. The single way
    // to kHanded is an exit code of 0 together with a message read to its end.
    HandOffResult result{HandOffOutcome::kFailed, ""};
    if (!ran) {
        // The helper never ran, so there is no output to quote, only the reason from RunChild.
        result.detail = "sendmail " + settings.sendmail + " cannot run: " + ran.failure().why;
        return result;
    }
    const ChildResult& run = *ran;
    switch (run.outcome) {
        case ChildResult::Outcome::kExited:
            if (run.exit_code != 0) {
                result.detail = "sendmail exited with " + std::to_string(run.exit_code) +
                                (run.exit_code == kExTempFail ? " (try again later)" : "") + Said(run.output);
            } else if (run.input_read < message_size) {
                // A yes for a message it never read whole is no hand-off.
                result.detail = "sendmail read " + std::to_string(run.input_read) + " of " +
                                std::to_string(message_size) + " bytes" + Said(run.output);
            } else {
                result = {HandOffOutcome::kHanded, "to " + settings.to};
            }
            break;
        case ChildResult::Outcome::kSignalled:
            // For a child ended by a signal, exit_code carries the signal's number.
            result.detail = "sendmail ended by signal " + std::to_string(run.exit_code) + Said(run.output);
            break;
        case ChildResult::Outcome::kTimedOut:
            result.detail = "sendmail gave no answer within " + std::to_string(settings.timeout_ms / 1000) + " s" +
                            Said(run.output);
            break;
        case ChildResult::Outcome::kBrokenOff:
            // The detail is fixed text here: the break came from this program's side, so
            // sendmail's output would not explain it.
            result.detail = "broken off: the program was ending";
            break;
    }
    return result;
}

// The envelope of a new message from the settings: now, with an id of its own.
MailEnvelope NewEnvelope(const MailSettings& settings, std::string_view source) {
    MailEnvelope envelope;
    envelope.from = settings.from;
    envelope.to = settings.to;
    envelope.unix_time = UnixTime();
    envelope.source = std::string(source);
    // Lives as long as the process, so that two messages made within one second still get
    // different ids. The first message of process 42 at time 1700000000 has the id
    // 1700000000.42.1.appgen@HOST, the next one has .2. in that place.
    static unsigned counter = 0;
    envelope.message_id = std::to_string(envelope.unix_time) + "." + std::to_string(ProcessId()) + "." +
                          std::to_string(++counter) + ".appgen@" + IdPart(MachineName());
    return envelope;
}

}  // namespace

std::string ApplicationMessage(const MailSettings& settings, std::string_view file, std::string_view kind,
                               std::string_view bytes, std::string_view source) {
    MailedApplication application;
    application.file_name = std::string(file);
    application.bytes = bytes;
    // The fallback for bytes that the model cannot read back: the log's name for the kind,
    // capitalised, and no answers. The message is built all the same, with the bytes attached.
    application.kind = Capitalised(std::string(kind));
    const Result<model::ApplicationFile> read = model::ReadApplication(bytes, settings.kinds);
    // Null when the read failed. Otherwise it points into `read`, which therefore has to outlive
    // its use below.
    if (const model::ApplicationFile* parsed = read ? &*read : nullptr) {
        application.kind = std::string(parsed->kind->display_name);
        // Answers and fields are paired by position, so the loop stops at the shorter of the two
        // lists.
        for (std::size_t i = 0; i < parsed->answers.size() && i < parsed->kind->fields.size(); ++i) {
            application.answers.emplace_back(model::FieldPrompt(parsed->kind->fields[i]),
                                             std::string(parsed->answers[i].View()));
        }
    }
    return BuildApplicationMessage(NewEnvelope(settings, source), application);
}

std::string DecisionMessage(const MailSettings& settings, const MailedDecision& decision, std::string_view source) {
    return BuildDecisionMessage(NewEnvelope(settings, source), decision);
}

HandOffResult HandToSendmail(std::string_view message, const MailSettings& settings) {
    // With -t sendmail takes the recipients from the message's own headers, so the To field alone
    // decides where it goes. With -oi a line holding a single dot does not end the message early.
    // A true `ending` breaks the wait off, which Outcome reports as a failure.
    const Result<ChildResult> run = RunChild({settings.sendmail, "-t", "-oi", "-f", settings.from}, message,
                                             HelperEnvironment(), settings.timeout_ms, settings.ending);
    return Outcome(run, message.size(), settings);
}

HandOffResult HandOverEntry(SpoolDisk& disk, const std::string& dir, DiskFile& entry, std::string_view file,
                            std::string_view message, const MailSettings& settings,
                            const std::function<void(const std::string&)>& tell_staff) {
    // Sendmail runs before the entry is touched: a kill during the run leaves the entry in the
    // queue, at worst to be sent twice but not lost.
    HandOffResult result = HandToSendmail(message, settings);
    if (result.outcome == HandOffOutcome::kHanded) {
        // Out of the queue once sendmail has it: what fails here is the one
        // repeat left, and is told.
        if (const auto failure = disk.Remove(entry)) {
            result.detail += " (still queued: " + failure->Message() + ")";
        } else {
            // Makes the removal last through a crash of the machine; an entry that came back would
            // be mailed a second time.
            disk.SyncDirectory(kOutgoing);
        }
    } else {
        // Lets go of the entry without removing it, so that a later run can claim it again.
        disk.Close(entry);
    }
    const bool handed = result.outcome == HandOffOutcome::kHanded;
    // Logged last, once the fate of the entry is known, so that the detail can also carry a failed
    // removal. The empty first field is the time, which LogLineTo sets.
    LogLineTo(disk, dir,
              {{}, std::string(file), std::string(model::kMailLine),
               std::string(handed ? model::kHanded : model::kNotHanded), result.detail},
              "the mail of", tell_staff);
    return result;
}

int RunMailPending(const std::string& dir, const MailSettings& settings, const std::function<void(const std::string&)>& err) {
    auto disk = OpenSpoolDirectory(dir, model::kLogName);
    if (!disk) {
        err("appgen: spool directory " + EscapeLogValue(dir) + ": " + disk.failure().why);
        return 2;
    }
    // The disk opened here stays owned by this function until the whole queue has been worked
    // through.
    return RunMailPending(**disk, dir, settings, err);
}

int RunMailPending(SpoolDisk& disk, const std::string& dir, const MailSettings& settings,
                   const std::function<void(const std::string&)>& err) {
    auto names = disk.ListQueue();
    if (!names) {
        err("appgen: spool directory " + EscapeLogValue(dir) + ": " + names.failure().Message());
        return 2;
    }
    // Gives the run a fixed order, whatever order the directory lists its names in.
    std::sort(names->begin(), names->end());
    int status = 0;
    // Reports one entry and marks the run. Nothing sets status back to 0, so one pending entry
    // decides the exit code however many others go through.
    const auto pending = [&](std::string_view what, const std::string& why) {
        err("appgen: " + EscapeLogValue(what) + ": not handed off: " + EscapeLogValue(why));
        status = 1;
    };
    for (const std::string& name : *names) {
        const auto file = model::QueuedFile(name);
        if (!file) continue;  // no entry: a file of another program
        // Nothing is read before the claim: the list may be stale by now, and only the holder of
        // an entry may send or remove it.
        auto claimed = disk.Claim(name);
        if (!claimed) {
            const Cause cause = claimed.failure().cause;
            // Handed over since it was listed, or being handed over by
            // another process (which says what becomes of it).
            if (cause == Cause::kMissing || cause == Cause::kInUse) continue;
            pending(*file, claimed.failure().Message());
            continue;
        }
        DiskFile& entry = *claimed;
        const auto bytes = disk.ReadAll(entry, kEntryLimit);
        // Empty both when the entry could not be read and when its content does not parse; `bytes`
        // tells the two apart for the message below.
        const auto parsed = bytes ? model::ParseQueueEntry(*bytes) : std::nullopt;
        if (!parsed) {
            pending(*file, bytes ? "the queue's entry " + name + " is not whole" : bytes.failure().Message());
            disk.Close(entry);
            continue;
        }
        // Its delivery never finished, or the staff took the file away: said
        // once, then gone. A file that cannot be looked at now stays pending.
        const auto identity = disk.IdentityOf(parsed->delivery.file);
        // A name alone proves nothing, since another file may hold it by now. The identity stored
        // in the entry must match the file that is there, or the mail would speak of a different
        // application.
        const bool gone = identity ? *identity != parsed->identity
                                   : identity.failure().cause == Cause::kMissing ||
                                         identity.failure().cause == Cause::kNotRegular;
        // Any other cause leaves open whether the file is there, so the entry must not be dropped
        // on it.
        if (!identity && !gone) {
            pending(parsed->delivery.file, identity.failure().Message());
            disk.Close(entry);
            continue;
        }
        if (gone) {
            // Once removed, the entry leaves status alone: nothing is left pending. Only a removal
            // that fails counts as pending.
            if (const auto failure = disk.Remove(entry)) {
                pending(parsed->delivery.file, "the file is gone; " + failure->Message());
            } else {
                err("appgen: " + EscapeLogValue(parsed->delivery.file) + ": not handed off: the file is gone");
            }
            continue;
        }
        // HandOverEntry lets go of the entry on every path, so there is no Close here. The empty
        // function sends a lost log line to the system log.
        const HandOffResult result = HandOverEntry(disk, dir, entry, parsed->delivery.file, parsed->message, settings, {});
        if (result.outcome != HandOffOutcome::kHanded) pending(parsed->delivery.file, result.detail);
    }
    return status;
}

// Goes by the names in the queue alone and claims nothing, so an entry that another process is
// handing over counts too. A spool or queue that cannot be read gives an empty set, the same as an
// empty queue. Several entries for one file give one name.
std::set<std::string> QueuedMail(const std::string& dir) {
    std::set<std::string> files;
    auto disk = OpenSpoolDirectory(dir, model::kLogName);
    if (!disk) return files;
    const auto names = (*disk)->ListQueue();
    if (!names) return files;
    for (const std::string& name : *names) {
        if (auto file = model::QueuedFile(name)) files.insert(std::move(*file));
    }
    return files;
}

}  // namespace appgen
