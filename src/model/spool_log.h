// The spool's log: one line per delivered application and per hand-off to
// the mail system, after a header line. Tab-separated, LF-ended, five values:
// time (UTC, "YYYY-MM-DDTHH:MM:SSZ"), file, kind, size, source. Every value but
// the time is escaped so that no byte of it can end a value or a line. This is
// the one place that writes and reads a line of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace appgen::model {

inline constexpr std::string_view kLogName = "applications.log";
inline constexpr std::string_view kLogHeader = "time\tfile\tkind\tsize\tsource\n";

// The kind of a hand-off line (a delivery line's kind is the application's),
// and what its size value says of the hand-off.
inline constexpr std::string_view kMailLine = "mail";
inline constexpr std::string_view kHanded = "handed";
inline constexpr std::string_view kNotHanded = "failed";

// One line's values, as they were before escaping.
struct LogLine {
    std::string time;    // as UtcTimeText gives it
    std::string file;    // the application's name in the spool
    std::string kind;    // the kind's log name, or kMailLine
    std::string size;    // bytes of the file; for a hand-off kHanded or kNotHanded
    std::string source;  // where the applicant came from; for a hand-off, to whom or why not

    bool IsHandOff() const { return kind == kMailLine; }
    bool Handed() const { return IsHandOff() && size == kHanded; }
};

// The line as the log holds it, LF included.
std::string FormatLogLine(const LogLine& line);

// A line of the log (without its LF; a CR before it is dropped) back as its
// values; nothing for the header and for what is not a line of the log (it
// starts with a digit, the time's, and holds at least a time and a file). A
// line cut short keeps the values it has, the rest empty.
std::optional<LogLine> ParseLogLine(std::string_view line);

// An entry of the spool's outgoing mail queue: the delivery's log line, the
// identity of the application file it stands for (so that an entry whose
// delivery never finished, or whose file the staff removed, is told from one
// waiting), then the whole message as sendmail is to read it.
struct QueueEntry {
    LogLine delivery;
    std::string identity;
    std::string_view message;  // a part of the bytes parsed
};
std::string FormatQueueEntry(const LogLine& delivery, std::string_view identity, std::string_view message);
// Nothing when `bytes` are not such an entry (cut short, or something else).
std::optional<QueueEntry> ParseQueueEntry(std::string_view bytes);

// The application a queue entry's name stands for: an entry is named by the
// application's name, a dot and a suffix no other file has ("PID.COUNT.RANDOM");
// nothing for a name without such a suffix.
std::optional<std::string> QueuedFile(std::string_view entry_name);

// A value as the log holds it: backslash, tab, line ends and other control
// codes (C0, DEL, C1) as escapes, bytes that are not UTF-8 as \xHH.
std::string EscapeLogValue(std::string_view value);
// A value back as it was written (the escapes of EscapeLogValue undone).
std::string UnescapeLogValue(std::string_view value);

}  // namespace appgen::model
