// Delivery of applications. To a spool it goes the way mail goes into a
// maildir: the whole file is written under tmp/ with a name no other file has,
// synced, then given its name with a move that fails rather than replace, so a
// reader of the spool sees whole applications only, none ever overwritten, and
// one cut off half way never appears.
#include "delivery/delivery.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/cp437.h"
#include "model/spool_log.h"
#include "system/files.h"
#include "system/host.h"
#include "system/spool_files.h"

namespace appgen {
namespace {

using files::UniqueFd;
using model::EscapeLogValue;
using model::kLogName;

// The spool's log, opened for appending (made with its header line first when
// it is missing); -1 with errno.
int OpenLog(int dir_fd, int tmp_fd) {
    return files::OpenLog(dir_fd, tmp_fd, std::string(kLogName), model::kLogHeader);
}

// One line per delivered application (or hand-off to the mail system). Appenders take turns on the log's lock,
// so lines never mix and a line cut short (a full disk) is taken back before
// anyone writes after it: the log holds whole lines only. A log that cannot be
// written does not undo the delivery, the application is in place; the host
// error is handed back to be reported.
std::optional<int> AppendLogLine(int dir_fd, int tmp_fd, model::LogLine line) {
    line.time = UtcTimeText(UnixTime());
    const UniqueFd log(OpenLog(dir_fd, tmp_fd));
    if (log.get() < 0) return errno;
    return files::AppendWhole(log.get(), model::FormatLogLine(line));
}

// How much of the log's end the hourly count reads: some 15000 lines, more
// than the bound lets a busy spool take in an hour from all but very many
// sources at once.
constexpr std::size_t kLogTail = 1 << 20;

// Why the spool takes no application now: its file system below a floor, or
// the source over its hourly count.
std::optional<FileFailure> LimitFailure(int dir_fd, const SpoolOptions& options) {
    const SpoolLimits& limits = options.limits;
    if (const auto space = files::SpaceOf(dir_fd)) {
        if (space->free_bytes < limits.min_free_bytes ||
            (space->counts_inodes && space->free_inodes < limits.min_free_inodes)) {
            return FileFailure{IoPlace::kCreate, IoErrorCode(ENOSPC), "the spool is full, try later"};
        }
    }
    if (limits.per_hour > 0) {
        const std::string since = UtcTimeText(UnixTime() - 3600);
        const std::string key(SourceKey(options.source));
        if (CountSince(files::ReadTail(dir_fd, std::string(kLogName), kLogTail), key, since) >= limits.per_hour) {
            return FileFailure{IoPlace::kCreate, IoErrorCode(EACCES), "too many this hour, try later"};
        }
    }
    return std::nullopt;
}

void Step(const SpoolOptions& options, SpoolStep step) {
    if (options.after_step) options.after_step(step);
}

// A path shown in a message: control codes and bytes that are not UTF-8 escaped.
std::string Shown(const std::string& path) {
    std::string shown(1, '\'');
    shown += EscapeLogValue(path);
    shown += '\'';
    return shown;
}

}  // namespace

std::optional<FileFailure> Deliver(const Application& application, const DeliverySettings& settings) {
    if (settings.spool_dir) {
        SpoolOptions options;
        options.source = settings.source;
        options.limits = settings.limits;
        auto failure = settings.spool_fd >= 0
                           ? DeliverToSpool(settings.spool_fd, *settings.spool_dir, application, options)
                           : DeliverToSpool(*settings.spool_dir, application, options);
        // The application is in the spool: a hand-off that fails leaves it
        // there, logged as not handed off, for --mail-pending.
        if (!failure && settings.mail) {
            HandOff(*settings.spool_dir, HostName(application.file_name), settings.source, *settings.mail,
                    HandOffWait::kBriefly);
        }
        return failure;
    }
    return ReplaceTextFile(application.file_name, application.bytes);
}

std::optional<FileFailure> DeliverToSpool(const std::string& dir, const Application& application,
                                          const SpoolOptions& options) {
    if (auto problem = FileNameProblem(application.file_name)) return FileFailure{IoPlace::kCreate, 3, *problem};
    const UniqueFd dir_fd(files::OpenDirectory(dir));
    if (dir_fd.get() < 0) return HostFailure(IoPlace::kCreate, errno);
    return DeliverToSpool(dir_fd.get(), dir, application, options);
}

std::optional<FileFailure> DeliverToSpool(int spool_fd, const std::string& dir, const Application& application,
                                          const SpoolOptions& options) {
    if (auto problem = FileNameProblem(application.file_name)) return FileFailure{IoPlace::kCreate, 3, *problem};
    const std::string name = HostName(application.file_name);
    const UniqueFd tmp_fd(files::OpenTmp(spool_fd));
    if (tmp_fd.get() < 0) return HostFailure(IoPlace::kCreate, errno);
    files::RemoveStaleTemporaries(tmp_fd.get(), false, UnixTime());
    if (auto limit = LimitFailure(spool_fd, options)) return limit;
    // A name already taken is said at once; the move below is what decides.
    if (files::NameTaken(spool_fd, name)) return HostFailure(IoPlace::kCreate, EEXIST);
    const bool staff_only = files::SharedWithGroup(spool_fd);

    std::string temporary;
    const int fd = files::CreateUniqueFile(tmp_fd.get(), "", temporary);
    if (fd < 0) return HostFailure(IoPlace::kCreate, errno);
    const auto fail = [&](IoPlace place, int host_errno) {
        files::RemoveAt(tmp_fd.get(), temporary);
        return HostFailure(place, host_errno);
    };
    // Readable by the spool's group (the staff), not by its owner (the
    // account appgen runs as for every applicant).
    if (staff_only) {
        if (const int e = files::ReadableByGroupOnly(fd); e != 0) {
            files::Close(fd);
            return fail(IoPlace::kCreate, e);
        }
    }
    Step(options, SpoolStep::kCreated);
    if (!files::WriteAll(fd, application.bytes)) {
        const int e = errno;
        files::Close(fd);
        return fail(IoPlace::kWrite, e);
    }
    Step(options, SpoolStep::kWritten);
    if ((options.sync ? options.sync(fd) : files::Sync(fd)) != 0 && errno != EINVAL) {
        const int e = errno;
        files::Close(fd);
        return fail(IoPlace::kWrite, e);
    }
    Step(options, SpoolStep::kSynced);
    if (files::Close(fd) != 0) return fail(IoPlace::kClose, errno);
    if (files::MoveNoReplace(tmp_fd.get(), temporary, spool_fd, name, options.link_only) != 0) {
        return fail(IoPlace::kCreate, errno);
    }
    Step(options, SpoolStep::kMoved);
    (options.sync ? options.sync : files::Sync)(spool_fd);
    const std::string size = std::to_string(application.bytes.size());
    if (const auto lost = AppendLogLine(spool_fd, tmp_fd.get(), {{}, name, std::string(application.kind), size, options.source})) {
        const std::string message = "appgen: spool directory " + Shown(dir) + ": " + std::string(kLogName) +
                                    ": no line for " + Shown(name) + ": " + std::strerror(*lost);
        (options.log_lost ? options.log_lost : ToSystemLog)(message);
    }
    return std::nullopt;
}

void LogHandOff(const std::string& dir, std::string_view file, bool handed, std::string_view detail) {
    const UniqueFd dir_fd(files::OpenDirectory(dir));
    if (dir_fd.get() < 0) return;
    const UniqueFd tmp_fd(files::OpenTmp(dir_fd.get()));
    if (tmp_fd.get() < 0) return;
    if (const auto lost = AppendLogLine(dir_fd.get(), tmp_fd.get(),
                                        {{},
                                         std::string(file),
                                         std::string(model::kMailLine),
                                         std::string(handed ? model::kHanded : model::kNotHanded),
                                         std::string(detail)})) {
        ToSystemLog("appgen: spool directory " + Shown(dir) + ": " + std::string(kLogName) + ": no line for the mail of " +
                    Shown(std::string(file)) + ": " + std::strerror(*lost));
    }
}

std::optional<std::string> CheckSpool(const std::string& dir, int* opened) {
    const auto refused = [&](const std::string& what, int host_errno) {
        return "appgen: spool directory " + Shown(dir) + ": " + what + std::strerror(host_errno);
    };
    const UniqueFd dir_fd(files::OpenDirectory(dir));
    if (dir_fd.get() < 0) return refused("", errno);
    if (const int e = files::CheckWritable(dir_fd.get()); e != 0) return refused("", e);
    const UniqueFd tmp_fd(files::OpenTmp(dir_fd.get()));
    if (tmp_fd.get() < 0) return refused("tmp/: ", errno);
    std::string probe;
    const int fd = files::CreateUniqueFile(tmp_fd.get(), "check.", probe);
    if (fd < 0) return refused("tmp/: ", errno);
    files::Close(fd);
    files::RemoveAt(tmp_fd.get(), probe);
    const UniqueFd log(OpenLog(dir_fd.get(), tmp_fd.get()));
    if (log.get() < 0) return refused(std::string(kLogName) + ": ", errno);
    if (opened) *opened = files::Duplicate(dir_fd.get());
    return std::nullopt;
}

std::string DeliverySource(const SourceFacts& facts) {
    constexpr std::size_t kLongest = 64;  // of any one value taken from outside
    const auto cut = [](const std::string& value) { return value.substr(0, kLongest); };
    const auto given = [](const std::optional<std::string>& value) { return value && !value->empty(); };
    if (given(facts.door_alias)) {
        std::string source = "door " + cut(*facts.door_alias);
        if (given(facts.door_node)) source += " node " + cut(*facts.door_node);
        return source;
    }
    if (given(facts.remote_addr)) return (facts.web ? "web " : "remote ") + cut(*facts.remote_addr);
    if (given(facts.ssh_client)) {
        const std::string& client = *facts.ssh_client;
        return "ssh " + cut(client.substr(0, client.find(' ')));
    }
    return "local";
}

std::string_view SourceKey(std::string_view source) {
    for (const std::string_view engine : {"ssh ", "remote ", "web "}) {
        if (source.starts_with(engine)) return source.substr(engine.size());
    }
    return source;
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
