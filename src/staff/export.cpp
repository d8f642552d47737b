// The applications of a directory, or one file, as JSON Lines or CSV.
#include "staff/export.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "core/host_text.h"
#include "core/shown_text.h"
#include "delivery/mail.h"
#include "model/spool_log.h"
#include "staff/list.h"
#include "staff/maildir.h"
#include "staff/show.h"
#include "system/files.h"
#include "system/workbook.h"

namespace appgen::staff {
namespace {

// A record waiting for the log and the sort.
struct Found {
    // Seconds since the epoch, the file's own time. It stands in when the log doesn't name the
    // file, and orders the record when the log's time cannot be parsed.
    std::int64_t modified = 0;
    exporting::Record record;
    // Filled through a pointer that a FindFacts callback hands to the log reader, so a Found must
    // stay where it is while the log is read.
    LogFacts log;
};

// Sets only what the file itself tells. Complete adds the time, source and hand-off later, and the
// callers set the decision.
exporting::Record RecordOf(const Application& application, std::string name, std::int64_t size) {
    exporting::Record record;
    record.file = std::move(name);
    record.kind = application.kind;
    record.size = size;
    for (const ShortText& answer : application.answers) record.answers.push_back(exporting::AnswerUtf8(answer.View()));
    return record;
}

// The time, source and hand-off the log gives, or the file's own time. Mail
// still in the spool's outgoing queue is not mailed, whatever the log says.
void Complete(Found& found, const std::set<std::string>& queued) {
    // TakeLogLine stores the log's values escaped, so they are unescaped here, once, before they
    // reach the record.
    if (found.log.named) {
        found.record.time = model::UnescapeLogValue(found.log.time);
        found.record.source = model::UnescapeLogValue(found.log.source);
        found.record.mailed = found.log.mailed && queued.count(found.record.file) == 0;
    } else {
        found.record.time = exporting::UtcTime(found.modified);
    }
}

// The export's bytes, or why the workbook could not be made.
Result<std::string> Written(std::span<const exporting::Record> records, const ExportOptions& options) {
    // CSV and the workbook get all the records together with the chosen kind, while JSON Lines are
    // filtered in the loop below.
    if (options.format == exporting::Format::kCsv) return exporting::CsvSections(records, options.kind, options.kinds);
    if (options.format == exporting::Format::kXlsx) {
        return MakeWorkbook(exporting::EncodeSheets(exporting::Sheets(records, options.kind, options.kinds)));
    }
    std::string text;
    for (const exporting::Record& record : records) {
        // A null kind lets every record through. Kinds are compared by address, not by content.
        if (!options.kind || record.kind == options.kind) text += exporting::JsonLine(record);
    }
    return text;
}

// `name` of `directory` as a message names it.
std::string PathIn(const std::string& directory, const std::string& name) {
    // "spool" and "ZED.ART" give "spool/ZED.ART", "spool/" gets no second slash, and "." leaves
    // the bare name. The empty case must return here because back() below needs at least one
    // character.
    if (directory.empty() || directory == ".") return name;
    return directory + (directory.back() == '/' ? "" : "/") + name;
}


// "a/b/ZED.ART" as its directory "a/b" and its name "ZED.ART".
std::pair<std::string, std::string> Split(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    // "/ZED.ART" gives "/" and "ZED.ART"; without the test for 0 the directory would come out
    // empty.
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

// The callbacks gather files, log facts and problems while ReadApplicationsIn runs; decisions, the
// state filter and the sort follow once everything has been read.
Result<Exported> ExportDirectory(const std::string& directory, const ExportOptions& options, bool maildir) {
    Exported result;
    std::vector<Found> found;
    // The keys view the names held in `found`, and the values point at its log facts. Both hold
    // only until `found` grows or its records are moved out, so the map is not used after the
    // reading.
    std::unordered_map<std::string_view, LogFacts*> by_name;
    const auto visit = [&](const std::string& name, const Result<FileContents>& read, std::int64_t modified) {
        const std::string shown = PathIn(directory, name);
        if (!read) {
            result.problems.push_back(ApplicationProblem{shown, read.failure()}.Message());
            return;
        }
        ParsedApplication parsed = ParseReadFile(read->bytes, shown, options.kinds);
        if (const auto* problem = std::get_if<ApplicationProblem>(&parsed)) {
            result.problems.push_back(problem->Message());
            return;
        }
        const Application& application = std::get<Application>(parsed);
        // A file of another kind is dropped without a problem line, and a log line naming it then
        // finds no facts to fill.
        if (options.kind && application.kind != options.kind) return;
        found.push_back({modified, RecordOf(application, name, static_cast<std::int64_t>(read->bytes.size())), {}});
    };
    // The index is built only when the reader asks for it, after the files have been visited.
    // Built earlier, a later push_back could reallocate `found` and leave every pointer dangling.
    const auto find = [&]() -> FindFacts {
        by_name.reserve(found.size());
        for (Found& f : found) by_name.emplace(f.record.file, &f.log);
        return [&](const std::string& name) -> LogFacts* {
            const auto at = by_name.find(name);
            // Null makes TakeLogLine ignore the line, as for a file that has since left the
            // directory.
            return at == by_name.end() ? nullptr : at->second;
        };
    };
    const auto skipped = [&](std::string_view name, const Failure& why) {
        result.problems.push_back(ApplicationProblem{PathIn(directory, std::string(name)), why}.Message());
    };
    const auto skipped_message = [&](const std::string& line) { result.problems.push_back(line); };
    if (const auto failure = ReadApplicationsIn(directory, maildir, visit, find, skipped, skipped_message)) {
        return Failure{ShownText(directory), "cannot read the directory: " + failure->why, failure->cause};
    }
    // Unreadable decisions fail the whole export; otherwise decided applications would come out as
    // pending.
    const Result<model::DecisionHistory> decisions = DirectoryDecisions(directory);
    if (!decisions) {
        const Failure& failure = decisions.failure();
        return Failure{ShownText(failure.what), ShownText(failure.why), failure.cause};
    }
    // Sorted so that the order of the messages does not depend on the order in which the directory
    // was read.
    std::sort(result.problems.begin(), result.problems.end());
    std::vector<std::pair<std::int64_t, exporting::Record>> timed;
    timed.reserve(found.size());
    const std::set<std::string> queued = maildir ? std::set<std::string>() : QueuedMail(directory);
    for (Found& f : found) {
        // A file without a decision counts as pending for the filter, but its record keeps the
        // decision unset.
        if (const model::Decision* last = model::LastDecision(*decisions, f.record.file)) f.record.decision = *last;
        const model::Verdict state = f.record.decision ? f.record.decision->verdict : model::Verdict::kPending;
        if (options.state && state != *options.state) continue;
        Complete(f, queued);
        // A log time that does not parse stays in the record as text, and the file's own time
        // takes its place for sorting. This must be worked out before the record is moved on the
        // next line.
        const std::int64_t when = exporting::ParseUtcTime(f.record.time).value_or(f.modified);
        timed.emplace_back(when, std::move(f.record));
    }
    // Newest first by the time each record gives.
    std::sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) {
        // Equal times fall back to the name: b at 200, a at 200 and c at 100 come out as a, b, c.
        return a.first != b.first ? a.first > b.first : a.second.file < b.second.file;
    });
    std::vector<exporting::Record> records;
    records.reserve(timed.size());
    for (auto& [when, record] : timed) records.push_back(std::move(record));
    // A workbook failure is kept inside the result, not returned, so the caller still gets the
    // problems.
    result.text = Written(records, options);
    return result;
}

int RunListExport(const char* directory, const ExportOptions& options, std::FILE* out, std::FILE* err, bool maildir) {
    const Result<Exported> exported = ExportDirectory(directory, options, maildir);
    if (!exported) {
        std::fprintf(err, "appgen: %s\n", exported.failure().Message().c_str());
        return 2;
    }
    // Files left out are reported before the export is checked, and do not change the exit status.
    for (const std::string& problem : exported->problems) std::fprintf(err, "appgen: %s\n", problem.c_str());
    if (!exported->text) {
        std::fprintf(err, "appgen: %s\n", ShownText(exported->text.failure().Message()).c_str());
        return 1;
    }
    return WriteOut(*exported->text, out, err);
}

int RunShowExport(const char* path, const ExportOptions& options, std::FILE* out, std::FILE* err, bool maildir) {
    // Any kind of file, as --show reads it: a pipe is read too.
    const auto [maildir_dir, maildir_name] = Split(path);
    const Result<FileContents> read = maildir ? ReadMaildirApplication(maildir_dir, maildir_name)
                                              : ReadWholeFile(path, kApplicationReadLimit, true);
    // A failed read becomes the same ApplicationProblem as a failed parse, so the one branch below
    // reports both, and past it `read` and the Application are certain to be there.
    ParsedApplication parsed =
        read ? ParseReadFile(read->bytes, path, options.kinds) : ParsedApplication(ApplicationProblem{path, read.failure()});
    if (const auto* problem = std::get_if<ApplicationProblem>(&parsed)) {
        std::fprintf(err, "appgen: %s\n", problem->Message().c_str());
        return 2;
    }
    // Named, not bound: a lambda below takes the name.
    const auto split = Split(path);
    const auto& directory = split.first;
    const auto& name = split.second;
    Found found{read->modified, RecordOf(std::get<Application>(parsed), name, static_cast<std::int64_t>(read->bytes.size())),
                {}};
    if (maildir) {
        // The message's Date and source, as the list has them.
        const auto none = [](const std::string&, const Result<FileContents>&, std::int64_t) {};
        // The application is already read, so the visitor does nothing and this pass serves only
        // to fill the log facts of `name`.
        const auto find = [&]() -> FindFacts {
            return [&](const std::string& listed) { return listed == name ? &found.log : nullptr; };
        };
        if (const auto failure = ReadMaildir(directory, none, find, {})) {
            std::fprintf(err, "appgen: %s\n", ShownText(failure->Message()).c_str());
            return 2;
        }
    } else if (const Result<Handle> log = OpenRegularFile(PathIn(directory, std::string(model::kLogName)))) {
        // Without a log that opens, the facts stay unnamed and Complete uses the file's own time.
        ReadSpoolLog(*log, [&](const std::string& logged) { return logged == name ? &found.log : nullptr; });
    }
    const Result<model::DecisionHistory> decisions = DirectoryDecisions(directory);
    if (!decisions) {
        std::fprintf(err, "appgen: %s\n", ShownText(decisions.failure().Message()).c_str());
        return 2;
    }
    if (const model::Decision* last = model::LastDecision(*decisions, name)) found.record.decision = *last;
    Complete(found, maildir ? std::set<std::string>() : QueuedMail(directory));
    ExportOptions one = options;
    // The record's own kind replaces any chosen one, so Written cannot filter out the single
    // application asked for.
    one.kind = found.record.kind;
    const Result<std::string> written = Written(std::span(&found.record, 1), one);
    if (!written) {
        std::fprintf(err, "appgen: %s\n", ShownText(written.failure().Message()).c_str());
        return 1;
    }
    return WriteOut(*written, out, err);
}

}  // namespace appgen::staff
