// appgen --list: the application files of a directory as an aligned table.
#include "staff/list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <variant>

#include "core/cp437.h"
#include "system/files.h"
#include "staff/show.h"

namespace appgen::staff {
namespace {

constexpr char kSpoolLog[] = "applications.log";
constexpr int kGap = 2;       // blanks between columns
constexpr std::size_t kNarrowest = 3;  // a cut column keeps this many cells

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

// A host name or log field: well-formed UTF-8 passes, anything else (bad
// sequences, control codes) shows as '?'.
Glyphs FromHost(std::string_view text) {
    Glyphs glyphs;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                                          : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
        bool ok = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; ok && k < length; ++k) ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (ok && length == 2 && lead == 0xC2) ok = static_cast<unsigned char>(text[i + 1]) >= 0xA0;  // C1 controls
        if (ok && length == 1) ok = lead >= 0x20 && lead != 0x7F;
        if (!ok) {
            glyphs.emplace_back("?");
            ++i;
            continue;
        }
        glyphs.emplace_back(text.substr(i, length));
        i += length;
    }
    return glyphs;
}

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

std::string LocalTime(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    char text[32];
    if (!::localtime_r(&t, &tm) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm) == 0) return "?";
    return text;
}

// The lines of `rows` (the first is the header), columns aligned and cut so
// that no line is wider than `width`.
std::string Aligned(const std::vector<std::vector<Glyphs>>& rows, int width) {
    const std::size_t columns = rows.front().size();
    std::vector<std::size_t> widths(columns, 0);
    for (const auto& row : rows) {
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
    for (const auto& row : rows) {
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

// The log of a spool: file name -> time and source.
struct LogEntry {
    std::string time, source;
};

std::vector<std::pair<std::string, LogEntry>> ReadSpoolLog(const std::string& path) {
    std::vector<std::pair<std::string, LogEntry>> entries;
    const std::string bytes = ReadWholeFile(path, std::size_t{1} << 20).bytes;
    std::size_t at = bytes.find('\n');  // past the header
    while (at != std::string::npos && at + 1 < bytes.size()) {
        const std::size_t end = std::min(bytes.find('\n', at + 1), bytes.size());
        std::string_view line(bytes.data() + at + 1, end - at - 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::vector<std::string> fields;
        for (std::size_t from = 0;;) {
            const std::size_t tab = line.find('\t', from);
            fields.emplace_back(line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
            if (tab == std::string_view::npos) break;
            from = tab + 1;
        }
        // A hand-off to the mail system (kind "mail") is no delivery.
        if (fields.size() >= 2 && !(fields.size() >= 3 && fields[2] == "mail")) {
            entries.push_back({fields[1], LogEntry{fields[0], fields.size() >= 5 ? fields[4] : ""}});
        }
        at = end < bytes.size() ? end : std::string::npos;
    }
    return entries;
}

}  // namespace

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
        std::vector<std::vector<Glyphs>> rows;
        rows.push_back({FromHost("TIME"), FromHost("KIND"), FromHost("FILE"), FromHost("HANDLE"), FromHost("AGE")});
        if (sources) rows.back().push_back(FromHost("SOURCE"));
        for (const ListedFile& f : applications) {
            rows.push_back({FromHost(f.time.empty() ? LocalTime(f.modified) : f.time), FromHost(f.kind),
                            FromHost(f.name), FromCp437(f.handle), FromCp437(f.age)});
            if (sources) rows.back().push_back(FromHost(f.source));
        }
        text = Aligned(rows, width);
    }
    if (!others.empty()) {
        std::string line = std::to_string(others.size()) + (others.size() == 1 ? " other file" : " other files") +
                           " skipped: ";
        for (std::size_t i = 0; i < others.size(); ++i) line += (i ? ", " : "") + others[i].name;
        text += Joined(Cut(FromHost(line), static_cast<std::size_t>(std::max(width, 1)))) + '\n';
    }
    return text;
}

ListResult ListApplications(const std::string& directory, int width) {
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) return ListResult{std::nullopt, std::strerror(errno)};
    std::vector<ListedFile> files;
    bool has_log = false;
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            error = errno;
            break;
        }
        const std::string name = entry->d_name;
        const std::string path = directory + "/" + name;
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (name == kSpoolLog) {
            has_log = true;
            continue;
        }
        ListedFile file{name, static_cast<std::int64_t>(info.st_mtime), {}, {}, {}, {}, {}};
        const ParsedApplication parsed = LoadApplication(path.c_str());
        if (const auto* application = std::get_if<Application>(&parsed)) {
            file.kind = model::Noun(*application->kind);
            file.handle = application->answers[0].View();
            file.age = application->answers[1].View();
        }
        files.push_back(std::move(file));
    }
    ::closedir(dir);
    if (error != 0) return ListResult{std::nullopt, std::strerror(error)};
    if (has_log) {
        for (const auto& [name, entry] : ReadSpoolLog(directory + "/" + kSpoolLog)) {
            for (ListedFile& f : files) {
                if (f.name == name) {
                    f.time = entry.time;
                    f.source = entry.source;
                }
            }
        }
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
