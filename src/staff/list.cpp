// appgen --list: the application files of a directory as an aligned table.
#include "staff/list.h"


#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "core/cp437.h"
#include "core/shown_text.h"
#include "model/spool_log.h"
#include "system/files.h"
#include "staff/show.h"

namespace appgen::staff {
namespace {

constexpr std::string_view kSpoolLog = model::kLogName;
constexpr int kGap = 2;       // blanks between columns
constexpr std::size_t kNarrowest = 3;  // a cut column keeps this many cells
// A log line holds a time, a name of at most 255 bytes, a kind, a size and a
// source of at most 64 bytes from outside, escaped (four bytes for one at most).
constexpr std::size_t kLongestLogLine = 4096;

// A cell's text as the glyphs it shows, one UTF-8 string per screen column.
using Glyphs = std::vector<std::string>;

Glyphs FromCp437(std::string_view text) {
    Glyphs glyphs;
    for (char c : text) {
        char bytes[4];
        const int n = EncodeUtf8(Cp437ToUnicode(static_cast<std::uint8_t>(c)), bytes);
        glyphs.emplace_back(bytes, static_cast<std::size_t>(n));
    }
    return glyphs;
}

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
// columns aligned and cut so that no line is wider than `width`. Each row is
// made twice, once to measure and once to write, so that only one row's
// glyphs are held at a time, however many files the directory has.
std::string Aligned(std::size_t count, const RowOf& row_of, int width) {
    const std::size_t columns = row_of(0).size();
    std::vector<std::size_t> widths(columns, 0);
    for (std::size_t r = 0; r < count; ++r) {
        const std::vector<Glyphs> row = row_of(r);
        for (std::size_t c = 0; c < columns; ++c) widths[c] = std::max(widths[c], row[c].size());
    }
    auto total = [&] {
        std::size_t sum = kGap * (columns - 1);
        for (std::size_t w : widths) sum += w;
        return sum;
    };
    // Cut first what identifies least: the source, the handle, the file name,
    // then the time down to its date and the kind; then all down to a few cells.
    struct Step {
        std::size_t column, floor;
    };
    static constexpr Step kSteps[] = {{5, 6}, {3, 8}, {2, 8}, {0, 11}, {1, 6},
                                      {5, kNarrowest}, {3, kNarrowest}, {2, kNarrowest}};
    const std::size_t room = width > 0 ? static_cast<std::size_t>(width) : 1;
    for (const Step& step : kSteps) {
        if (step.column >= columns) continue;
        while (total() > room && widths[step.column] > step.floor) --widths[step.column];
    }
    std::string text;
    for (std::size_t r = 0; r < count; ++r) {
        const std::vector<Glyphs> row = row_of(r);
        Glyphs line;
        for (std::size_t c = 0; c < columns; ++c) {
            Glyphs cell = Cut(row[c], widths[c]);
            line.insert(line.end(), cell.begin(), cell.end());
            if (c + 1 < columns) line.resize(line.size() + widths[c] - cell.size() + kGap, " ");
        }
        line = Cut(std::move(line), room);
        while (!line.empty() && line.back() == " ") line.pop_back();
        text += Joined(line) + '\n';
    }
    return text;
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
void ReadSpoolLog(int fd, const FindFacts& find) {
    bool header = true;
    ForEachLine(fd, kLongestLogLine, [&](std::string_view line) {
        if (!header) TakeLogLine(line, find);
        header = false;
    });
}

std::string ListTable(std::vector<ListedFile> files, const std::string& directory, int width) {
    std::vector<ListedFile> applications, others;
    for (auto& f : files) (f.kind.empty() ? others : applications).push_back(std::move(f));
    std::sort(applications.begin(), applications.end(), [](const ListedFile& a, const ListedFile& b) {
        return a.modified != b.modified ? a.modified > b.modified : a.name < b.name;
    });
    std::sort(others.begin(), others.end(),
              [](const ListedFile& a, const ListedFile& b) { return a.name < b.name; });

    std::string text;
    if (applications.empty()) {
        text = Joined(Cut(FromHost("No applications in " + directory), static_cast<std::size_t>(std::max(width, 1)))) + '\n';
    } else {
        const bool sources = std::any_of(applications.begin(), applications.end(),
                                         [](const ListedFile& f) { return !f.source.empty(); });
        const RowOf row_of = [&](std::size_t index) {
            std::vector<Glyphs> row;
            if (index == 0) {
                row = {FromHost("TIME"), FromHost("KIND"), FromHost("FILE"), FromHost("HANDLE"), FromHost("AGE")};
                if (sources) row.push_back(FromHost("SOURCE"));
                return row;
            }
            const ListedFile& f = applications[index - 1];
            row = {FromHost(f.time.empty() ? LocalTime(f.modified) : f.time), FromHost(f.kind), FromHost(f.name),
                   FromCp437(f.handle), FromCp437(f.age)};
            if (sources) row.push_back(FromHost(f.source));
            return row;
        };
        text = Aligned(applications.size() + 1, row_of, width);
    }
    if (!others.empty()) {
        std::string line = std::to_string(others.size()) + (others.size() == 1 ? " other file" : " other files") +
                           " skipped: ";
        for (std::size_t i = 0; i < others.size(); ++i) line += (i ? ", " : "") + others[i].name;
        text += Joined(Cut(FromHost(line), static_cast<std::size_t>(std::max(width, 1)))) + '\n';
    }
    return text;
}

int ReadSpoolDirectory(const std::string& directory, const VisitFile& file, const std::function<FindFacts()>& find) {
    int log_fd = -1;
    const int error = ForEachRegularFile(directory, [&](const std::string& name, int fd, std::int64_t modified) {
        if (name == kSpoolLog) {
            CloseDescriptor(log_fd);
            log_fd = fd;
            return true;
        }
        file(name, ReadWholeDescriptor(fd, kApplicationReadLimit), modified);
        return false;
    });
    if (error == 0 && log_fd >= 0) ReadSpoolLog(log_fd, find());
    CloseDescriptor(log_fd);
    return error;
}

ListResult ListApplications(const std::string& directory, int width) {
    std::vector<ListedFile> files;
    std::unordered_map<std::string_view, std::pair<ListedFile*, LogFacts>> by_name;
    const auto visit = [&](const std::string& name, const WholeFile& read, std::int64_t modified) {
        ListedFile file{name, modified, {}, {}, {}, {}, {}};
        if (read.fault == WholeFileFault::kNone) {
            const ParsedApplication parsed = ParseReadFile(read.bytes, name);
            if (const auto* application = std::get_if<Application>(&parsed)) {
                file.kind = model::Noun(*application->kind);
                file.handle = application->answers[0].View();
                file.age = application->answers[1].View();
            }
        }
        files.push_back(std::move(file));
    };
    const auto find = [&]() -> FindFacts {
        by_name.reserve(files.size());
        for (ListedFile& f : files) by_name.emplace(f.name, std::pair<ListedFile*, LogFacts>{&f, {}});
        return [&](const std::string& name) -> LogFacts* {
            const auto found = by_name.find(name);
            return found == by_name.end() ? nullptr : &found->second.second;
        };
    };
    const int error = ReadSpoolDirectory(directory, visit, find);
    if (error != 0) return ListResult{std::nullopt, std::strerror(error)};
    for (auto& [name, entry] : by_name) {
        if (!entry.second.named) continue;
        entry.first->time = std::move(entry.second.time);
        entry.first->source = std::move(entry.second.source);
    }
    return ListResult{ListTable(std::move(files), directory, width), {}};
}

int RunList(const char* directory, int width, std::FILE* out, std::FILE* err) {
    const ListResult result = ListApplications(directory, width);
    if (!result.table) {
        std::fprintf(err, "appgen: %s: cannot read the directory: %s\n",
                     Joined(FromHost(directory)).c_str(), result.error.c_str());
        return 2;
    }
    const bool written = std::fwrite(result.table->data(), 1, result.table->size(), out) == result.table->size();
    return written && std::fflush(out) == 0 ? 0 : 1;
}

}  // namespace appgen::staff
