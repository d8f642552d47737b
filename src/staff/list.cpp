// appgen --list: the application files of a directory as an aligned table.
#include "staff/list.h"


#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "core/cp437.h"
#include "core/shown_text.h"
#include "export/formats.h"
#include "model/spool_log.h"
#include "system/decisions_file.h"
#include "system/files.h"
#include "system/host.h"
#include "staff/maildir.h"
#include "staff/show.h"

namespace appgen::staff {
namespace {

constexpr std::string_view kSpoolLog = model::kLogName;
constexpr int kGap = 2;       // blanks between columns
constexpr std::size_t kNarrowest = 3;  // a cut column keeps this many cells
// The table's columns, in their order.
constexpr std::size_t kTimeColumn = 0, kKindColumn = 1, kHandleColumn = 3, kAgeColumn = 4, kStateColumn = 5,
                      kSourceColumn = 6;
constexpr std::size_t kColumns = 7;
// A log line holds a time, a name of at most 255 bytes, a kind, a size and a
// source of at most 64 bytes from outside, escaped (four bytes for one at most).
constexpr std::size_t kLongestLogLine = 4096;

// A cell's text as the glyphs it shows, one UTF-8 string per screen column.
using Glyphs = std::vector<std::string>;

Glyphs FromCp437(std::string_view text) { return Cp437Glyphs(text); }

// A host name or log field, as ShownGlyphs escapes it for the terminal.
Glyphs FromHost(std::string_view text) { return ShownGlyphs(text); }

// At most `width` glyphs; a cut cell ends in '~'.
Glyphs Cut(Glyphs glyphs, std::size_t width) {
    if (glyphs.size() <= width) return glyphs;
    glyphs.resize(width);
    if (width > 0) glyphs.back() = "~";
    return glyphs;
}

std::string Joined(const Glyphs& glyphs) {
    std::string text;
    for (const auto& g : glyphs) text += g;
    return text;
}

// The cells of row `index` of a table.
using RowOf = std::function<std::vector<Glyphs>(std::size_t index)>;

// The lines of the `count` rows that `row_of` gives (the first is the header),
// the columns `shown` of them aligned and cut so that no line is wider than
// `width`. Each row is made twice, once to measure and once to write, so that
// only one row's glyphs are held at a time, however many files the directory
// has.
std::string Aligned(std::size_t count, const RowOf& row_of, int width, std::vector<bool> shown) {
    const std::size_t columns = row_of(0).size();
    std::vector<std::size_t> widths(columns, 0);
    for (std::size_t r = 0; r < count; ++r) {
        const std::vector<Glyphs> row = row_of(r);
        for (std::size_t c = 0; c < columns; ++c) widths[c] = std::max(widths[c], row[c].size());
    }
    auto total = [&] {
        std::size_t sum = 0, visible = 0;
        for (std::size_t c = 0; c < columns; ++c) {
            if (!shown[c]) continue;
            sum += widths[c];
            ++visible;
        }
        return sum + kGap * (visible > 0 ? visible - 1 : 0);
    };
    // The file's name stays whole: it is what --show needs. Cut first what
    // identifies least: the source, the handle, then the time down to its date
    // and the kind; then those down to a few cells; then leave out whole
    // columns, the state late and the file's name last of all.
    struct Step {
        std::size_t column, floor;
    };
    static constexpr Step kSteps[] = {{kSourceColumn, 6}, {kHandleColumn, 8}, {kTimeColumn, 10}, {kKindColumn, 6},
                                      {kSourceColumn, kNarrowest}, {kHandleColumn, kNarrowest}};
    static constexpr std::size_t kLeftOut[] = {kSourceColumn, kAgeColumn, kHandleColumn, kTimeColumn, kStateColumn,
                                               kKindColumn};
    const std::size_t room = width > 0 ? static_cast<std::size_t>(width) : 1;
    for (const Step& step : kSteps) {
        if (step.column >= columns || !shown[step.column]) continue;
        while (total() > room && widths[step.column] > step.floor) --widths[step.column];
    }
    for (const std::size_t column : kLeftOut) {
        if (column < columns && total() > room) shown[column] = false;
    }
    std::string text;
    for (std::size_t r = 0; r < count; ++r) {
        const std::vector<Glyphs> row = row_of(r);
        Glyphs line;
        for (std::size_t c = 0; c < columns; ++c) {
            if (!shown[c]) continue;
            if (!line.empty()) line.resize(line.size() + kGap, " ");
            Glyphs cell = Cut(row[c], widths[c]);
            const std::size_t blanks = widths[c] - cell.size();
            line.insert(line.end(), cell.begin(), cell.end());
            line.resize(line.size() + blanks, " ");
        }
        while (!line.empty() && line.back() == " ") line.pop_back();
        text += Joined(line) + '\n';
    }
    return text;
}

// The time a row shows and is sorted by: the log's, when it names the file
// and its time reads as one, else the file's own.
std::int64_t TimeOf(const ListedFile& file) {
    if (!file.time.empty()) {
        if (const auto logged = exporting::ParseUtcTime(file.time)) return *logged;
    }
    return file.modified;
}

// A last line of names, cut to the width.
std::string NamesLine(const std::string& line, int width) {
    return Joined(Cut(FromHost(line), static_cast<std::size_t>(std::max(width, 1)))) + '\n';
}

}  // namespace

void TakeLogLine(std::string_view line, const FindFacts& find) {
    const auto parsed = model::ParseLogLine(line);
    if (!parsed) return;
    LogFacts* facts = find(parsed->file);
    if (!facts) return;
    // A hand-off to the mail system is no delivery; where a name is delivered
    // twice, the later line wins.
    if (parsed->IsHandOff()) {
        if (parsed->Handed() && facts->named) facts->mailed = true;
        return;
    }
    facts->named = true;
    facts->time = model::EscapeLogValue(parsed->time);
    facts->source = model::EscapeLogValue(parsed->source);
    facts->mailed = false;
}

// Read in pieces, line by line, so that a log of any size costs about what
// reading it does.
void ReadSpoolLog(const Handle& log, const FindFacts& find) {
    bool header = true;
    ForEachLine(log, kLongestLogLine, [&](std::string_view line) {
        if (!header) TakeLogLine(line, find);
        header = false;
    });
}

std::string ListTable(std::vector<ListedFile> files, const std::string& directory, int width, bool states) {
    std::vector<ListedFile> applications, others, unread;
    for (auto& f : files) {
        (!f.unread.empty() ? unread : f.kind.empty() ? others : applications).push_back(std::move(f));
    }
    std::sort(applications.begin(), applications.end(), [](const ListedFile& a, const ListedFile& b) {
        const std::int64_t ta = TimeOf(a), tb = TimeOf(b);
        return ta != tb ? ta > tb : a.name < b.name;
    });
    const auto by_name = [](const ListedFile& a, const ListedFile& b) { return a.name < b.name; };
    std::sort(others.begin(), others.end(), by_name);
    std::sort(unread.begin(), unread.end(), by_name);

    std::string text;
    if (applications.empty()) {
        text = NamesLine("No applications in " + directory, width);
    } else {
        const bool sources = std::any_of(applications.begin(), applications.end(),
                                         [](const ListedFile& f) { return !f.source.empty(); });
        const RowOf row_of = [&](std::size_t index) -> std::vector<Glyphs> {
            if (index == 0) {
                return {FromHost("TIME"), FromHost("KIND"),  FromHost("FILE"),  FromHost("HANDLE"),
                        FromHost("AGE"),  FromHost("STATE"), FromHost("SOURCE")};
            }
            const ListedFile& f = applications[index - 1];
            return {FromHost(LocalTime(TimeOf(f))), FromHost(f.kind), FromHost(f.name), FromCp437(f.handle),
                    FromCp437(f.age), FromHost(model::VerdictName(f.state)), FromHost(f.source)};
        };
        std::vector<bool> shown(kColumns, true);
        shown[kStateColumn] = states;
        shown[kSourceColumn] = sources;
        text = Aligned(applications.size() + 1, row_of, width, std::move(shown));
    }
    if (!others.empty()) {
        std::string line = std::to_string(others.size()) + (others.size() == 1 ? " other file" : " other files") +
                           " skipped: ";
        for (std::size_t i = 0; i < others.size(); ++i) line += (i ? ", " : "") + others[i].name;
        text += NamesLine(line, width);
    }
    if (!unread.empty()) {
        std::string line = std::to_string(unread.size()) + (unread.size() == 1 ? " file" : " files") + " not read: ";
        for (std::size_t i = 0; i < unread.size(); ++i) {
            line += (i ? ", " : "") + unread[i].name + " (" + unread[i].unread + ")";
        }
        text += NamesLine(line, width);
    }
    return text;
}

std::optional<Failure> ReadSpoolDirectory(const std::string& directory, const VisitFile& file,
                                          const std::function<FindFacts()>& find, const SkippedFile& skipped) {
    Handle log;
    auto failure = ForEachRegularFile(directory, [&](FoundFile& found) {
        if (found.name == kSpoolLog) {
            log = std::move(found.file);
            return;
        }
        file(std::string(found.name), ReadWhole(found.file, kApplicationReadLimit), found.modified);
    }, skipped);
    if (!failure && log.IsOpen()) ReadSpoolLog(log, find());
    return failure;
}

Result<model::DecisionHistory> DirectoryDecisions(const std::string& directory) {
    Result<std::string> text = ReadDecisionsText(directory);
    if (!text) return text.failure();
    return model::ReadDecisions(*text);
}

Result<std::string> ListApplications(const std::string& directory, int width, const model::Kind* only,
                                     std::optional<model::Verdict> state, bool maildir,
                                     const std::function<void(const std::string&)>& skipped_message,
                                     std::span<const model::Kind> kinds) {
    std::vector<ListedFile> files;
    std::unordered_map<std::string_view, std::pair<ListedFile*, LogFacts>> by_name;
    const auto visit = [&](const std::string& name, const Result<FileContents>& read, std::int64_t modified) {
        ListedFile file{name, modified, {}, {}, {}, {}, {}, {}, {}};
        if (!read) {
            file.unread = read.failure().why;
        } else {
            const ParsedApplication parsed = ParseReadFile(read->bytes, name, kinds);
            if (const auto* application = std::get_if<Application>(&parsed)) {
                if (only && application->kind != only) return;
                file.kind = model::Noun(*application->kind);
                file.handle = application->answers[0].View();
                file.age = application->answers[1].View();
            }
        }
        files.push_back(std::move(file));
    };
    const auto skipped = [&](std::string_view name, const Failure& why) {
        files.push_back(ListedFile{std::string(name), 0, {}, {}, {}, {}, {}, why.why, {}});
    };
    const auto find = [&]() -> FindFacts {
        by_name.reserve(files.size());
        for (ListedFile& f : files) by_name.emplace(f.name, std::pair<ListedFile*, LogFacts>{&f, {}});
        return [&](const std::string& name) -> LogFacts* {
            const auto found = by_name.find(name);
            return found == by_name.end() ? nullptr : &found->second.second;
        };
    };
    if (const auto failure = ReadApplicationsIn(directory, maildir, visit, find, skipped, skipped_message)) {
        return Failure{Joined(FromHost(directory)), "cannot read the directory: " + failure->why, failure->cause};
    }
    for (auto& [name, entry] : by_name) {
        if (!entry.second.named) continue;
        entry.first->time = std::move(entry.second.time);
        entry.first->source = std::move(entry.second.source);
    }
    const Result<model::DecisionHistory> decisions = DirectoryDecisions(directory);
    if (!decisions) {
        const Failure& failure = decisions.failure();
        return Failure{ShownText(failure.what), ShownText(failure.why), failure.cause};
    }
    for (ListedFile& f : files) {
        const model::Decision* last = model::LastDecision(*decisions, f.name);
        f.state = last ? last->verdict : model::Verdict::kPending;
    }
    if (state) {
        std::erase_if(files, [&](const ListedFile& f) { return !f.kind.empty() && f.state != *state; });
    }
    const bool states = state || !decisions->empty();
    return ListTable(std::move(files), directory, width, states);
}

int RunList(const char* directory, int width, const model::Kind* only, std::FILE* out, std::FILE* err,
            std::optional<model::Verdict> state, bool maildir, std::span<const model::Kind> kinds) {
    const Result<std::string> table = ListApplications(
        directory, width, only, state, maildir, [&](const std::string& line) { std::fprintf(err, "appgen: %s\n", line.c_str()); },
        kinds);
    if (!table) {
        std::fprintf(err, "appgen: %s\n", table.failure().Message().c_str());
        return 2;
    }
    return WriteOut(*table, out, err);
}

}  // namespace appgen::staff
