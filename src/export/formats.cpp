// JSON Lines and CSV of applications.
#include "export/formats.h"

#include <array>

#include "core/cp437.h"
#include "core/host_text.h"

namespace appgen::exporting {
namespace {

// Stands in for each malformed byte. ForEachCharacter passes it together with its own UTF-8 bytes,
// EF BF BD, so a callback may use either the code point or the bytes.
constexpr char32_t kReplacement = U'\uFFFD';

// The well-formed UTF-8 characters of `bytes`, each byte of anything else
// (overlong forms, surrogates, code points past U+10FFFF, cut sequences) as
// U+FFFD; `take` gets each code point and its bytes.
template <typename Take>
void ForEachCharacter(std::string_view bytes, Take take) {
    // The loop header has no step, so both branches must move `i` on: by one byte after a
    // malformed one, by the whole length after a character.
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp = 0;
        const std::size_t length = DecodeUtf8(bytes, i, cp);
        if (length == 0) {
            take(kReplacement, std::string_view("\xEF\xBF\xBD"));
            // Only one byte is skipped, so a good character right after a bad byte is still found.
            // A cut sequence of two bytes therefore gives two U+FFFD.
            ++i;
            continue;
        }
        take(cp, bytes.substr(i, length));
        i += length;
    }
}

// C0, DEL and C1. The highest match is 0x9F, which is why AppendJsonString can write a control
// code with two hex digits.
bool IsControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

void AppendJsonString(std::string& out, std::string_view bytes) {
    out += '"';
    ForEachCharacter(bytes, [&](char32_t cp, std::string_view utf8) {
        if (cp == '"') {
            out += "\\\"";
        } else if (cp == '\\') {
            out += "\\\\";
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp == '\t') {
            out += "\\t";
        } else if (IsControl(cp)) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[(cp >> 4) & 0xF];
            out += kHex[cp & 0xF];
        } else {
            // Malformed input arrives here already as the bytes of U+FFFD, so the output stays
            // well-formed UTF-8.
            out += utf8;
        }
    });
    out += '"';
}

// One quoted cell: quotes doubled, a formula's first character made inert.
void AppendCsvCell(std::string& out, std::string_view bytes) {
    out += '"';
    bool first = true;
    ForEachCharacter(bytes, [&](char32_t cp, std::string_view utf8) {
        // The guard goes inside the quotes and in front of the character, which is kept: -5
        // becomes "'-5". Only the first character of the cell is tested, so a=b is unchanged.
        if (first && (cp == '=' || cp == '+' || cp == '-' || cp == '@' || cp == '\t' || cp == '\r')) out += '\'';
        first = false;
        if (cp == '"') {
            out += "\"\"";
        } else if (IsControl(cp) && cp != '\t' && cp != '\r' && cp != '\n') {
            // Tab, CR and LF pass through as they are, since the cell is quoted. Other control
            // codes have no escape in CSV and are replaced.
            out += "\xEF\xBF\xBD";
        } else {
            out += utf8;
        }
    });
    out += '"';
}

// A cell's text for a sheet: well-formed UTF-8, every control code but LF as
// U+FFFD.
std::string SheetText(std::string_view bytes) {
    std::string out;
    ForEachCharacter(bytes, [&](char32_t cp, std::string_view utf8) {
        // Stricter than the CSV cell: tab and CR go too. As NUL, 0x01 and 0x02 are also replaced,
        // the result can go through EncodeSheets, which uses those bytes as marks.
        if (IsControl(cp) && cp != '\n') {
            out += "\xEF\xBF\xBD";
        } else {
            out += utf8;
        }
    });
    return out;
}

// The cells every section starts with.
constexpr std::array<std::string_view, 6> kCommonColumns = {"file", "kind", "time", "size", "source", "mailed"};
// The cells every section ends with: where the application stands.
constexpr std::array<std::string_view, 4> kDecisionColumns = {"state", "decided_by", "decided_at", "note"};

// A record without a decision counts as pending, so the JSON, CSV and sheet writers all take the
// state from here.
model::Verdict StateOf(const Record& record) {
    return record.decision ? record.decision->verdict : model::Verdict::kPending;
}

}  // namespace

