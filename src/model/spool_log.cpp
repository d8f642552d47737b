// The spool's log line, written and read.
#include "model/spool_log.h"

#include <cstdint>

#include "core/cp437.h"

namespace appgen::model {
namespace {

// Writes and reads the spool's log lines and the queue entries built on them. Both rest on one
// escaping: a value passed through EscapeLogValue holds no raw tab, CR or LF, so the readers can
// split on those bytes first and call UnescapeLogValue on each piece. A queue entry is a log line,
// an escaped identity line and then the message as it is, which may hold any bytes because it
// comes last.
void AppendHex(std::string& out, std::uint8_t b) {
    constexpr char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
}

// Takes capitals too, though AppendHex writes small letters; -1 marks a character that is no hex
// digit.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string FormatLogLine(const LogLine& line) {
    std::string text = line.time;
    for (const std::string* value : {&line.file, &line.kind, &line.size, &line.source}) {
        text += '\t';
        text += EscapeLogValue(*value);
    }
    text += '\n';
    return text;
}

std::optional<LogLine> ParseLogLine(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The header, or no line of the log: a line starts with its time.
    if (line.empty() || line[0] < '0' || line[0] > '9' || line.find('\t') == std::string_view::npos) {
        return std::nullopt;
    }
    LogLine parsed;
    // The order must match the one in which FormatLogLine writes the values.
    std::string* const values[] = {&parsed.time, &parsed.file, &parsed.kind, &parsed.size, &parsed.source};
    std::size_t from = 0;
    for (std::string* value : values) {
        const std::size_t tab = line.find('\t', from);
        // The last value takes the rest of the line.
        const bool last = value == &parsed.source || tab == std::string_view::npos;
        *value = UnescapeLogValue(line.substr(from, last ? std::string_view::npos : tab - from));
        if (last) break;
        from = tab + 1;
    }
    return parsed;
}

std::string FormatQueueEntry(const LogLine& delivery, std::string_view identity, std::string_view message) {
    std::string text = FormatLogLine(delivery);
    text += EscapeLogValue(identity);
    text += '\n';
    text += message;
    return text;
}

std::optional<QueueEntry> ParseQueueEntry(std::string_view bytes) {
    // The first two LFs frame the entry; any later ones belong to the message.
    const std::size_t first = bytes.find('\n');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = bytes.find('\n', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    auto delivery = ParseLogLine(bytes.substr(0, first));
    // An entry must name its file, and further down also needs an identity and a message that are
    // not empty.
    if (!delivery || delivery->file.empty()) return std::nullopt;
    QueueEntry entry{std::move(*delivery), UnescapeLogValue(bytes.substr(first + 1, second - first - 1)),
                     bytes.substr(second + 1)};
    if (entry.identity.empty() || entry.message.empty()) return std::nullopt;
    return entry;
}

std::optional<std::string> QueuedFile(std::string_view entry_name) {
    // The unique suffix is "PID.COUNT.RANDOM": the file's name is what comes
    // before its three dots.
    std::size_t end = entry_name.size();
    for (int dots = 0; dots < 3; ++dots) {
        // Without this test, end - 1 would wrap round to the largest value and the search would
        // start again from the end of the name.
        if (end == 0) return std::nullopt;
        // Each search starts just left of the dot found before. "FOO.ART.12.3.99" gives 12, 10 and
        // then 7, which leaves "FOO.ART"; the name's own dot is not reached.
        end = entry_name.rfind('.', end - 1);
        if (end == std::string_view::npos) return std::nullopt;
    }
    // The three dots were there, but no name before them, as in ".1.2.3".
    if (end == 0) return std::nullopt;
    return std::string(entry_name.substr(0, end));
}

std::string EscapeLogValue(std::string_view value) {
    std::string escaped;
    for (std::size_t i = 0; i < value.size();) {
        const auto b = static_cast<std::uint8_t>(value[i]);
        if (b == '\\') {
            escaped += "\\\\";
        } else if (b == '\t') {
            escaped += "\\t";
        } else if (b == '\n') {
            escaped += "\\n";
        } else if (b == '\r') {
            escaped += "\\r";
        } else if (b < 0x20 || b == 0x7F) {
            AppendHex(escaped, b);
        } else if (b >= 0x80) {
            char32_t cp = 0;
            const std::size_t length = DecodeUtf8(value, i, cp);
            // U+0085, bytes C2 85, becomes "\xc2\x85". A byte that is not UTF-8 is escaped alone,
            // and decoding tries again at the next one.
            if (length == 0 || (cp >= 0x80 && cp <= 0x9F)) {
                // Not UTF-8, or a C1 control code: every byte of it as \xHH.
                const std::size_t n = length == 0 ? 1 : length;
                for (std::size_t k = 0; k < n; ++k) AppendHex(escaped, static_cast<std::uint8_t>(value[i + k]));
                // `i` has already moved past the bytes used, so `continue` must skip the ++i at
                // the end of the loop.
                i += n;
                continue;
            }
            escaped.append(value.substr(i, length));
            i += length;
            continue;
        } else {
            escaped += static_cast<char>(b);
        }
        ++i;
    }
    return escaped;
}

std::string UnescapeLogValue(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[++i];
        if (next == 't') {
            out += '\t';
        } else if (next == 'n') {
            out += '\n';
        } else if (next == 'r') {
            // Needs both hex digits: "\x1b" gives 1 * 16 + 11 = 27. If one is missing or wrong,
            // the last branch keeps the "x" and the rest is read as plain text.
            out += '\r';
        } else if (next == 'x' && i + 2 < value.size() && HexValue(value[i + 1]) >= 0 && HexValue(value[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(value[i + 1]) * 16 + HexValue(value[i + 2]));
            i += 2;
        } else {
            // Covers the doubled backslash, which gives one; any other unknown escape just loses
            // its backslash.
            out += next;
        }
    }
    return out;
}

}  // namespace appgen::model
