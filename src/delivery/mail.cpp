// Hand-offs of spooled applications to the mail system.
#include "delivery/mail.h"

#include <map>

#include "delivery/delivery.h"
#include "model/spool_log.h"
#include "system/child.h"
#include "system/file_lock.h"
#include "system/files.h"
#include "system/host.h"

namespace appgen {
namespace {

using model::EscapeLogValue;
using model::kLogName;

constexpr int kBriefLockWaitMs = 1000;
constexpr std::size_t kLogLimit = std::size_t{64} << 20;
constexpr std::size_t kFileLimit = std::size_t{1} << 20;  // far more than any application holds
constexpr int kExTempFail = 75;

// A name the log gives that may stand for a file of the spool itself.
bool SpoolFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name != "tmp" && name != kLogName &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// The first line of what a helper said, for the log.
std::string FirstLine(const std::string& output) {
    std::string line = output.substr(0, output.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 200) line.resize(200);
    return line;
}

std::string Said(const std::string& output) {
    const std::string line = FirstLine(output);
    return line.empty() ? "" : ": " + line;
}

// Letters, digits, dots and hyphens of the host's name, for the message's id.
std::string IdPart(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        out += ok ? c : '-';
    }
    return out.empty() ? "localhost" : out;
}

std::string Capitalised(std::string kind) {
    if (!kind.empty() && kind[0] >= 'a' && kind[0] <= 'z') kind[0] = static_cast<char>(kind[0] - 'a' + 'A');
    return kind;
}

// Where the log shows `file` delivered: its kind and source.
std::optional<PendingDelivery> PendingEntry(const std::string& dir, const std::string& file) {
    const WholeFile log = ReadWholeFile(dir + "/" + std::string(kLogName), kLogLimit);
    for (PendingDelivery& pending : PendingHandOffs(log.bytes)) {
        if (pending.file == file) return std::move(pending);
    }
    return std::nullopt;
}

}  // namespace

std::vector<PendingDelivery> PendingHandOffs(std::string_view log) {
    std::vector<PendingDelivery> order;
    std::map<std::string, std::size_t> at;  // file -> its place in `order` while pending
    std::size_t start = log.find('\n');     // past the header
    while (start != std::string_view::npos && start + 1 < log.size()) {
        const std::size_t end = log.find('\n', start + 1);
        if (end == std::string_view::npos) break;  // not yet a whole line
        auto line = model::ParseLogLine(log.substr(start + 1, end - start - 1));
        start = end;
        if (!line) continue;
        if (line->IsHandOff()) {
            if (line->Handed()) at.erase(line->file);
            continue;
        }
        at[line->file] = order.size();
        order.push_back({std::move(line->file), std::move(line->kind), std::move(line->source)});
    }
    std::vector<PendingDelivery> pending;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto found = at.find(order[i].file);
        if (found != at.end() && found->second == i) pending.push_back(std::move(order[i]));
    }
    return pending;
}

HandOffResult HandOff(const std::string& dir, const std::string& file, std::string_view source,
                      const MailSettings& settings, HandOffWait wait) {
    if (!SpoolFileName(file)) return {HandOffOutcome::kNoFile, "not a file of the spool"};
    const std::string path = dir + "/" + file;
    const auto lock = FileLock::Take(path, wait == HandOffWait::kBriefly ? kBriefLockWaitMs : 0);
    if (!lock) {
        if (files::KindOf(path) != files::PathKind::kRegular) return {HandOffOutcome::kNoFile, "the file is gone"};
        return {HandOffOutcome::kBusy, "being handed off elsewhere"};
    }
    const auto entry = PendingEntry(dir, file);
    if (!entry) return {HandOffOutcome::kAlreadyHanded, ""};
    const WholeFile read = ReadWholeFile(path, kFileLimit);
    if (read.fault != WholeFileFault::kNone) return {HandOffOutcome::kNoFile, "the file cannot be read"};

    MailedApplication application;
    application.file_name = file;
    application.bytes = read.bytes;
    application.kind = Capitalised(entry->kind);
    if (settings.describe) {
        if (auto content = settings.describe(read.bytes)) {
            application.kind = std::move(content->kind);
            application.answers = std::move(content->answers);
        }
    }
    MailEnvelope envelope;
    envelope.from = settings.from;
    envelope.to = settings.to;
    envelope.unix_time = UnixTime();
    envelope.source = source.empty() ? entry->source : std::string(source);
    static unsigned counter = 0;
    envelope.message_id = std::to_string(envelope.unix_time) + "." + std::to_string(ProcessId()) + "." +
                          std::to_string(++counter) + ".appgen@" + IdPart(MachineName());
    const std::string message = BuildApplicationMessage(envelope, application);

    const ChildResult run = RunChild({settings.sendmail, "-t", "-oi", "-f", settings.from}, message, HelperEnvironment(), settings.timeout_ms);
    HandOffResult result{HandOffOutcome::kFailed, ""};
    switch (run.outcome) {
        case ChildResult::Outcome::kExited:
            if (run.exit_code == 0) {
                result = {HandOffOutcome::kHanded, "to " + settings.to};
            } else {
                result.detail = "sendmail exited with " + std::to_string(run.exit_code) +
                                (run.exit_code == kExTempFail ? " (try again later)" : "") + Said(run.output);
            }
            break;
        case ChildResult::Outcome::kSignalled:
            result.detail = "sendmail ended by signal " + std::to_string(run.exit_code) + Said(run.output);
            break;
        case ChildResult::Outcome::kTimedOut:
            result.detail = "sendmail gave no answer within " + std::to_string(settings.timeout_ms / 1000) +
                            " s" + Said(run.output);
            break;
        case ChildResult::Outcome::kNotStarted:
            result.detail = "sendmail " + settings.sendmail + " cannot run: " + std::string(DescribeHostError(run.error).View());
            break;
    }
    LogHandOff(dir, file, result.outcome == HandOffOutcome::kHanded, result.detail);
    return result;
}

int RunMailPending(const std::string& dir, const MailSettings& settings, std::function<void(const std::string&)> err) {
    const WholeFile log = ReadWholeFile(dir + "/" + std::string(kLogName), kLogLimit);
    if (log.fault != WholeFileFault::kNone) {
        err("appgen: " + dir + "/" + std::string(kLogName) + ": cannot be read");
        return 2;
    }
    int status = 0;
    for (const PendingDelivery& pending : PendingHandOffs(log.bytes)) {
        const HandOffResult result = HandOff(dir, pending.file, pending.source, settings, HandOffWait::kNever);
        if (result.outcome == HandOffOutcome::kFailed || result.outcome == HandOffOutcome::kNoFile) {
            err("appgen: " + EscapeLogValue(pending.file) + ": not handed off: " + EscapeLogValue(result.detail));
            if (result.outcome == HandOffOutcome::kFailed) status = 1;
        }
    }
    return status;
}

}  // namespace appgen