std::string UtcTime(std::int64_t seconds) {
    // Days since 1970-01-01 to a civil date (the proleptic Gregorian calendar).
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // Division truncates towards zero, so a time before 1970 leaves a negative rest. For -1, days
    // 0 and rest -1 become days -1 and rest 86399, which is 1969-12-31T23:59:59Z.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Counts days from 1 March of year 0. With years starting in March, the leap day is the last
    // day of its year and does not shift the months before it.
    const std::int64_t z = days + 719468;
    // An era is 400 years, or 146097 days. The subtraction makes the division round down for a
    // negative `z`, so `doe` stays within 0 to 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // The year within the era, 0 to 399; the corrections take out the leap days before dividing by
    // 365. For 1970-01-01, `z` is 719468, `era` 4, `doe` 135080 and `yoe` 369.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0 to February as 11; five months in a row from March have 153
    // days. Continuing the example, `doy` 306 gives `mp` 10, so day 1 and month 1.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the year that began the March before, so they need one more:
    // 369 + 1600 + 1 is 1970.
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[48];
    const auto two = [](char* at, std::int64_t n) {
        at[0] = static_cast<char>('0' + n / 10);
        at[1] = static_cast<char>('0' + n % 10);
    };
    // Must come before the digits are written, as four places hold no other year. ParseUtcTime
    // returns nothing for "?".
    if (year < 0 || year > 9999) return "?";
    text[0] = static_cast<char>('0' + year / 1000);
    text[1] = static_cast<char>('0' + year / 100 % 10);
    two(text + 2, year % 100);
    text[4] = '-';
    two(text + 5, month);
    text[7] = '-';
    two(text + 8, day);
    text[10] = 'T';
    two(text + 11, rest / 3600);
    text[13] = ':';
    two(text + 14, rest / 60 % 60);
    text[16] = ':';
    two(text + 17, rest % 60);
    text[19] = 'Z';
    // The buffer has no closing NUL, so the length is given.
    return std::string(text, 20);
}

std::optional<std::int64_t> ParseUtcTime(std::string_view text) {
    // "YYYY-MM-DDTHH:MM:SSZ"
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z') {
        return std::nullopt;
    }
    // Returns -1 at the first character that is not a digit, signs and spaces included. That is
    // below the lower bound of every part, so the range check below catches it.
    const auto number = [&](std::size_t at, std::size_t digits) -> std::int64_t {
        std::int64_t n = 0;
        for (std::size_t i = at; i < at + digits; ++i) {
            if (text[i] < '0' || text[i] > '9') return -1;
            n = n * 10 + (text[i] - '0');
        }
        return n;
    };
    const std::int64_t year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const std::int64_t hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    // Second 60 is let through for a leap second; it gives the same count as second 0 of the next
    // minute.
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 60) {
        return std::nullopt;
    }
    // Days from 1970-01-01 of a civil date (the proleptic Gregorian calendar).
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    const std::int64_t era = y / 400;
    const std::int64_t yoe = y - era * 400;
    // Day of the year counted from 1 March, as in UtcTime: 1 January is (153 * 10 + 2) / 5 + 1 -
    // 1, or 306.
    const std::int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Takes the March-based count back to 1970: for 1970-01-01, 4 * 146097 + 135080 - 719468 is 0.
    const std::int64_t days = era * 146097 + doe - 719468;
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

std::string AnswerUtf8(std::string_view cp437) {
    std::string out;
    std::size_t from = 0;
    // Converts the stretches between NULs and puts the symbol in place of each NUL. The text after
    // the last NUL, or all of it when there is none, is added at the return.
    for (std::size_t at; (at = cp437.find('\0', from)) != std::string_view::npos; from = at + 1) {
        out += Cp437TextToUtf8(cp437.substr(from, at - from));
        out += "\xE2\x90\x80";  // U+2400
    }
    return out + Cp437TextToUtf8(cp437.substr(from));
}

