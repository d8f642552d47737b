// appgen's application message read back; see mail_read.h.
#include "delivery/mail_read.h"

#include <array>
#include <vector>

#include "delivery/mail_message.h"

namespace appgen {
namespace {

// The lines of `text` without their line ends (LF, or CR LF).
std::vector<std::string_view> Lines(std::string_view text) {
    // The lines are views into `text`, so the message must outlive them. "a\r\nb\n" gives "a" and
    // "b": a line end at the very end adds no empty line, but an empty line further up is kept,
    // since ReadHeaders stops at it.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Only ASCII letters are folded, whatever the locale; other bytes must match exactly.
bool SameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A header block (lines up to the first empty one), unfolded: name, value.
struct Headers {
    std::vector<std::pair<std::string, std::string>> fields;

    // The first field called `name`, or nothing.
    std::optional<std::string> Get(std::string_view name) const {
        // Names match in any letter case, and of two fields with one name the upper one wins.
        for (const auto& [n, v] : fields) {
            if (SameLetters(n, name)) return v;
        }
        return std::nullopt;
    }
};

// The headers of `lines` from `at`; `at` ends past the empty line after them.
Headers ReadHeaders(const std::vector<std::string_view>& lines, std::size_t& at) {
    Headers headers;
    for (; at < lines.size() && !lines[at].empty(); ++at) {
        const std::string_view line = lines[at];
        if ((line.front() == ' ' || line.front() == '\t') && !headers.fields.empty()) {
            // The leading blank of a folded line stays in the value, so the words on both sides of
            // the fold do not run together.
            headers.fields.back().second += line;
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        headers.fields.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    // Steps over the empty line to the first body line. When the input ends inside the headers
    // there is none, and `at` stays at lines.size().
    if (at < lines.size()) ++at;
    // Blanks at a line's end belong to the value when a folded line follows.
    for (auto& field : headers.fields) field.second = std::string(Trimmed(field.second));
    return headers;
}

// The value of parameter `name` of a header value (name="quoted" or
// name=token), as written; nothing when it is not there.
std::optional<std::string> Parameter(std::string_view value, std::string_view name) {
    std::size_t at = 0;
    // Each ";" may start a parameter. In `attachment; filename="ZED.COD"` the search stops at the
    // ";", the name before "=" is compared, and the quoted ZED.COD comes back without its quotes.
    while ((at = value.find(';', at)) != std::string_view::npos) {
        ++at;
        std::string_view rest = Trimmed(value.substr(at));
        const std::size_t eq = rest.find('=');
        // The whole name must match, so asking for "filename" does not find "filename*"; the
        // caller asks for that one separately.
        if (eq == std::string_view::npos || !SameLetters(Trimmed(rest.substr(0, eq)), name)) continue;
        rest = Trimmed(rest.substr(eq + 1));
        std::string out;
        if (!rest.empty() && rest.front() == '"') {
            for (std::size_t i = 1; i < rest.size() && rest[i] != '"'; ++i) {
                // Skipping the backslash here takes the next character as it is, so an escaped
                // quote does not end the value.
                if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
                out += rest[i];
            }
            return out;
        }
        return std::string(rest.substr(0, rest.find(';')));
    }
    return std::nullopt;
}

// The digit's value in either letter case, or -1, which the caller must check before it combines
// two digits.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// RFC 2231's UTF-8''percent-encoded value back as its bytes.
std::optional<std::string> ExtendedValue(std::string_view value) {
    constexpr std::string_view kStart = "UTF-8''";
    if (value.size() < kStart.size() || !SameLetters(value.substr(0, kStart.size()), kStart)) return std::nullopt;
    value.remove_prefix(kStart.size());
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out += value[i];
            continue;
        }
        // Both digits must be there: "%41" passes, while a value ending in "%4" is refused as a
        // whole.
        if (i + 2 >= value.size()) return std::nullopt;
        const int high = HexValue(value[i + 1]), low = HexValue(value[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // Each pair gives one byte, so %C3 is 12 * 16 + 3 = 195; a character of several bytes
        // comes together from successive pairs.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// Base64 back as bytes, blanks and line ends passed over; nothing for any
// other character or a cut group.
std::optional<std::string> FromBase64(std::string_view text) {
    // Four characters of 6 bits fill `group` with 24 bits, which leave as three bytes, less one
    // for each "=". "TWE=" is 19, 22, 4 and a padding 0, giving "M" and "a". Empty input gives
    // empty bytes, not a failure.
    std::string out;
    std::uint32_t group = 0;
    int count = 0, padding = 0;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        int v = 0;
        if (c >= 'A' && c <= 'Z') {
            v = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            v = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            v = c - '0' + 52;
        } else if (c == '+' || c == '/') {
            v = c == '+' ? 62 : 63;
        } else if (c == '=') {
            ++padding;
        } else {
            return std::nullopt;
        }
        // Padding may only end the data: once "=" was seen, no other character may follow, not
        // even in a new group.
        if (padding > 0 && c != '=') return std::nullopt;
        group = (group << 6) | static_cast<std::uint32_t>(v);
        if (++count == 4) {
            const char bytes[3] = {static_cast<char>(group >> 16), static_cast<char>(group >> 8), static_cast<char>(group)};
            // This must come before the append, where 3 minus a larger padding would wrap around
            // as an unsigned length. `padding` is not reset between groups, so surplus "=" groups
            // are refused too.
            if (padding > 2) return std::nullopt;
            out.append(bytes, 3 - static_cast<std::size_t>(padding));
            group = 0;
            count = 0;
        }
    }
    if (count != 0) return std::nullopt;
    return out;
}

// A header value with its UTF-8 base64 encoded words decoded (the blanks
// between two of them dropped), as HeaderField writes them.
std::string Decoded(std::string_view value) {
    std::string out;
    bool after_word = false;
    while (!value.empty()) {
        const std::size_t start = value.find("=?");
        const std::string_view before = value.substr(0, start);
        // Blanks are dropped only between two encoded words: "=?UTF-8?B?WkVE?=
        // =?UTF-8?B?LkNPRA==?=" becomes "ZED.COD". Blanks before plain text or at the end stay.
        if (!(after_word && Trimmed(before).empty() && start != std::string_view::npos)) out += before;
        if (start == std::string_view::npos) break;
        value.remove_prefix(start);
        constexpr std::string_view kWord = "=?UTF-8?B?";
        // The search for the end starts behind the prefix, so that the "?" closing the prefix
        // cannot be taken for part of it.
        const std::size_t end = value.find("?=", kWord.size());
        std::optional<std::string> bytes;
        if (value.size() > kWord.size() && SameLetters(value.substr(0, kWord.size()), kWord) &&
            end != std::string_view::npos) {
            bytes = FromBase64(value.substr(kWord.size(), end - kWord.size()));
        }
        // What is not a readable UTF-8 base64 word stays as text. Taking off its "=?" moves the
        // loop on, and the rest is searched again.
        if (!bytes) {
            out += "=?";
            value.remove_prefix(2);
            after_word = false;
            continue;
        }
        out += *bytes;
        value.remove_prefix(end + 2);
        after_word = true;
    }
    return out;
}

// "Tue, 05 Mar 2024 12:00:00 +0000" (the day's name optional) as seconds
// since the epoch.
std::optional<std::int64_t> DateSeconds(std::string_view text) {
    if (const std::size_t comma = text.find(','); comma != std::string_view::npos) text.remove_prefix(comma + 1);
    std::vector<std::string_view> words;
    for (std::string_view rest = Trimmed(text); !rest.empty(); rest = Trimmed(rest)) {
        const std::size_t blank = rest.find(' ');
        words.push_back(rest.substr(0, blank));
        if (blank == std::string_view::npos) break;
        rest.remove_prefix(blank);
    }
    // Day, month, year, clock and zone are needed; words after them, such as a zone name in
    // parentheses, are ignored.
    if (words.size() < 5) return std::nullopt;
    const auto number = [](std::string_view digits, std::int64_t& n) {
        n = 0;
        if (digits.empty()) return false;
        for (const char c : digits) {
            if (c < '0' || c > '9') return false;
            n = n * 10 + (c - '0');
        }
        return true;
    };
    static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::int64_t day = 0, year = 0, hour = 0, minute = 0, second = 0;
    std::int64_t month = 0;
    for (std::size_t m = 0; m < kMonths.size(); ++m) {
        if (SameLetters(words[1], kMonths[m])) month = static_cast<std::int64_t>(m) + 1;
    }
    const std::string_view clock = words[3];
    // The order matters: the clock's length is checked before its characters are indexed. A clock
    // without seconds, "12:00", is refused.
    if (month == 0 || !number(words[0], day) || !number(words[2], year) || clock.size() != 8 || clock[2] != ':' ||
        clock[5] != ':' || !number(clock.substr(0, 2), hour) || !number(clock.substr(3, 2), minute) ||
        !number(clock.substr(6, 2), second)) {
        return std::nullopt;
    }
    const std::string_view zone = words[4];
    std::int64_t zh = 0, zm = 0;
    if (zone.size() != 5 || (zone[0] != '+' && zone[0] != '-') || !number(zone.substr(1, 2), zh) ||
        !number(zone.substr(3, 2), zm)) {
        return std::nullopt;
    }
    // Second 60 is let through for a leap second; it counts as the first second of the next
    // minute.
    if (day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    // Days from 1970-01-01 of a civil date (the proleptic Gregorian calendar).
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    // Years are counted from March, so a leap day falls at the year's end. Division rounds toward
    // zero, hence the 399 that makes a negative `y` round down.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Local time is ahead of UTC in a "+" zone, so the offset is subtracted: 12:00:00 +0200 is
    // 10:00:00 UTC.
    const std::int64_t offset = (zh * 3600 + zm * 60) * (zone[0] == '-' ? -1 : 1);
    // For 5 March 2024, era is 5, yoe 24, doy 4 and doe 8770, so the day is 730485 + 8770 - 719468
    // = 19787; at 12:00:00 +0000 that gives 1709640000.
    return (era * 146097 + doe - 719468) * 86400 + hour * 3600 + minute * 60 + second - offset;
}

}  // namespace

std::optional<MailedApplicationFile> ReadApplicationMessage(std::string_view message) {
    const std::vector<std::string_view> lines = Lines(message);
    std::size_t at = 0;
    const Headers top = ReadHeaders(lines, at);
    // appgen's own: its message id, its boundary.
    const auto id = top.Get("Message-ID");
    const auto type = top.Get("Content-Type");
    const auto date = top.Get("Date");
    const auto subject = top.Get("Subject");
    // All four fields are required before the body is looked at; the date and subject are read
    // only once the attachment is found.
    if (!id || id->find(".appgen@") == std::string::npos || !type || !date || !subject) return std::nullopt;
    const auto boundary = Parameter(*type, "boundary");
    if (!boundary || !boundary->starts_with("=_appgen_")) return std::nullopt;
    const std::string delimiter = "--" + *boundary;
    MailedApplicationFile found;
    bool attached = false;
    while (at < lines.size()) {
        // To the next part.
        while (at < lines.size() && lines[at] != delimiter) {
            // The closing delimiter ends the search: `at` goes past the last line, which stops
            // both loops, so text after the multipart body is never read as a part.
            if (lines[at] == delimiter + "--") at = lines.size();
            else ++at;
        }
        if (at >= lines.size()) break;
        ++at;
        const Headers part = ReadHeaders(lines, at);
        const auto disposition = part.Get("Content-Disposition");
        if (!disposition || !SameLetters(Trimmed(disposition->substr(0, disposition->find(';'))), "attachment")) {
            // Another part, such as the text with the answers, is passed over; the search for the
            // next delimiter skips its body.
            continue;
        }
        std::optional<std::string> name = Parameter(*disposition, "filename");
        if (!name) {
            if (const auto extended = Parameter(*disposition, "filename*")) name = ExtendedValue(*extended);
        }
        const auto encoding = part.Get("Content-Transfer-Encoding");
        // An attachment without a usable name or in another encoding refuses the whole message; no
        // later part is tried.
        if (!name || name->empty() || !encoding || !SameLetters(Trimmed(*encoding), "base64")) return std::nullopt;
        std::string encoded;
        // Stops at the next delimiter, closing or not, or at the end of the message. "-" is no
        // base64 character, so no encoded line can look like one.
        for (; at < lines.size() && !lines[at].starts_with(delimiter); ++at) encoded += lines[at];
        const auto bytes = FromBase64(encoded);
        if (!bytes) return std::nullopt;
        found.file_name = std::move(*name);
        found.bytes = std::move(*bytes);
        attached = true;
        break;
    }
    if (!attached) return std::nullopt;
    const auto seconds = DateSeconds(*date);
    if (!seconds) return std::nullopt;
    found.unix_time = *seconds;
    // "KIND application FILE from SOURCE".
    const std::string title = Decoded(*subject);
    // Built by the function that wrote the subject, so a control code in the file name has the
    // same \xHH form in both. What follows this text in the title is the source; when it is not
    // found, the source stays empty and the application is still returned.
    const std::string middle = mail::ApplicationSubject("", found.file_name, "");
    if (const std::size_t where = title.find(middle); where != std::string::npos) {
        found.source = title.substr(where + middle.size());
    }
    return found;
}

}  // namespace appgen
