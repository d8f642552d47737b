// The application's mail message, built from its parts; see mail_message.h.
#include "delivery/mail_message.h"

#include "core/cp437.h"

#include <cstdio>

#include "core/host_text.h"

namespace appgen {
namespace {

constexpr std::size_t kLineLimit = 78;      // RFC 5322's recommended line length
// 39 bytes make 13 groups of 3, so no "=" padding inside a full word. With "=?UTF-8?B?" and "?=" a
// word has 10 + 52 + 2 = 64 characters, below the 75 that RFC 2047 allows.
constexpr std::size_t kWordBytes = 39;      // UTF-8 bytes per encoded word: 52 base64 characters
constexpr std::string_view kBoundaryStem = "=_appgen_";  // "=_" is never in base64 or quoted-printable

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHex[] = "0123456789ABCDEF";

// Takes three bytes at a time as a 24-bit group and cuts it into four 6-bit indexes. The result is
// one unbroken line; Base64Lines does the splitting.
std::string Base64(std::string_view bytes) {
    std::string out;
    // Four characters for every three bytes begun: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            // Bytes missing from the last group count as zero bits, so the shifts below need no
            // special case.
            group = (group << 8) | (k < n ? static_cast<std::uint8_t>(bytes[i + k]) : 0u);
        }
        for (std::size_t k = 0; k < 4; ++k) {
            // A group of n bytes fills n + 1 characters and the rest are "=". "A" alone is the
            // group 0x410000, whose first two indexes are both 16: "QQ==".
            out += k <= n ? kBase64[(group >> (18 - 6 * k)) & 0x3F] : '=';
        }
    }
    return out;
}

void AppendHexEscape(std::string& out, std::uint8_t b) {
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
}

// UTF-8 text with every byte that is not UTF-8, and every control code (C0,
// DEL, C1), as \xHH: a value that can hold no line end.
std::string Sanitized(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size();) {
        char32_t cp = 0;
        // A length of 0 means that no character starts here. Just one byte is then escaped and
        // decoding tries again at the next, so a stray byte does not swallow the good text after
        // it.
        const std::size_t length = DecodeUtf8(value, i, cp);
        if (length == 0 || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
            const std::size_t n = length == 0 ? 1 : length;
            // Escapes each byte of the character, not its code point: U+0085 becomes \xC2\x85, and
            // a CR LF pair becomes \x0D\x0A, which cannot start a new header line.
            for (std::size_t k = 0; k < n; ++k) AppendHexEscape(out, static_cast<std::uint8_t>(value[i + k]));
            i += n;
            continue;
        }
        out.append(value.substr(i, length));
        i += length;
    }
    return out;
}

// Whether text can stand in a header unencoded. Blanks pass, and so does empty text.
bool PlainAscii(std::string_view text) {
    for (const char c : text) {
        // Holds for signed and unsigned char alike: a byte from 0x80 up is either negative or
        // above 0x7E.
        if (c < 0x20 || c > 0x7E) return false;
    }
    // A mail reader could take a literal "=?" for the start of an encoded word, so such text has
    // to be encoded itself.
    return text.find("=?") == std::string_view::npos;
}

// "name: value" folded at blanks so that lines stay within the limit where
// the words allow it; `value` is printable ASCII.
std::string FoldedField(std::string_view name, std::string_view value) {
    std::string out(name);
    out += ':';
    std::size_t line = out.size();
    std::size_t at = 0;
    while (at < value.size()) {
        // Searches from at + 1 to pass over the blank that the word itself begins with.
        std::size_t end = value.find(' ', at + 1);
        if (end == std::string_view::npos) end = value.size();
        std::string_view word = value.substr(at, end - at);  // with its leading blank, but the first
        // The first word has no blank of its own, so the one after the colon is added here and
        // counted.
        if (at == 0 && !word.starts_with(' ')) {
            out += ' ';
            ++line;
        }
        // The break goes before the word's own blank, which then marks the continuation line;
        // unfolding gives the value back unchanged. The test against name.size() + 2 keeps the
        // first word beside the name instead of leaving a line with the name alone.
        if (line + word.size() > kLineLimit && line > name.size() + 2 && word.starts_with(' ')) {
            out += "\r\n";
            line = 0;
        }
        out.append(word);
        line += word.size();
        at = end;
    }
    out += "\r\n";
    return out;
}

