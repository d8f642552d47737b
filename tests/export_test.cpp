// Applications written out as JSON Lines and CSV: the writers' rules cell by
// cell, and a spool of every kind read back by Python's json and csv modules.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "delivery/delivery.h"
#include "model/spool_log.h"
#include "export/formats.h"
#include "model/application_file.h"
#include "model/kinds.h"
#include "shell/options.h"
#include "staff/export.h"
#include "staff/list.h"
#include "test_console.h"

namespace appgen {
namespace {

namespace fs = std::filesystem;
using exporting::Format;
using exporting::Record;
using exporting::Sheet;
using exporting::DecodeSheets;
using exporting::EncodeSheets;
using exporting::Sheets;
using testing::Captured;

const model::Kind& FirstKind() { return model::Kinds().front(); }

// The first cell of a CSV row, up to the comma after its closing quote.
std::string FirstCell(const std::string& row) {
    // The scan starts behind the opening quote, and a doubled quote is skipped as a pair. In
    // "a""b",x the quotes at 2 and 3 are passed over and the one at 5 closes the cell, giving the
    // first six characters.
    for (std::size_t i = 1; i < row.size(); ++i) {
        if (row[i] != '"') continue;
        if (i + 1 < row.size() && row[i + 1] == '"') {
            ++i;
            continue;
        }
        return row.substr(0, i + 1);
    }
    // Without a closing quote the whole row comes back, so the comparison fails and shows it.
    return row;
}

TEST(Export, TimesAreUtcAsTheLogWritesThem) {
    // The cases sit on edges: the second before the epoch, the leap day of 2000, the last second
    // of 28 February 2100 (no leap year), and the first second of year 10000, which no longer fits
    // four digits and gives "?".
    const struct {
        std::int64_t seconds;
        const char* text;
    } cases[] = {{0, "1970-01-01T00:00:00Z"},
                 {-1, "1969-12-31T23:59:59Z"},
                 {951782400, "2000-02-29T00:00:00Z"},
                 {1766390580, "2025-12-22T08:03:00Z"},
                 {4107542399, "2100-02-28T23:59:59Z"},
                 {253402300800, "?"}};
    for (const auto& c : cases) EXPECT_EQ(exporting::UtcTime(c.seconds), c.text) << c.seconds;
}

// Every cell of the CSV is quoted; a formula is made inert with a leading ',
// and what is no text for a terminal (bad UTF-8, control codes but tab and
// line ends) is U+FFFD.
TEST(Export, CsvCellsAreQuotedAndFormulasInert) {
    // The first character alone decides about the leading ', so "a=b-c" and " =1" stay as they
    // are. U+009B, two bytes in UTF-8, becomes a single U+FFFD, whereas 0x7f and 0xff give one
    // each. Some literals are split before "2J" because a hex escape takes in every hex digit that
    // follows and would swallow the 2.
    const struct {
        std::string in, cell;
    } cases[] = {
        {"PLAIN.ART", "\"PLAIN.ART\""},
        {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
        {"+1", "\"'+1\""},
        {"-1", "\"'-1\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""},
        {"\t=1", "\"'\t=1\""},
        {"\r=1", "\"'\r=1\""},
        {"a=b-c", "\"a=b-c\""},
        {" =1", "\" =1\""},
        {"a,b\r\nc\"d", "\"a,b\r\nc\"\"d\""},
        {"\x1b[2J\x07", "\"\xEF\xBF\xBD[2J\xEF\xBF\xBD\""},
        {"\xc2\x9b" "2J", "\"\xEF\xBF\xBD" "2J\""},
        {"\x7f\xff", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"Zo\xc3\xab \xe2\x96\x91", "\"Zo\xc3\xab \xe2\x96\x91\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) {
        Record record;
        record.kind = &FirstKind();
        // The file name is the first cell of a row, which is the one FirstCell cuts out.
        record.file = c.in;
        const std::string row = exporting::CsvRow(record);
        EXPECT_EQ(FirstCell(row), c.cell) << c.in;
        EXPECT_EQ(row.substr(row.size() - 2), "\r\n");
    }
}

TEST(Export, JsonStringsAreEscapedAndWellFormedUtf8) {
    const struct {
        std::string in, json;
    } cases[] = {
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\n\r\t", "\"\\n\\r\\t\""},
        {"\x1b[2J\x01", "\"\\u001b[2J\\u0001\""},
        {"\x7f", "\"\\u007f\""},
        {"\xc2\x9b", "\"\\u009b\""},
        {"\xff", "\"\xEF\xBF\xBD\""},
        {"\xc0\xaf", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xed\xa0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"x\xe2\x94", "\"x\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"=\xe2\x98\xba\xf0\x9f\x98\x80", "\"=\xe2\x98\xba\xf0\x9f\x98\x80\""},
    };
    for (const auto& c : cases) {
        Record record;
        record.kind = &FirstKind();
        record.file = c.in;
        const std::string line = exporting::JsonLine(record);
        ASSERT_EQ(line.rfind("{\"file\":", 0), 0u);
        // The prefix {"file": is 8 characters long, so the value begins at index 8. Comparing one
        // character more, the comma, proves that the string ends where expected.
        EXPECT_EQ(line.substr(8, c.json.size() + 1), c.json + ",") << c.in;
        EXPECT_EQ(line.back(), '\n');
        // The first line end must be the last character: a raw one inside a value would split the
        // record in two for a reader of JSON Lines.
        EXPECT_EQ(line.find('\n'), line.size() - 1);
    }
}

// The command line: --format with --list and --show, --kind with an export
// of --list.
// The sheets handed to the workbook helper come back as they went, and what
// is not such bytes is refused, never half read.
TEST(Export, SheetsGoToTheHelperAndBackWhole) {
    const std::vector<Sheet> sheets = {
        {"coder", {{{"file", false}, {"size", false}}, {{"A\n=1+1", false}, {"950", true}}, {}}},
        {"artist", {{{"", false}}}},
    };
    const auto back = DecodeSheets(EncodeSheets(sheets));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[0].name, "coder");
    ASSERT_EQ((*back)[0].rows.size(), 3u);
    EXPECT_EQ((*back)[0].rows[1][0].text, "A\n=1+1");
    EXPECT_TRUE((*back)[0].rows[1][1].number);
    EXPECT_FALSE((*back)[0].rows[1][0].number);
    EXPECT_TRUE((*back)[0].rows[2].empty());
    EXPECT_EQ((*back)[1].rows[0][0].text, "");
    for (const std::string& bad : {std::string("\x02"), std::string("tx\0"), std::string("\x01coder"),
                                  std::string("\x01" "coder\0\x02tcut"), std::string("\x01" "coder\0z")}) {
        EXPECT_FALSE(DecodeSheets(bad)) << ::testing::PrintToString(bad);
    }
    // A control code from the host is no cell's: the size stays a number.
    Record record{"N\x1b.COD", model::KindNamed("coder"), "t\r", 7, std::string("a\x01\nb"), true, {"x\x02"}, {}};
    const std::vector<Sheet> one = Sheets(std::span(&record, 1), record.kind);
    ASSERT_EQ(one.size(), 1u);
    ASSERT_EQ(one[0].rows.size(), 2u);
    const auto& row = one[0].rows[1];
    EXPECT_EQ(row[0].text, "N\uFFFD.COD");
    EXPECT_EQ(row[2].text, "t\uFFFD");
    EXPECT_TRUE(row[3].number);
    EXPECT_EQ(row[4].text, "a\uFFFD\nb");
    EXPECT_EQ(row[6].text, "x\uFFFD");
}

TEST(Export, FormatAndKindOptions) {
    const struct {
        std::vector<const char*> args;
        std::optional<Format> format;  // none: refused
    } cases[] = {
        {{"--list", "d", "--format", "json"}, Format::kJson},
        {{"--list", "d", "--format=csv", "--kind", "bbs-site"}, Format::kCsv},
        {{"--show", "F.ART", "--format", "json"}, Format::kJson},
        {{"--show", "F.ART", "--format", "text"}, Format::kText},
        {{"--list", "d", "--format", "xml"}, std::nullopt},
        {{"--list", "d", "--format"}, std::nullopt},
        {{"--list", "d", "--kind", "coder"}, Format::kText},
        {{"--list", "d", "--format", "csv", "--kind", "Coder"}, std::nullopt},
        {{"--show", "F.ART", "--format", "csv", "--kind", "coder"}, std::nullopt},
        {{"--format", "json"}, std::nullopt},
        {{"--mail-pending", "d", "--mail", "a@b", "--format", "json"}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"appgen"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto parsed = ParseOptions(static_cast<int>(argv.size()), argv.data());
        std::string shown;
        for (const char* a : c.args) shown += std::string(a) + " ";
        if (!c.format) {
            EXPECT_FALSE(parsed) << shown;
            continue;
        }
        ASSERT_TRUE(parsed) << shown << parsed.failure().Message();
        EXPECT_EQ(parsed->format, *c.format) << shown;
    }
}

// ---- A spool read back by Python's parsers ----

std::string Escaped(const std::string& text) {
    // Dumps are compared as lines of tab-separated fields, so tabs and line ends inside a value
    // must not appear raw. The backslash is doubled as well, which keeps a real tab apart from a
    // backslash followed by t: the name D\1 is dumped as D\\1.
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

std::string Line(const std::vector<std::string>& fields) {
    std::string line;
    for (const std::string& f : fields) {
        // The tab depends on the line having text already, so an empty first field would lose its
        // separator. The callers here start with a fixed word such as "row" or "answer".
        if (!line.empty()) line += '\t';
        line += Escaped(f);
    }
    line += '\n';
    return line;
}

// Importing both modules checks more than that an interpreter exists; a missing one makes the
// command fail, and the tests that need it are skipped.
bool HavePython() { return std::system("python3 -c 'import csv, json' >/dev/null 2>&1") == 0; }

// What tests/export/read_export.py makes of `text` (see there), or nothing
// when it fails.
std::optional<std::string> ReadBack(const char* format, const std::string& text) {
    return testing::RunPython(std::string("export/read_export.py ") + format, text);
}

// One application of the spool and what a script should read of it.
struct Spooled {
    const model::Kind* kind;
    std::string name;
    std::int64_t modified;
    std::string time;                   // as read back
    std::optional<std::string> source;  // as read back from JSON
    std::string csv_source;             // as read back from CSV
    std::string sheet_source;           // as read back from a workbook's sheet
    bool mailed;
    std::string handle_utf8, handle_csv;
    std::vector<std::string> answers;  // in UTF-8, the handle first
    std::size_t size = 0;
    std::optional<model::Decision> decision;  // the staff's last one
};

std::string Inert(const std::string& cell) {
    // Repeats the writer's formula rule on the test's side, so that expected cells do not come
    // from the code being tested: "+1" becomes "'+1". The empty check comes first because an empty
    // cell has no first character to look at.
    return !cell.empty() && std::string("=+-@\t\r").find(cell[0]) != std::string::npos ? "'" + cell : cell;
}

// A spool with an application of every kind, each with a hostile handle, the
// log giving each a different story (mailed; a hand-off that failed; a
// hand-off logged before the delivery, which is no hand-off of it; no line at
// all), and two files that are no applications; the staff's decisions
// file decides twice on the first (the last holds, with a note a spreadsheet
// would take for a formula and that holds the file's own separators), once
// on the second, and on a file that is gone.
class ExportedSpool : public ::testing::Test {
protected:
    void SetUp() override {
        struct Hostile {
            std::string cp437, utf8, csv;
        };
        const Hostile handles[] = {
            {"=HYPERLINK(\"x\")", "=HYPERLINK(\"x\")", "'=HYPERLINK(\"x\")"},
            {"+1,\"q\"\n\x1b[2J", "+1,\"q\"\u25D9\u2190[2J", "'+1,\"q\"\u25D9\u2190[2J"},
            // Code 0 (an arrow key typed) as ␀, told from a blank.
            {std::string("-\x07\x09\x00x ", 6), "-\u2022\u25CB\u2400x ", "'-\u2022\u25CB\u2400x "},
            {"@\x7f\x9b\xff", "@\u2302\u00A2\u00A0", "'@\u2302\u00A2\u00A0"},
        };
        const std::string hostile_source = "-1+\"x\",\r\n=2\x1b";
        std::string log = std::string(model::kLogHeader);
        const auto log_line = [&](const std::string& time, const std::string& file, const std::string& kind,
                                  const std::string& size, const std::string& source) {
            log += time + "\t" + model::EscapeLogValue(file) + "\t" + kind + "\t" + size + "\t" + model::EscapeLogValue(source) + "\n";
        };
        std::int64_t modified = 1766390400;
        std::size_t k = 0;
        for (const model::Kind& kind : model::Kinds()) {
            Spooled s{&kind, "", modified, "", std::nullopt, "", "", false, "", "", {}, 0, std::nullopt};
            const Hostile& h = handles[k % std::size(handles)];
            const std::string names[] = {"ZED", "Q\"1,2", "D\\1", "LAST"};
            s.name = names[k % std::size(names)] + std::string(kind.extension);
            std::vector<ShortText> answers;
            for (std::size_t j = 0; j < kind.fields.size(); ++j) {
                std::string answer = j == 0 ? h.cp437 : std::string(kind.name.substr(0, 1)) + std::to_string(j);
                answer.resize(std::min(answer.size(), kind.fields[j].MostCharacters()));
                answers.emplace_back(answer);
                s.answers.push_back(j == 0 ? h.utf8 : answer);
            }
            s.handle_csv = h.csv;
            const std::string bytes = model::WriteApplication(kind, answers);
            s.size = bytes.size();
            Put(s.name, bytes, modified);
            const std::string size = std::to_string(bytes.size());
            switch (k % 4) {
                case 0:
                    log_line("2026-01-01T00:00:00Z", s.name, std::string(kind.name), size, "ssh 203.0.113.7");
                    log_line("2026-01-01T00:00:01Z", s.name, "mail", "handed", "to staff@example.org");
                    s.time = "2026-01-01T00:00:00Z";
                    s.source = s.csv_source = s.sheet_source = "ssh 203.0.113.7";
                    s.mailed = true;
                    break;
                case 1:
                    log_line("2026-01-02T00:00:00Z", s.name, std::string(kind.name), size, hostile_source);
                    log_line("2026-01-02T00:00:01Z", s.name, "mail", "failed", "sendmail exited with 75");
                    s.time = "2026-01-02T00:00:00Z";
                    s.source = hostile_source;
                    s.csv_source = "'-1+\"x\",\r\n=2\uFFFD";
                    s.sheet_source = "-1+\"x\",\uFFFD\n=2\uFFFD";
                    break;
                case 2:
                    log_line("2026-01-03T00:00:00Z", s.name, "mail", "handed", "to staff@example.org");
                    log_line("2026-01-03T00:00:01Z", s.name, std::string(kind.name), size, "door 7");
                    s.time = "2026-01-03T00:00:01Z";
                    s.source = s.csv_source = s.sheet_source = "door 7";
                    break;
                default:
                    s.time = exporting::UtcTime(modified);
                    break;
            }
            spooled_.push_back(s);
            modified += 60;
            ++k;
        }
        ASSERT_GE(k, 4u) << "every story of the log needs a kind";
        // Newest first by the time each gives, the log's or the file's.
        std::sort(spooled_.begin(), spooled_.end(), [](const Spooled& a, const Spooled& b) {
            return a.time != b.time ? a.time > b.time : a.name < b.name;
        });
        std::ofstream(model::kLogName.data(), std::ios::binary) << log;
        const model::Decision decided[] = {
            {"2026-02-01T10:00:00Z", spooled_[1].name, model::Verdict::kDeclined, "mara", "too young"},
            {"2026-02-01T10:00:05Z", "GONE.ART", model::Verdict::kAccepted, "mara", ""},
            {"2026-02-01T11:00:00Z", spooled_[2].name, model::Verdict::kHeld, "ivo", ""},
            {"2026-02-02T09:30:00Z", spooled_[1].name, model::Verdict::kAccepted, "ivo",
             "=1+1 \"ok\",\ta\r\nb"},
        };
        std::string decisions(model::kDecisionsHeader);
        for (const model::Decision& d : decided) decisions += model::FormatDecisionLine(d);
        fs::create_directory("decisions");
        std::ofstream("decisions/decisions.log", std::ios::binary) << decisions;
        spooled_[1].decision = decided[3];
        spooled_[2].decision = decided[2];
        const std::string first = model::WriteApplication(FirstKind(), std::vector<ShortText>(FirstKind().fields.size(), "x"));
        Put("HALF" + std::string(FirstKind().extension), first.substr(0, first.size() / 2), modified);
        Put("notes.txt", "hello\n", modified);
    }

    void Put(const std::string& name, const std::string& bytes, std::int64_t modified) {
        // The temporary stream is closed at the end of this statement. The time has to be set
        // after that, as a later write would replace it with the current time.
        std::ofstream(name, std::ios::binary) << bytes;
        const timespec times[2] = {{static_cast<time_t>(modified), 0}, {static_cast<time_t>(modified), 0}};
        ::utimensat(AT_FDCWD, name.c_str(), times, 0);
    }

    static std::string JsonOf(const Spooled& s) {
        std::string dump = "record\n";
        dump += Line({"file", "s:" + s.name}) + Line({"kind", "s:" + std::string(s.kind->name)}) +
                Line({"time", "s:" + s.time}) + Line({"size", "n:" + std::to_string(s.size)}) +
                Line({"source", s.source ? "s:" + *s.source : "null"}) +
                Line({"mailed", s.mailed ? "b:true" : "b:false"});
        for (std::size_t j = 0; j < s.kind->fields.size(); ++j) {
            dump += Line({"answer", std::string(s.kind->fields[j].name), "s:" + s.answers[j]});
        }
        const auto& d = s.decision;
        dump += Line({"state", "s:" + std::string(model::VerdictName(d ? d->verdict : model::Verdict::kPending))}) +
                Line({"decided_by", d ? "s:" + d->staff : "null"}) + Line({"decided_at", d ? "s:" + d->time : "null"}) +
                Line({"note", d ? "s:" + d->note : "null"});
        return dump;
    }

    static std::string CsvSection(const model::Kind& kind, const std::vector<Spooled>& spooled) {
        std::vector<std::string> header = {"row", "file", "kind", "time", "size", "source", "mailed"};
        for (const model::Field& f : kind.fields) header.emplace_back(f.name);
        for (const char* column : {"state", "decided_by", "decided_at", "note"}) header.emplace_back(column);
        std::string dump = Line(header);
        for (const Spooled& s : spooled) {
            if (s.kind != &kind) continue;
            std::vector<std::string> row = {"row", Inert(s.name), std::string(kind.name), s.time, std::to_string(s.size),
                                            s.csv_source, s.mailed ? "true" : "false", s.handle_csv};
            for (std::size_t j = 1; j < s.answers.size(); ++j) row.push_back(Inert(s.answers[j]));
            const auto& d = s.decision;
            row.emplace_back(model::VerdictName(d ? d->verdict : model::Verdict::kPending));
            for (const std::string& cell : {d ? d->staff : "", d ? d->time : "", d ? d->note : ""}) {
                row.push_back(Inert(cell));
            }
            dump += Line(row);
        }
        return dump;
    }

    // A sheet of a workbook as CSV: the header, then the rows of the kind,
    // every cell the text itself (no guard character).
    static std::string SheetRows(const model::Kind& kind, const std::vector<Spooled>& spooled) {
        std::vector<std::string> header = {"row", "file", "kind", "time", "size", "source", "mailed"};
        for (const model::Field& f : kind.fields) header.emplace_back(f.name);
        for (const char* column : {"state", "decided_by", "decided_at", "note"}) header.emplace_back(column);
        std::string dump = Line(header);
        for (const Spooled& s : spooled) {
            if (s.kind != &kind) continue;
            std::vector<std::string> row = {"row", s.name, std::string(kind.name), s.time, std::to_string(s.size),
                                            s.sheet_source, s.mailed ? "true" : "false"};
            row.insert(row.end(), s.answers.begin(), s.answers.end());
            const auto& d = s.decision;
            row.emplace_back(model::VerdictName(d ? d->verdict : model::Verdict::kPending));
            for (std::string cell : {d ? d->staff : "", d ? d->time : "", d ? d->note : ""}) {
                // A sheet's cell keeps LF alone of the control codes.
                for (const char* code : {"\t", "\r"}) {
                    for (std::size_t at; (at = cell.find(code)) != std::string::npos;) cell.replace(at, 1, "\uFFFD");
                }
                row.push_back(cell);
            }
            dump += Line(row);
        }
        return dump;
    }

    testing::ScratchDirectory dir_;
    std::vector<Spooled> spooled_;
};

TEST_F(ExportedSpool, JsonLinesReadBackWithEveryFieldNamed) {
    if (!HavePython()) GTEST_SKIP() << "Python 3 is not installed (apt-get install python3)";
    int exit_code = -1;
    std::string err;
    const std::string out = Captured(
        [](std::FILE* o, std::FILE* e) { return staff::RunListExport(".", {Format::kJson, nullptr, {}}, o, e); },
        exit_code, err);
    EXPECT_EQ(exit_code, 0);
    std::string expected;
    for (const Spooled& s : spooled_) expected += JsonOf(s);
    EXPECT_EQ(ReadBack("json", out), expected) << out;
    // Each file that is no application is named once on standard error, and
    // nothing else is.
    const std::string half = "HALF" + std::string(FirstKind().extension);
    EXPECT_EQ(err.rfind("appgen: " + half + ": line "), 0u) << err;
    EXPECT_NE(err.find("\nappgen: notes.txt: line 1: "), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;

    // --kind: that kind alone.
    const std::string coder = Captured(
        [](std::FILE* o, std::FILE* e) {
            return staff::RunListExport(".", {Format::kJson, model::KindNamed("coder"), {}}, o, e);
        },
        exit_code, err);
    expected.clear();
    for (const Spooled& s : spooled_) {
        if (s.kind->name == "coder") expected += JsonOf(s);
    }
    EXPECT_EQ(ReadBack("json", coder), expected) << coder;
}

TEST_F(ExportedSpool, CsvReadsBackAsOneSectionPerKind) {
    if (!HavePython()) GTEST_SKIP() << "Python 3 is not installed (apt-get install python3)";
    int exit_code = -1;
    std::string err;
    const std::string out = Captured(
        [](std::FILE* o, std::FILE* e) { return staff::RunListExport(".", {Format::kCsv, nullptr, {}}, o, e); },
        exit_code, err);
    EXPECT_EQ(exit_code, 0);
    std::string expected;
    for (const model::Kind& kind : model::Kinds()) {
        if (!expected.empty()) expected += "gap\n";
        expected += CsvSection(kind, spooled_);
    }
    EXPECT_EQ(ReadBack("csv", out), expected) << out;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;

    for (const model::Kind& kind : model::Kinds()) {
        const std::string one = Captured(
            [&](std::FILE* o, std::FILE* e) { return staff::RunListExport(".", {Format::kCsv, &kind, {}}, o, e); },
            exit_code, err);
        EXPECT_EQ(ReadBack("csv", one), CsvSection(kind, spooled_)) << one;
    }
}

// The output of `command` run by the shell, and its exit status.
std::string Shell(const std::string& command, int& status) {
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    for (std::size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    status = pipe ? ::pclose(pipe) : -1;
    return out;
}

// The workbook as a spreadsheet reads it: LibreOffice converts each sheet to
// CSV, and every cell is exactly the application's, an answer that looks
// like a number or a formula still its text (leading zeros kept, no guard
// character); one sheet per kind, its header row frozen.
TEST_F(ExportedSpool, TheWorkbookReadsBackInASpreadsheetCellByCell) {
    if (!HavePython()) GTEST_SKIP() << "Python 3 is not installed (apt-get install python3)";
    if (std::system("command -v soffice >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "LibreOffice is not installed (apt-get install libreoffice-calc-nogui)";
    }
    const model::Kind& coder = *model::KindNamed("coder");
    Spooled numbers{&coder, "ZERO.COD", 1766383200, "2025-12-22T06:00:00Z", std::nullopt, "", "", false, "", "", {}, 0, std::nullopt};
    const char* looks[] = {"007", "0123", "1e5", "TRUE", "12/31", "=1+1", "3,5", "-0", "+44 20", "@SUM(A1)"};
    std::vector<ShortText> answers;
    for (std::size_t j = 0; j < coder.fields.size(); ++j) {
        std::string answer = looks[j % std::size(looks)];
        answer.resize(std::min(answer.size(), coder.fields[j].MostCharacters()));
        answers.emplace_back(answer);
        numbers.answers.push_back(answer);
    }
    const std::string bytes = model::WriteApplication(coder, answers);
    numbers.size = bytes.size();
    Put(numbers.name, bytes, numbers.modified);
    spooled_.push_back(numbers);  // the oldest

    int status = -1;
    const std::string run = std::string("'") + APPGEN_BINARY + "' --list . --format xlsx > out.xlsx 2>err";
    ASSERT_EQ(std::system(run.c_str()), 0) << testing::ReadFileBytes("err");
    ASSERT_TRUE(testing::ReadFileBytes("out.xlsx").starts_with("PK")) << "no workbook";
    // A profile of the test's own, so that LibreOffice runs beside others.
    // The workbook and what is made of it stay in the scratch directory.
    const std::string convert = "HOME=\"$PWD\" soffice -env:UserInstallation=file://$PWD/profile --headless "
                                "--convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,"
                                "false,-1' --outdir sheets out.xlsx 2>&1";
    const std::string said = Shell(convert, status);
    ASSERT_EQ(status, 0) << said;
    for (const model::Kind& kind : model::Kinds()) {
        SCOPED_TRACE(std::string(kind.name));
        const std::string sheet = testing::ReadFileBytes("sheets/out-" + std::string(kind.name) + ".csv");
        ASSERT_FALSE(sheet.empty()) << said;
        EXPECT_EQ(ReadBack("csv", sheet), SheetRows(kind, spooled_)) << sheet;
    }
    const std::string frozen = Shell(
        "python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
        "print(sum(1 for n in z.namelist() if n.startswith(\"xl/worksheets/sheet\") and "
        "b\"ySplit=\\\"1\\\"\" in z.read(n) and b\"state=\\\"frozen\\\"\" in z.read(n)))' out.xlsx",
        status);
    EXPECT_EQ(frozen, std::to_string(model::Kinds().size()) + "\n");

    // Never onto a terminal; one kind is one sheet.
    const std::string one = std::string("'") + APPGEN_BINARY + "' --list . --format xlsx --kind coder > one.xlsx";
    ASSERT_EQ(std::system(one.c_str()), 0);
    const std::string sheets = Shell(
        "python3 -c 'import sys, zipfile; print(sum(1 for n in zipfile.ZipFile(sys.argv[1]).namelist() "
        "if n.startswith(\"xl/worksheets/sheet\")))' one.xlsx",
        status);
    EXPECT_EQ(sheets, "1\n");
}

// --state: only the last decision on a file counts, in the table as in the
// exports; the table shows the state once the staff have decided there.
TEST_F(ExportedSpool, TheLastDecisionGivesTheState) {
    if (!HavePython()) GTEST_SKIP() << "Python 3 is not installed (apt-get install python3)";
    using model::Verdict;
    for (const Verdict state : {Verdict::kPending, Verdict::kAccepted, Verdict::kDeclined, Verdict::kHeld}) {
        SCOPED_TRACE(std::string(model::VerdictName(state)));
        int exit_code = -1;
        std::string err;
        const std::string out = Captured(
            [&](std::FILE* o, std::FILE* e) { return staff::RunListExport(".", {Format::kJson, nullptr, state}, o, e); },
            exit_code, err);
        EXPECT_EQ(exit_code, 0);
        std::string expected;
        std::vector<std::string> names;
        for (const Spooled& s : spooled_) {
            if ((s.decision ? s.decision->verdict : Verdict::kPending) != state) continue;
            expected += JsonOf(s);
            names.push_back(s.name);
        }
        EXPECT_EQ(ReadBack("json", out), expected) << out;
        const std::string table = *staff::ListApplications(".", 200, nullptr, state);
        if (names.empty()) {
            EXPECT_EQ(table.substr(0, table.find('\n')), "No applications in .") << table;
            continue;
        }
        EXPECT_NE(table.find("  AGE  STATE"), std::string::npos) << table;
        const std::string word = "  " + std::string(model::VerdictName(state));
        for (const std::string& name : names) {
            const std::size_t at = table.find("  " + name + " ");
            ASSERT_NE(at, std::string::npos) << table;
            const std::string row = table.substr(at, table.find('\n', at) - at);
            EXPECT_TRUE(row.find(word + " ") != std::string::npos || row.ends_with(word)) << table;
        }
        EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), static_cast<long>(names.size()) + 2) << table;
    }
    // Without decisions the table stays as it was, with no STATE column.
    fs::remove_all("decisions");
    const Result<std::string> plain = staff::ListApplications(".", 200);
    EXPECT_EQ(plain->find("STATE"), std::string::npos);
}

// --show FILE: the one application, the log of its directory telling its
// time, source and hand-off; a file that is no application: exit 2.
TEST_F(ExportedSpool, OneFileShownAsJson) {
    if (!HavePython()) GTEST_SKIP() << "Python 3 is not installed (apt-get install python3)";
    int exit_code = -1;
    std::string err;
    fs::create_directory("in");
    fs::rename(model::kLogName, fs::path("in") / model::kLogName);
    fs::rename("decisions", "in/decisions");
    for (const Spooled& s : spooled_) {
        fs::rename(s.name, fs::path("in") / s.name);
        const std::string path = "in/" + s.name;
        const std::string out = Captured(
            [&](std::FILE* o, std::FILE* e) { return staff::RunShowExport(path.c_str(), {Format::kJson, nullptr, {}}, o, e); },
            exit_code, err);
        EXPECT_EQ(exit_code, 0) << err;
        EXPECT_EQ(ReadBack("json", out), JsonOf(s)) << out;
    }
    const std::string half = "HALF" + std::string(FirstKind().extension);
    const std::string out = Captured(
        [&](std::FILE* o, std::FILE* e) { return staff::RunShowExport(half.c_str(), {Format::kJson, nullptr, {}}, o, e); },
        exit_code, err);
    EXPECT_EQ(exit_code, 2);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err.rfind("appgen: " + half + ": line "), 0u) << err;
}

TEST(Export, ADirectoryThatCannotBeReadFailsTheRun) {
    testing::ScratchDirectory dir;
    int exit_code = -1;
    std::string err;
    const std::string out = Captured(
        [](std::FILE* o, std::FILE* e) { return staff::RunListExport("missing", {Format::kJson, nullptr, {}}, o, e); },
        exit_code, err);
    EXPECT_EQ(exit_code, 2);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "appgen: missing: cannot read the directory: no such file or directory\n");
    // An empty directory: no lines in JSON, every kind's header in CSV.
    const std::string json = Captured(
        [](std::FILE* o, std::FILE* e) { return staff::RunListExport(".", {Format::kJson, nullptr, {}}, o, e); },
        exit_code, err);
    EXPECT_EQ(exit_code, 0);
    EXPECT_EQ(json, "");
    const std::string csv = Captured(
        [](std::FILE* o, std::FILE* e) { return staff::RunListExport(".", {Format::kCsv, nullptr, {}}, o, e); },
        exit_code, err);
    std::string headers;
    for (const model::Kind& kind : model::Kinds()) headers += (headers.empty() ? "" : "\r\n") + exporting::CsvHeader(kind);
    EXPECT_EQ(csv, headers);
}

}  // namespace
}  // namespace appgen
