// The mail message that takes an application to the group's staff: RFC 5322
// headers, a MIME text part that lists every answer by its field name, and
// the application file attached with its own bytes. Pure: bytes in, text out.
//
// Everything that comes from the applicant (the file name, the source, the
// answers) reaches the message only encoded: in headers as RFC 2047 encoded
// words or RFC 2231 parameters, in the body as quoted-printable or base64, so
// no value can add a header, a MIME part, or a line that ends the message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace appgen {

// An application as the message shows it. The application model supplies
// the kind's display name and the answers by field name.
struct MailedApplication {
    std::string kind;                                         // "Coder", "BBS site"
    std::string file_name;                                    // as the spool names it, UTF-8
    std::string_view bytes;                                   // the file, code page 437
    std::vector<std::pair<std::string, std::string>> answers;  // field name (UTF-8), answer (code page 437)
};

// What the message says about itself and its way.
struct MailEnvelope {
    std::string from;        // an address that AddressProblem accepts
    std::string to;          // likewise
    std::int64_t unix_time = 0;  // the Date header, in UTC
    std::string message_id;  // the part between < and >: printable ASCII, no space, "<" or ">"
    std::string source;      // where the applicant came from ("ssh 203.0.113.7"), untrusted
};

// Why `address` cannot stand as a sender or recipient (it must be a plain
// local@domain: printable ASCII without spaces, quotes, commas, brackets or
// parentheses, exactly one "@", neither part empty, at most 254 bytes), or
// nothing when it can.
std::optional<std::string> AddressProblem(std::string_view address);

// The whole message, CR LF line ends, no line longer than 78 characters.
std::string BuildApplicationMessage(const MailEnvelope& envelope, const MailedApplication& application);

// A decision of the staff on an application, as the group's mail tells it.
struct MailedDecision {
    std::string kind;       // the kind's display name, as the application's message gives it
    std::string file_name;  // as the spool names it
    std::string verdict;    // "accepted", "declined", "held"
    std::string staff;      // the login name of the one who decided
    std::string time;       // when, as the decisions file gives it
    std::string note;       // one line, UTF-8, untrusted
};

// One short message: the application's subject (with the envelope's source;
// without one when it is empty) and the decision, then a text part with who
// decided when and the note. CR LF line ends, no line longer than 78
// characters; the note reaches it only encoded.
std::string BuildDecisionMessage(const MailEnvelope& envelope, const MailedDecision& decision);

// The pieces, for the tests and for each other.
namespace mail {

// The application's subject: "Coder application ZED.COD from ssh 203.0.113.7",
// the file's name and the source with their control codes as \xHH.
std::string ApplicationSubject(std::string_view kind, std::string_view file_name, std::string_view source);

// RFC 5322 date-time of a Unix time in UTC ("Tue, 05 Mar 2024 12:00:00 +0000").
std::string DateHeader(std::int64_t unix_time);

// A header field "Name: value" with CR LF. A value of printable ASCII without
// "=?" is folded at blanks; any other value is sent as UTF-8 encoded words
// (base64), each whole characters. Bytes that are not UTF-8 and control codes
// are first shown as \xHH, so nothing of the value is ever a line end.
std::string HeaderField(std::string_view name, std::string_view value);

// Base64 in lines of 76 characters, each ended by CR LF.
std::string Base64Lines(std::string_view bytes);

// Quoted-printable of UTF-8 text whose lines end in LF: CR LF line ends, soft
// breaks before 76 characters; a "." or "From " that would start a line of
// the message (after a soft break too) is encoded too.
std::string QuotedPrintable(std::string_view text);

// Code page 437 text in UTF-8, every code (controls too) as its glyph.
std::string AnswerText(std::string_view cp437);

// The answers as the text part lists them, and --show --plain too: a line
// "Field: answer" each, LF-ended, the field's name (UTF-8) with its control
// codes as \xHH and the answer (code page 437) as AnswerText gives it.
std::string AnswerLines(const std::vector<std::pair<std::string, std::string>>& answers);

}  // namespace mail
}  // namespace appgen