// "name: value" as UTF-8 encoded words, one a line.
std::string EncodedField(std::string_view name, std::string_view value) {
    std::string out(name);
    out += ':';
    std::size_t at = 0;
    bool first = true;
    // The `first` makes an empty value still produce one encoded word, with nothing between its
    // marks.
    while (at < value.size() || first) {
        std::size_t end = at;
        while (end < value.size()) {
            char32_t cp = 0;
            std::size_t n = DecodeUtf8(value, end, cp);
            // Steps over a byte that does not decode, so that the loop moves on whatever the value
            // holds.
            if (n == 0) n = 1;
            // Cuts between characters only, since each encoded word must decode on its own: after
            // 38 bytes, a character of two bytes would make 40 and goes into the next word. No
            // character is longer than four bytes, so every word takes at least one.
            if (end + n - at > kWordBytes) break;
            end += n;
        }
        // The next word starts on a new line with its blank. Readers drop white space between
        // neighbouring encoded words, so the split does not show in the decoded text.
        if (!first) out += "\r\n";
        out += " =?UTF-8?B?";
        out += Base64(value.substr(at, end - at));
        out += "?=";
        at = end;
        first = false;
    }
    out += "\r\n";
    return out;
}

// A MIME parameter: name="value" for printable ASCII, else RFC 2231's
// name*=UTF-8''percent-encoded.
std::string Parameter(std::string_view name, std::string_view value) {
    std::string out(name);
    if (PlainAscii(value)) {
        out += "=\"";
        for (const char c : value) {
            // Inside the quotes, a quote or a backslash needs a backslash before it, or the value
            // would end early or lose a character.
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
        return out;
    }
    out += "*=UTF-8''";
    // Goes by bytes, as RFC 2231 asks: an "é" in UTF-8 becomes %C3%A9. Control codes end up here
    // as well, because PlainAscii refuses them, so a raw line end cannot get into the header.
    for (const char c : value) {
        const auto b = static_cast<std::uint8_t>(c);
        const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                           b == '.' || b == '-' || b == '_';
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
    return out;
}

// The civil date of a count of days since 1970-01-01 (H. Hinnant's algorithm).
void CivilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
    // Moves day 0 to 1 March of the year 0. Years that begin in March have their leap day last,
    // which keeps the month arithmetic regular.
    days += 719468;
    // An era is 400 years, 146097 days. Division in C++ cuts towards zero, so negative counts are
    // shifted first to round down.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    // Takes the leap days out of the day of the era before dividing by 365. For 1970-01-01 the day
    // of the era is 135080, and (135080 - 92 + 3 - 0) / 365 is 369.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, so 10 and 11 are January and February. For 1970-01-01 doy is
    // 306 and mp is 10, which gives day 1 and month 1.
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, hence the 1 added: 369 + 4 * 400
    // + 1 = 1970.
    year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

// A short stable hash of the message's id, for the MIME boundary.
std::string BoundaryOf(std::string_view message_id) {
    std::uint64_t hash = 1469598103934665603ull;
    // Unsigned arithmetic wraps at 64 bits, so the result depends on the id alone: the same id
    // gives the same boundary.
    for (const char c : message_id) hash = (hash ^ static_cast<std::uint8_t>(c)) * 1099511628211ull;
    std::string out(kBoundaryStem);
    // Writes the hash from its top four bits down, 16 digits in all. With the stem of 9 the
    // boundary has 25 characters, well within MIME's limit of 70.
    for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(hash >> shift) & 0xF];
    return out;
}

}  // namespace

// Gives the first problem found as text for the user, or nothing when the address will do. It
// accepts a plain NAME@DOMAIN only: no display name, quoted part or list.
std::optional<std::string> AddressProblem(std::string_view address) {
    if (address.empty()) return "the address is empty";
    if (address.size() > 254) return "the address is longer than 254 characters";
    const std::size_t at = address.find('@');
    if (at == std::string_view::npos || address.find('@', at + 1) != std::string_view::npos) {
        return "the address needs exactly one @";
    }
    // There is exactly one @ by now, so its position alone tells whether either side is empty.
    if (at == 0 || at + 1 == address.size()) return "the address needs a name before the @ and a domain after it";
    for (const char c : address) {
        // Bytes from 0x80 up fail here whether char is signed or not.
        if (c <= 0x20 || c >= 0x7F) return "the address can hold only printable ASCII without blanks";
        // These characters have a meaning of their own in an address header; a comma, for one,
        // would make two recipients out of one address.
        if (std::string_view("\"(),:;<>[\\]").find(c) != std::string_view::npos) {
            return std::string("the address cannot hold '") + c + "'";
        }
    }
    // The sender is passed to sendmail as an argument, where a leading hyphen could be read as an
    // option.
    if (address.front() == '-') return "the address cannot start with '-'";
    return std::nullopt;
}