// `record.kind` must be set, as it is followed without a test.
std::string JsonLine(const Record& record) {
    std::string out = "{\"file\":";
    AppendJsonString(out, record.file);
    out += ",\"kind\":";
    AppendJsonString(out, record.kind->name);
    out += ",\"time\":";
    AppendJsonString(out, record.time);
    out += ",\"size\":" + std::to_string(record.size);
    out += ",\"source\":";
    // An unknown source is null, which keeps it apart from a known but empty one.
    if (record.source) {
        AppendJsonString(out, *record.source);
    } else {
        out += "null";
    }
    out += record.mailed ? ",\"mailed\":true" : ",\"mailed\":false";
    out += ",\"answers\":{";
    for (std::size_t i = 0; i < record.kind->fields.size(); ++i) {
        if (i > 0) out += ',';
        AppendJsonString(out, record.kind->fields[i].name);
        out += ':';
        // Missing answers become empty strings, so each object of a kind has the same keys;
        // answers beyond the fields are not written.
        AppendJsonString(out, i < record.answers.size() ? record.answers[i] : std::string());
    }
    out += "},\"state\":";
    AppendJsonString(out, model::VerdictName(StateOf(record)));
    if (record.decision) {
        out += ",\"decided_by\":";
        AppendJsonString(out, record.decision->staff);
        out += ",\"decided_at\":";
        AppendJsonString(out, record.decision->time);
        out += ",\"note\":";
        AppendJsonString(out, record.decision->note);
    } else {
        out += ",\"decided_by\":null,\"decided_at\":null,\"note\":null";
    }
    // The only raw line break in the output: those inside strings have been escaped, so one record
    // stays one line.
    out += "}\n";
    return out;
}

std::string CsvHeader(const model::Kind& kind) {
    std::string out;
    for (std::string_view column : kCommonColumns) {
        // `out` is empty only before the first cell, since even an empty cell adds two quotes.
        if (!out.empty()) out += ',';
        AppendCsvCell(out, column);
    }
    for (const model::Field& field : kind.fields) {
        out += ',';
        AppendCsvCell(out, field.name);
    }
    for (std::string_view column : kDecisionColumns) {
        out += ',';
        AppendCsvCell(out, column);
    }
    out += "\r\n";
    return out;
}

std::string CsvRow(const Record& record) {
    std::string out;
    // Needs a name of its own: `common` holds views, and a view of a temporary string would dangle
    // once the array is built.
    const std::string size = std::to_string(record.size);
    const std::string_view common[] = {record.file, record.kind->name, record.time, size,
                                       record.source ? std::string_view(*record.source) : std::string_view(),
                                       record.mailed ? "true" : "false"};
    for (std::string_view cell : common) {
        if (!out.empty()) out += ',';
        AppendCsvCell(out, cell);
    }
    for (std::size_t i = 0; i < record.kind->fields.size(); ++i) {
        out += ',';
        AppendCsvCell(out, i < record.answers.size() ? std::string_view(record.answers[i]) : std::string_view());
    }
    const model::Decision* d = record.decision ? &*record.decision : nullptr;
    const std::string_view decided[] = {model::VerdictName(StateOf(record)), d ? std::string_view(d->staff) : "",
                                        d ? std::string_view(d->time) : "", d ? std::string_view(d->note) : ""};
    for (std::string_view cell : decided) {
        out += ',';
        AppendCsvCell(out, cell);
    }
    out += "\r\n";
    return out;
}

std::string CsvSections(std::span<const Record> records, const model::Kind* only,
                        std::span<const model::Kind> kinds) {
    std::string out;
    for (const model::Kind& kind : kinds) {
        // Kinds are compared by address, here and for the records, so `only` and each
        // `record.kind` must point into `kinds`. An equal copy of a kind would match nothing.
        if (only && only != &kind) continue;
        // Ends up as the empty line between sections, since the section before has already ended
        // its last row.
        if (!out.empty()) out += "\r\n";
        out += CsvHeader(kind);
        for (const Record& record : records) {
            if (record.kind == &kind) out += CsvRow(record);
        }
    }
    return out;
}

