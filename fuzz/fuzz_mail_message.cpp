// Fuzzes the application's mail message with what an applicant reaches: the
// source, the file's name, the answers and the file's bytes.
//
// Input: the source, the file name and three answers, each one length byte
// and that many bytes; the rest is the file. Checked:
//  - every line ends in CR LF, none holds a lone CR or LF, none is longer than
//    998 characters, none is a lone "." or starts with "From ", and every
//    byte is 7-bit;
//  - the header block holds its own fields in their order and no other;
//  - the MIME boundary opens the two parts and closes the message, and no
//    other line starts with it;
//  - the text part is quoted-printable within 76 characters a line and,
//    decoded, ends with each answer by its field name, shown as its glyphs;
//  - the attachment decodes to the file's bytes exactly.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/host_text.h"
#include "delivery/mail_message.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_mail_message: %s\n", what);
    std::abort();
}

// The next piece: one length byte and that many bytes (fewer at the end).
std::string_view Piece(std::string_view& input) {
    if (input.empty()) return {};
    const std::size_t length = static_cast<std::uint8_t>(input[0]);
    input.remove_prefix(1);
    const std::string_view piece = input.substr(0, length);
    input.remove_prefix(piece.size());
    return piece;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The text of quoted-printable lines (CR LF already taken off each).
std::string DecodedQuotedPrintable(const std::vector<std::string_view>& lines) {
    std::string text;
    for (const std::string_view line : lines) {
        if (line.size() > 76) Fail("a quoted-printable line longer than 76 characters");
        bool soft = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const char c = line[i];
            if (c != '=') {
                if (c != ' ' && (c < 33 || c > 126)) Fail("a byte quoted-printable leaves literal that it may not");
                text += c;
                continue;
            }
            if (i + 1 == line.size()) {
                soft = true;
                break;
            }
            if (i + 2 >= line.size()) Fail("a cut escape");
            const int high = HexDigit(line[i + 1]);
            const int low = HexDigit(line[i + 2]);
            if (high < 0 || low < 0) Fail("an \"=\" that starts no escape");
            text += static_cast<char>(high * 16 + low);
            i += 2;
        }
        if (!soft) {
            if (!line.empty() && line.back() == ' ') Fail("a blank left at a line's end");
            text += '\n';
        }
    }
    return text;
}

std::string DecodedBase64(const std::vector<std::string_view>& lines) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    std::uint32_t group = 0;
    int bits = 0;
    for (const std::string_view line : lines) {
        if (line.size() > 76) Fail("a base64 line longer than 76 characters");
        for (const char c : line) {
            if (c == '=') continue;
            const std::size_t value = kAlphabet.find(c);
            if (value == std::string_view::npos) Fail("a byte that is no base64");
            group = (group << 6) | static_cast<std::uint32_t>(value);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                bytes += static_cast<char>((group >> bits) & 0xFF);
            }
        }
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    appgen::MailEnvelope envelope;
    envelope.from = "appgen@front1.example.org";
    envelope.to = "staff@example.org";
    envelope.unix_time = 1709640000;
    envelope.message_id = "1709640000.42.1.appgen@front1.example.org";
    envelope.source = std::string(Piece(input));
    appgen::MailedApplication application;
    application.kind = "Coder";
    application.file_name = std::string(Piece(input));
    for (const char* field : {"Handle", "Group", "Age"}) application.answers.emplace_back(field, std::string(Piece(input)));
    application.bytes = input;

    const std::string message = appgen::BuildApplicationMessage(envelope, application);
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < message.size();) {
        const std::size_t end = message.find("\r\n", at);
        if (end == std::string::npos) Fail("the message does not end in CR LF");
        const std::string_view line(message.data() + at, end - at);
        if (line.find_first_of("\r\n") != std::string_view::npos) Fail("a lone CR or LF");
        if (line.size() > 998) Fail("a line longer than 998 characters");
        if (line == ".") Fail("a line that ends the message for an SMTP server");
        if (line.starts_with("From ")) Fail("a line that a mailbox file takes for a message's start");
        for (const char c : line) {
            if (static_cast<unsigned char>(c) >= 0x80) Fail("a byte of 8 bits");
        }
        lines.push_back(line);
        at = end + 2;
    }

    // The header block.
    static constexpr std::string_view kHeaders[] = {"From", "To", "Date", "Message-ID", "Subject",
                                                    "Auto-Submitted", "MIME-Version", "Content-Type"};
    std::size_t n = 0, field = 0;
    std::string boundary;
    for (; n < lines.size() && !lines[n].empty(); ++n) {
        const std::string_view line = lines[n];
        if (line.front() == ' ' || line.front() == '\t') {
            if (const std::size_t at = line.find("boundary=\""); at != std::string_view::npos) {
                boundary = "--" + std::string(line.substr(at + 10, line.size() - at - 11));
            }
            continue;
        }
        if (field == std::size(kHeaders) || line.substr(0, line.find(':')) != kHeaders[field]) {
            Fail("a header field out of its place, or one of the applicant's");
        }
        ++field;
    }
    if (field != std::size(kHeaders) || n == lines.size() || boundary.size() < 4) Fail("the header block is not whole");

    // The parts between the boundary's lines.
    std::vector<std::size_t> opens;
    std::size_t closes = 0;
    for (std::size_t i = n; i < lines.size(); ++i) {
        if (!lines[i].starts_with(boundary)) continue;
        if (lines[i] == boundary) {
            opens.push_back(i);
        } else if (lines[i] == boundary + "--" && i + 1 == lines.size()) {
            ++closes;
        } else {
            Fail("a line that starts with the boundary");
        }
    }
    if (opens.size() != 2 || closes != 1) Fail("not two parts and the end");
    const auto body_of = [&](std::size_t open, std::size_t next) {
        std::size_t i = open + 1;
        while (i < next && !lines[i].empty()) ++i;
        if (i == next) Fail("a part without its blank line");
        return std::vector<std::string_view>(lines.begin() + static_cast<std::ptrdiff_t>(i + 1),
                                             lines.begin() + static_cast<std::ptrdiff_t>(next));
    };
    std::vector<std::string_view> text_lines = body_of(opens[0], opens[1]);
    // The line end before a boundary belongs to the boundary.
    if (text_lines.empty() || !text_lines.back().empty()) Fail("the text part does not end before its boundary");
    text_lines.pop_back();
    const std::string text = DecodedQuotedPrintable(text_lines);
    std::string answers;
    for (const auto& [name, answer] : application.answers) answers += name + ": " + appgen::Cp437TextToUtf8(answer) + "\n";
    if (!text.starts_with("Coder application ")) Fail("the text does not start with its title");
    if (text.size() < answers.size() || text.compare(text.size() - answers.size(), answers.size(), answers) != 0) {
        Fail("the text part does not read back the answers");
    }
    if (DecodedBase64(body_of(opens[1], lines.size() - 1)) != application.bytes) {
        Fail("the attachment is not the file");
    }
    return 0;
}