namespace mail {

std::string ApplicationSubject(std::string_view kind, std::string_view file_name, std::string_view source) {
    // HeaderField runs Sanitized over the whole subject again; text escaped already passes through
    // it unchanged.
    return std::string(kind) + " application " + Sanitized(file_name) + " from " + Sanitized(source);
}

std::string DateHeader(std::int64_t unix_time) {
    // Starts with Thursday because day 0, 1970-01-01, was one.
    static constexpr const char* kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::int64_t days = unix_time / 86400;
    std::int64_t seconds = unix_time % 86400;
    // Division cuts towards zero, so a time before 1970 leaves negative seconds: -1 becomes second
    // 86399 of day -1, that is Wed, 31 Dec 1969 23:59:59.
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    CivilFromDays(days, year, month, day);
    // The remainder of a negative count is negative too; adding 7 brings it into 0 to 6. Day -1
    // gives 6, "Wed".
    const auto weekday = static_cast<std::size_t>(((days % 7) + 7) % 7);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02u %s %04lld %02d:%02d:%02d +0000", kDays[weekday], day,
                  kMonths[month - 1], static_cast<long long>(year), static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    return text;
}

std::string HeaderField(std::string_view name, std::string_view value) {
    // Cleaned before the form is chosen, so neither form can carry a line end out of the value.
    const std::string clean = Sanitized(value);
    // Plain text is folded at its blanks; a word too long for any line goes
    // in encoded words, which split anywhere.
    bool words_fit = true;
    for (std::size_t at = 0; at < clean.size();) {
        std::size_t end = clean.find(' ', at);
        if (end == std::string::npos) end = clean.size();
        // Measures each word as if it stood beside the name. "Subject" with its colon and blank
        // takes 9 of the 78 columns, so one word of 70 characters sends the whole value to
        // EncodedField.
        words_fit = words_fit && name.size() + 2 + (end - at) <= kLineLimit;
        at = end + 1;
    }
    if (PlainAscii(clean) && words_fit) return FoldedField(name, clean);
    return EncodedField(name, clean);
}

std::string Base64Lines(std::string_view bytes) {
    const std::string encoded = Base64(bytes);
    std::string out;
    // 76 is MIME's longest line and a multiple of 4, so each full line holds 57 whole bytes. Empty
    // input gives no line.
    for (std::size_t at = 0; at < encoded.size(); at += 76) {
        out.append(encoded, at, 76);
        out += "\r\n";
    }
    return out;
}

std::string QuotedPrintable(std::string_view text) {
    std::string out;
    std::size_t start = 0;
    // Takes text with bare line feeds and ends every line it writes with CR LF, including a last
    // line that had no line feed.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        // Text that ends in a line feed leaves an empty piece behind it, which is no line: "a\n"
        // gives one line, not two.
        if (last && line.empty()) break;
        std::string encoded;
        std::size_t column = 0;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const auto b = static_cast<std::uint8_t>(line[i]);
            const bool at_end = i + 1 == line.size();
            // A blank at the end of a line goes out as =20, since mail systems may strip trailing
            // blanks. Tabs, carriage returns and all bytes above 126 are escaped as well.
            bool literal = (b >= 33 && b <= 126 && b != '=') || (b == ' ' && !at_end);
            std::size_t width = literal ? 1 : 3;
            // A soft break keeps every line within 76 characters with its "=".
            if (column + width > 75) {
                encoded += "=\r\n";
                column = 0;
            }
            // What starts a line of the message, after a soft break too.
            if (column == 0 && literal && (b == '.' || line.substr(i).starts_with("From "))) {
                literal = false;
                width = 3;
            }
            if (literal) {
                encoded += static_cast<char>(b);
            } else {
                encoded += '=';
                encoded += kHex[b >> 4];
                encoded += kHex[b & 0xF];
            }
            column += width;
        }
        out += encoded;
        out += "\r\n";
        if (last) break;
        start = end + 1;
    }
    return out;
}

std::string AnswerText(std::string_view cp437) { return Cp437TextToUtf8(cp437); }

