// appgen --review: the staff decide on the applications of a spool. Each
// decision (accepted, declined, held, with a one-line note) is appended to the
// spool's decisions file under the login name of the one who gave it; the last
// decision on a file is where it stands.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure.h"
#include "delivery/mail.h"
#include "model/decisions.h"
#include "model/kinds.h"

namespace appgen::staff {

// One application as the review shows it.
struct ReviewItem {
    std::string file;                  // its name in the spool
    const model::Kind* kind = nullptr;
    std::string handle, age;           // the first two answers, code page 437
    std::string time;                  // when the log says it came, or empty
    std::string source;                // where the log says it came from, or empty
    std::int64_t modified = 0;         // the file's time, seconds since the epoch
    std::string bytes;                 // the file as read, to tell a change
    std::vector<model::Decision> history;  // oldest first; the last one holds

    model::Verdict State() const { return history.empty() ? model::Verdict::kPending : history.back().verdict; }
};

// The applications of `directory`, newest first, each with its decisions;
// with `maildir`, of the Maildir `directory`, `skipped` getting a line for
// each message that is no application.
Result<std::vector<ReviewItem>> LoadReview(const std::string& directory, bool maildir = false,
                                           const std::function<void(const std::string&)>& skipped = {});

// Who decides, and when: the review is handed them, so that a test can.
struct ReviewDesk {
    std::string directory;
    std::string staff;                      // the login name, as the system gives it
    std::function<std::string()> now_text;  // the time as the log writes it
    std::optional<MailSettings> mail;       // --mail: each decision mailed to the group
    bool maildir = false;                   // --maildir: the directory is a Maildir (staff/maildir.h)
    // Gets one line for each message of a Maildir that is no application.
    std::function<void(const std::string&)> skipped;
};

// Appends the decision on `item` as it was shown: refused when the file is no
// longer there or has changed since it was read.
std::optional<Failure> Decide(const ReviewDesk& desk, ReviewItem& item, model::Verdict verdict,
                              std::string_view note);

// With the desk's mail, the decision that holds on `item` (the one just made)
// handed to the mail system for the group: one short message, the
// application's subject with the decision, the note in its text. What the
// staff are told of it, "mailed to ADDRESS" or "not mailed: WHY"; nothing
// without mail. The decision stands either way.
std::optional<std::string> MailDecision(const ReviewDesk& desk, const ReviewItem& item);

// The longest note kept, in bytes of UTF-8.
inline constexpr std::size_t kLongestNote = 200;

// The review as a conversation of lines (--review DIR --plain): a numbered list,
// then "show N", "accept N note...", "decline N note...", "hold N note...",
// "list" and "quit", each answered on `out`, no line wider than 79 columns.
// Ends at "quit" or the end of `in` with exit code 0; 2 when the directory
// cannot be read at the start.
int RunPlainReview(const ReviewDesk& desk, std::FILE* in, std::FILE* out);

}  // namespace appgen::staff