std::vector<Sheet> Sheets(std::span<const Record> records, const model::Kind* only,
                          std::span<const model::Kind> kinds) {
    std::vector<Sheet> sheets;
    for (const model::Kind& kind : kinds) {
        if (only && only != &kind) continue;
        Sheet sheet{std::string(kind.name), {}};
        std::vector<SheetCell> header;
        for (std::string_view column : kCommonColumns) header.push_back({std::string(column), false});
        for (const model::Field& field : kind.fields) header.push_back({std::string(field.name), false});
        for (std::string_view column : kDecisionColumns) header.push_back({std::string(column), false});
        // Added before the records are looked at, so a kind without any still gets its header.
        sheet.rows.push_back(std::move(header));
        for (const Record& record : records) {
            if (record.kind != &kind) continue;
            std::vector<SheetCell> row = {{SheetText(record.file), false},
                                          {std::string(kind.name), false},
                                          {SheetText(record.time), false},
                                          {std::to_string(record.size), true},
                                          {record.source ? SheetText(*record.source) : std::string(), false},
                                          {record.mailed ? "true" : "false", false}};
            for (std::size_t i = 0; i < kind.fields.size(); ++i) {
                row.push_back({i < record.answers.size() ? SheetText(record.answers[i]) : std::string(), false});
            }
            const model::Decision* d = record.decision ? &*record.decision : nullptr;
            row.push_back({std::string(model::VerdictName(StateOf(record))), false});
            // A pending record gives three null pointers and so three empty cells, keeping the row
            // as wide as the header.
            for (const std::string* value : {d ? &d->staff : nullptr, d ? &d->time : nullptr, d ? &d->note : nullptr}) {
                row.push_back({value ? SheetText(*value) : std::string(), false});
            }
            sheet.rows.push_back(std::move(row));
        }
        sheets.push_back(std::move(sheet));
    }
    return sheets;
}

// Nothing is escaped, and rows and sheets have no end mark: the next mark or the end of the bytes
// closes them. A sheet A with one row of text hi and number 5 is 01 A 00 02 t hi 00 n 5 00.
std::string EncodeSheets(std::span<const Sheet> sheets) {
    std::string out;
    for (const Sheet& sheet : sheets) {
        out += '\x01';
        out += sheet.name;
        out += '\0';
        for (const auto& row : sheet.rows) {
            out += '\x02';
            for (const SheetCell& cell : row) {
                out += cell.number ? 'n' : 't';
                out += cell.text;
                out += '\0';
            }
        }
    }
    return out;
}

std::optional<std::vector<Sheet>> DecodeSheets(std::string_view bytes) {
    std::vector<Sheet> sheets;
    std::size_t at = 0;
    // The text up to the next NUL, or nothing when there is none.
    const auto text = [&]() -> std::optional<std::string> {
        // `at` moves past the NUL only when one is found; without it the input was cut short and
        // the whole decode gives nothing.
        const std::size_t end = bytes.find('\0', at);
        if (end == std::string_view::npos) return std::nullopt;
        std::string value(bytes.substr(at, end - at));
        at = end + 1;
        return value;
    };
    while (at < bytes.size()) {
        const char mark = bytes[at++];
        if (mark == '\x01') {
            auto name = text();
            if (!name) return std::nullopt;
            sheets.push_back(Sheet{std::move(*name), {}});
        } else if (mark == '\x02') {
            // A row needs a sheet before it, and a cell below needs a row; this check also keeps
            // back() off an empty vector.
            if (sheets.empty()) return std::nullopt;
            sheets.back().rows.emplace_back();
        } else if (mark == 'n' || mark == 't') {
            if (sheets.empty() || sheets.back().rows.empty()) return std::nullopt;
            auto value = text();
            if (!value) return std::nullopt;
            sheets.back().rows.back().push_back(SheetCell{std::move(*value), mark == 'n'});
        } else {
            return std::nullopt;
        }
    }
    // Empty input gets here too and gives an empty list, which is not the same as the nothing
    // returned for malformed bytes.
    return sheets;
}

}  // namespace appgen::exporting