std::string AnswerLines(const std::vector<std::pair<std::string, std::string>>& answers) {
    std::string text;
    // The two halves are encoded differently: field names are UTF-8 already, answers are still in
    // code page 437.
    for (const auto& [field, answer] : answers) text += Sanitized(field) + ": " + AnswerText(answer) + "\n";
    return text;
}

}  // namespace mail

namespace {

// The headers every message of the program starts with, up to its MIME ones.
std::string Headers(const MailEnvelope& envelope, std::string_view subject) {
    // Stops short of the blank line that ends the headers, since both builders still add their
    // MIME fields.
    std::string message;
    message += mail::HeaderField("From", envelope.from);
    message += mail::HeaderField("To", envelope.to);
    message += mail::HeaderField("Date", mail::DateHeader(envelope.unix_time));
    message += mail::HeaderField("Message-ID", "<" + envelope.message_id + ">");
    message += mail::HeaderField("Subject", subject);
    // Asks vacation replies and other automatic responders to stay silent (RFC 3834).
    message += "Auto-Submitted: auto-generated\r\n";
    return message;
}

}  // namespace

std::string BuildApplicationMessage(const MailEnvelope& envelope, const MailedApplication& application) {
    const std::string source = Sanitized(envelope.source);
    const std::string file_name = Sanitized(application.file_name);
    const std::string title = application.kind + " application " + file_name;
    // Declared once for all the places that must agree. It cannot turn up inside a part:
    // quoted-printable writes "=" as =3D, and base64 has no "_".
    const std::string boundary = BoundaryOf(envelope.message_id);

    // Gets the raw name and source, as ApplicationSubject escapes them itself.
    std::string message = Headers(envelope, mail::ApplicationSubject(application.kind, application.file_name,
                                                                     envelope.source));
    message += "MIME-Version: 1.0\r\n";
    // Folded by hand, the blank after CR LF marking the continuation. The quotes are needed
    // because the boundary contains "=".
    message += "Content-Type: multipart/mixed;\r\n boundary=\"" + boundary + "\"\r\n";
    message += "\r\n";
    message += "--" + boundary + "\r\n";
    message += "Content-Type: text/plain; charset=UTF-8\r\n";
    message += "Content-Transfer-Encoding: quoted-printable\r\n";
    message += "\r\n";
    const std::string text = title + "\nfrom " + source + "\n\n" + mail::AnswerLines(application.answers);
    message += mail::QuotedPrintable(text);
    // The line end before a boundary belongs to the boundary, not to the text.
    message += "\r\n--" + boundary + "\r\n";
    // The attachment keeps its original bytes, so it is labelled with their code page. The body
    // above was converted and is labelled UTF-8.
    message += "Content-Type: text/plain; charset=IBM437;\r\n " + Parameter("name", application.file_name) + "\r\n";
    message += "Content-Disposition: attachment;\r\n " + Parameter("filename", application.file_name) + "\r\n";
    message += "Content-Transfer-Encoding: base64\r\n";
    message += "\r\n";
    message += mail::Base64Lines(application.bytes);
    // Base64Lines ends its lines with CR LF already, so the boundary starts a line without another
    // one. The two hyphens at its end close the multipart message.
    message += "--" + boundary + "--\r\n";
    return message;
}

std::string BuildDecisionMessage(const MailEnvelope& envelope, const MailedDecision& decision) {
    // An unknown source would leave the subject ending in a bare "from", so that part is dropped
    // altogether.
    const std::string title = envelope.source.empty()
                                  ? decision.kind + " application " + Sanitized(decision.file_name)
                                  : mail::ApplicationSubject(decision.kind, decision.file_name, envelope.source);
    const std::string verdict = Sanitized(decision.verdict);
    std::string message = Headers(envelope, title + ": " + verdict + " by " + Sanitized(decision.staff));
    message += "MIME-Version: 1.0\r\n";
    message += "Content-Type: text/plain; charset=UTF-8\r\n";
    message += "Content-Transfer-Encoding: quoted-printable\r\n";
    // This blank line ends the headers. The message has a single part, so there is no boundary.
    message += "\r\n";
    std::string text = title;
    text.append("\n").append(verdict).append(" by ").append(Sanitized(decision.staff));
    text.append(" at ").append(Sanitized(decision.time)).append("\n");
    // An empty note adds neither its paragraph nor the blank line before it. Sanitized turns line
    // feeds in a note into \x0A, so a note stays one paragraph.
    if (!decision.note.empty()) text.append("\n").append(Sanitized(decision.note)).append("\n");
    message += mail::QuotedPrintable(text);
    return message;
}

}  // namespace appgen
