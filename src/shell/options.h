// The command line: what to do (run the program, show an application, list
// applications, answer --help or --version) and the session's settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "export/formats.h"

namespace appgen {

enum class Charset { kUtf8, kCp437 };

// How the application is asked: the full-screen form, or the line mode (one
// plain question a line, for screen readers, dumb terminals and ASCII callers).
enum class Presentation { kFullScreen, kPlain };

// Where a board waits for its door to connect back: a numeric address (IPv4,
// or IPv6 in brackets) and a port.
struct ConnectAddress {
    std::string host = "127.0.0.1";
    int port = 0;
};

struct Options {
    enum class Action { kRun, kHelp, kVersion, kShow, kList, kMailPending };
    Action action = Action::kRun;
    std::string path;                    // the file of --show, the directory of --list and --mail-pending
    std::optional<Charset> charset;      // --charset cp437|utf8
    std::optional<std::string> door;     // --door PATH: the board's drop file
    std::optional<ConnectAddress> door_connect;  // --door-connect [HOST:]PORT
    std::optional<bool> telnet;          // --telnet on|off
    std::optional<int> idle_timeout;     // --idle-timeout SECONDS
    std::optional<long> baud;            // --baud BPS: the caller's link in bits a second
    std::optional<std::string> spool;    // --spool DIR
    std::optional<std::string> mail;     // --mail ADDRESS
    std::optional<std::string> mail_from;  // --mail-from ADDRESS
    std::optional<std::string> sendmail;   // --sendmail PATH
    std::optional<int> mail_timeout;       // --mail-timeout SECONDS
    // The spool's bounds; unset: the defaults.
    std::optional<std::uint64_t> spool_min_free_mib;  // --spool-min-free MIB
    std::optional<std::uint64_t> spool_min_inodes;    // --spool-min-inodes COUNT
    std::optional<int> spool_per_hour;                // --spool-per-hour COUNT
    std::optional<Presentation> presentation;  // --plain or --full-screen; unset: by the terminal
    exporting::Format format = exporting::Format::kText;  // --format text|json|csv
    std::optional<std::string> kind;       // --kind KIND, as the log names kinds
};

// A command line that cannot be followed, in words for standard error.
struct OptionError {
    std::string message;
};

std::variant<Options, OptionError> ParseOptions(int argc, const char* const* argv);

// `text` as it may be shown on a terminal: printable ASCII as it is, every
// other byte as \xNN (a backslash as \\), so no argument can send the terminal
// a control sequence.
std::string Printable(std::string_view text);

}  // namespace appgen
