// Delivery of applications. To a spool it goes the way mail goes into a
// maildir: the whole file is written under tmp/ with a name no other file has,
// synced, then given its name with a move that fails rather than replace, so a
// reader of the spool sees whole applications only, none ever overwritten, and
// one cut off half way never appears.
#include "delivery/delivery.h"

#include <cstdint>
#include <cstdio>

#include "core/cp437.h"
#include "model/spool_log.h"
#include "system/address.h"
#include "system/files.h"
#include "system/host.h"
#include "system/replace_file.h"

namespace appgen {
namespace {

using model::EscapeLogValue;
using model::kLogName;

// How much of the log's end the hourly count reads: some 15000 lines, more
// than the bound lets a busy spool take in an hour from all but very many
// sources at once.
constexpr std::size_t kLogTail = 1 << 20;

// A failure at `place`, as the applicant is told it: the code and the words
// the screen gives for its cause.
FileFailure Told(IoPlace place, const Failure& failure) { return HostFailure(place, failure.cause); }

// Why the spool takes no application now: its file system below a floor, or
// the source over its hourly count.
std::optional<FileFailure> LimitFailure(SpoolDisk& disk, const DeliverySettings& settings) {
    const SpoolLimits& limits = settings.limits;
    if (const auto space = disk.Space()) {
        if (space->free_bytes < limits.min_free_bytes ||
            (space->counts_inodes && space->free_inodes < limits.min_free_inodes)) {
            return FileFailure{IoPlace::kCreate, RunTimeErrorCode(Cause::kNoSpace), "the spool is full, try later"};
        }
    }
    if (limits.per_hour > 0) {
        const std::string since = UtcTimeText(UnixTime() - 3600);
        const std::string key = SourceKey(settings.source);
        const auto tail = disk.ReadLogTail(kLogTail);
        if (CountSince(tail ? *tail : std::string(), key, since) >= limits.per_hour) {
            return FileFailure{IoPlace::kCreate, RunTimeErrorCode(Cause::kDenied), "too many this hour, try later"};
        }
    }
    return std::nullopt;
}

// A path shown in a message: control codes and bytes that are not UTF-8 escaped.
std::string Shown(const std::string& path) {
    std::string shown(1, '\'');
    shown += EscapeLogValue(path);
    shown += '\'';
    return shown;
}

// A file under tmp/ that is let go of and removed unless it was moved in.
class Temporary {
public:
    Temporary(SpoolDisk& disk, DiskFile file) : disk_(disk), file_(std::move(file)) {}
    ~Temporary() {
        if (file_.name.starts_with("tmp/")) disk_.Remove(file_);
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    DiskFile& file() { return file_; }

private:
    SpoolDisk& disk_;
    DiskFile file_;
};

// Writes `bytes` to the new file `file`, readable by `readers`, and syncs it;
// the failure, as the applicant is told it.
std::optional<FileFailure> WriteWhole(SpoolDisk& disk, const DiskFile& file, Readers readers, std::string_view bytes) {
    if (auto failure = disk.SetReaders(file, readers)) return Told(IoPlace::kCreate, *failure);
    if (auto failure = disk.Write(file, bytes)) return Told(IoPlace::kWrite, *failure);
    if (auto failure = disk.Sync(file)) return Told(IoPlace::kWrite, *failure);
    return std::nullopt;
}

}  // namespace

void LogLineTo(SpoolDisk& disk, const std::string& dir, model::LogLine line, std::string_view what,
               const std::function<void(const std::string&)>& tell_staff) {
    line.time = UtcTimeText(UnixTime());
    if (const auto lost = disk.AppendToLog(model::kLogHeader, model::FormatLogLine(line))) {
        const std::string message = "appgen: spool directory " + Shown(dir) + ": " + std::string(kLogName) +
                                    ": no line for " + (what.empty() ? "" : std::string(what) + " ") +
                                    Shown(line.file) + ": " + lost->why;
        (tell_staff ? tell_staff : ToSystemLog)(message);
    }
}

std::optional<FileFailure> Deliver(const Application& application, const DeliverySettings& settings) {
    if (!settings.spool_dir) return ReplaceTextFile(application.file_name, application.bytes);
    if (settings.spool) return DeliverToSpool(*settings.spool, *settings.spool_dir, application, settings);
    auto disk = OpenSpoolDirectory(*settings.spool_dir, kLogName);
    if (!disk) return Told(IoPlace::kCreate, disk.failure());
    return DeliverToSpool(**disk, *settings.spool_dir, application, settings);
}

std::optional<FileFailure> DeliverToSpool(SpoolDisk& disk, const std::string& dir, const Application& application,
                                          const DeliverySettings& settings) {
    if (auto problem = FileNameProblem(application.file_name)) return FileFailure{IoPlace::kCreate, 3, *problem};
    const std::string name = HostName(application.file_name);
    disk.RemoveStaleTemporaries(UnixTime());
    if (auto limit = LimitFailure(disk, settings)) return limit;
    // A name already taken is said at once; the move below is what decides.
    if (disk.Taken(name)) return Told(IoPlace::kCreate, FailureOf(name, Cause::kExists));
    // Readable by the spool's group (the staff), not by its owner (the
    // account appgen runs as for every applicant).
    const bool shared = disk.SharedWithGroup();

    auto made = disk.CreateTemporary("", false);
    if (!made) return Told(IoPlace::kCreate, made.failure());
    Temporary file(disk, std::move(*made));
    if (auto failure = WriteWhole(disk, file.file(), shared ? Readers::kGroupOnly : Readers::kAsMade, application.bytes)) {
        return failure;
    }
    const std::string size = std::to_string(application.bytes.size());
    const model::LogLine delivered{{}, name, std::string(application.kind), size, settings.source};

    // With mail, the message is in the queue before the file is in the
    // spool, and held (so that no other hand-off takes it, and none takes it
    // for one whose delivery failed) until this one has handed it over or
    // left it.
    std::optional<Temporary> entry;
    std::string message;
    if (settings.mail) {
        const auto identity = disk.Identity(file.file());
        if (!identity) return Told(IoPlace::kWrite, identity.failure());
        auto queued = disk.CreateTemporary(name + ".", true);
        if (!queued) return Told(IoPlace::kCreate, queued.failure());
        entry.emplace(disk, std::move(*queued));
        message = ApplicationMessage(*settings.mail, name, application.kind, application.bytes, settings.source);
        model::LogLine line = delivered;
        line.time = UtcTimeText(UnixTime());
        if (auto failure = WriteWhole(disk, entry->file(), shared ? Readers::kOwnerAndGroup : Readers::kAsMade,
                                      model::FormatQueueEntry(line, *identity, message))) {
            return failure;
        }
        const std::string base = entry->file().name.substr(entry->file().name.find('/') + 1);
        if (auto failure = disk.MoveTo(entry->file(), std::string(kOutgoing) + "/" + base, false)) {
            return Told(IoPlace::kCreate, *failure);
        }
        if (auto failure = disk.SyncDirectory(kOutgoing)) {
            disk.Remove(entry->file());
            return Told(IoPlace::kWrite, *failure);
        }
    }
    if (auto failure = disk.Close(file.file())) {
        if (entry) disk.Remove(entry->file());
        return Told(IoPlace::kClose, *failure);
    }
    if (auto failure = disk.MoveTo(file.file(), name, false)) {
        // An entry whose removal fails here stands for no file of the spool:
        // --mail-pending tells it so and drops it.
        if (entry) disk.Remove(entry->file());
        return Told(IoPlace::kCreate, *failure);
    }
    disk.SyncDirectory("");
    LogLineTo(disk, dir, delivered, "", settings.tell_staff);
    // The application is in the spool: a hand-off that fails leaves its
    // entry in the queue, for --mail-pending.
    if (entry) HandOverEntry(disk, dir, entry->file(), name, message, *settings.mail, settings.tell_staff);
    return std::nullopt;
}

std::optional<std::string> CheckSpool(const std::string& dir, std::shared_ptr<SpoolDisk>* opened) {
    const auto refused = [&](const std::string& what, const Failure& failure) {
        return "appgen: spool directory " + Shown(dir) + ": " + what + failure.why;
    };
    auto disk = OpenSpoolDirectory(dir, kLogName);
    if (!disk) return refused("", disk.failure());
    if (const auto failure = (*disk)->CheckWritable()) return refused(failure->what.empty() ? "" : failure->what + ": ", *failure);
    auto probe = (*disk)->CreateTemporary("check.", false);
    if (!probe) return refused("tmp/: ", probe.failure());
    (*disk)->Remove(*probe);
    if (const auto failure = (*disk)->MakeLog(model::kLogHeader)) return refused(std::string(kLogName) + ": ", *failure);
    if (opened) *opened = std::move(*disk);
    return std::nullopt;
}

std::string DeliverySource(const SourceFacts& facts) {
    constexpr std::size_t kLongest = 64;  // of any one value taken from outside
    // Blanks around a value from outside are no part of it (a REMOTE_ADDR of
    // "192.0.2.1   " is 192.0.2.1; one of blanks alone is none).
    const auto trimmed = [](const std::string& value) {
        const std::size_t first = value.find_first_not_of(" \t");
        if (first == std::string::npos) return std::string();
        return value.substr(first, value.find_last_not_of(" \t") - first + 1);
    };
    const auto cut = [&](const std::string& value) { return trimmed(value).substr(0, kLongest); };
    const auto given = [&](const std::optional<std::string>& value) { return value && !trimmed(*value).empty(); };
    if (given(facts.door_alias)) {
        std::string source = "door " + cut(*facts.door_alias);
        if (given(facts.door_node)) source += " node " + cut(*facts.door_node);
        return source;
    }
    if (given(facts.remote_addr)) return (facts.web ? "web " : "remote ") + cut(*facts.remote_addr);
    if (given(facts.ssh_client)) {
        const std::string client = trimmed(*facts.ssh_client);
        return "ssh " + cut(client.substr(0, client.find(' ')));
    }
    return "local";
}

std::string SourceKey(std::string_view source) {
    for (const std::string_view engine : {"ssh ", "remote ", "web "}) {
        if (source.starts_with(engine)) return AddressKey(source.substr(engine.size()));
    }
    return std::string(source);
}

int CountSince(std::string_view log_tail, std::string_view key, std::string_view since) {
    int count = 0;
    for (std::size_t at = 0; at < log_tail.size();) {
        std::size_t end = log_tail.find('\n', at);
        if (end == std::string_view::npos) end = log_tail.size();
        const auto line = model::ParseLogLine(log_tail.substr(at, end - at));
        at = end + 1;
        // Times as the log writes them sort as text.
        if (!line || line->time < since) continue;
        if (SourceKey(line->source) == key) ++count;
    }
    return count;
}

void LeaveWithApplication(std::string_view bytes, const FileFailure& last) {
    std::string report;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            report += '\n';
            ++i;
        } else {
            report += Cp437TextToUtf8(bytes.substr(i, 1));
        }
    }
    char line[64];
    std::snprintf(line, sizeof line, "Runtime error %03d at %04X.", last.code, static_cast<unsigned>(last.place));
    report += line;
    throw ProgramEnd{last.code, report};
}

}  // namespace appgen
