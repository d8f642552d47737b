// The application's mail message read back, as mail_message.h writes it and a
// mail system delivers it (more headers above, LF line ends or CR LF): what a
// Maildir that the fronts fill holds. Pure: bytes in, the application out.
//
// It reads appgen's own messages and nothing more: the top headers (unfolded),
// the multipart body split at its boundary, the attachment's file name
// (quoted, or RFC 2231 UTF-8) and its base64, the Date as DateHeader writes
// it (any numeric zone), and the source from the Subject, whose UTF-8 encoded
// words (base64) are read. Any other message is no application.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace appgen {

struct MailedApplicationFile {
    std::string file_name;      // the attachment's name, UTF-8
    std::string bytes;          // the attachment: the application file as delivered
    std::int64_t unix_time = 0;  // the message's Date
    std::string source;         // where the applicant came from, as the Subject gives it
};

// The application a message of appgen carries; nothing for any other message
// (one that appgen did not write, or that lost its attachment on the way).
std::optional<MailedApplicationFile> ReadApplicationMessage(std::string_view message);

}  // namespace appgen
