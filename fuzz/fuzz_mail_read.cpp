// Fuzzes the reader of appgen's own mail messages, which meets whatever is
// mailed to the staff's address.
//
// Input: a first byte choosing the way. Even: the rest is a message as it
// may arrive (any bytes); the reader must return or refuse it, within its
// bounds. Odd: the source and the file name, each one length byte and that
// many bytes, the rest the file, built into appgen's message (with CR LF, and
// again with LF line ends as a mail system stores it) and read back: the file
// and its name exactly, the time, and the source exactly when it is printable
// ASCII with no blank at either end.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "delivery/mail_message.h"
#include "delivery/mail_read.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_mail_read: %s\n", what);
    std::abort();
}

std::string_view Piece(std::string_view& input) {
    if (input.empty()) return {};
    const std::size_t length = static_cast<std::uint8_t>(input[0]);
    input.remove_prefix(1);
    const std::string_view piece = input.substr(0, length);
    input.remove_prefix(piece.size());
    return piece;
}

bool PlainSource(std::string_view source) {
    if (source.empty() || source.front() == ' ' || source.back() == ' ') return false;
    for (const char c : source) {
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.empty()) return 0;
    const bool built = (static_cast<std::uint8_t>(input[0]) & 1) != 0;
    input.remove_prefix(1);
    if (!built) {
        const auto read = appgen::ReadApplicationMessage(input);
        if (read && read->bytes.size() > input.size()) Fail("an attachment larger than its message");
        return 0;
    }
    appgen::MailEnvelope envelope;
    envelope.from = "appgen@front1.example.org";
    envelope.to = "staff@example.org";
    envelope.unix_time = 1709640000;
    envelope.message_id = "1709640000.42.1.appgen@front1.example.org";
    envelope.source = std::string(Piece(input));
    appgen::MailedApplication application;
    application.kind = "Coder";
    application.file_name = std::string(Piece(input));
    application.bytes = input;
    if (application.file_name.empty()) return 0;
    std::string message = appgen::BuildApplicationMessage(envelope, application);
    for (int way = 0; way < 2; ++way) {
        if (way == 1) {
            std::string stored;
            for (const char c : message) {
                if (c != '\r') stored += c;
            }
            message = "Return-Path: <appgen@front1.example.org>\nDelivered-To: staff@example.org\n" + stored;
        }
        const auto read = appgen::ReadApplicationMessage(message);
        if (!read) Fail("appgen's own message is not read back");
        if (read->bytes != application.bytes) Fail("the attachment differs from the file");
        if (read->file_name != application.file_name) Fail("the file's name differs");
        if (read->unix_time != envelope.unix_time) Fail("the time differs");
        if (PlainSource(envelope.source) && read->source != envelope.source) Fail("the source differs");
    }
    return 0;
}
