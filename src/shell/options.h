// The command line: what to do (run the program, show an application, list
// applications, answer --help or --version) and the session's settings. Every
// option is one row of one table (OptionTable): the parse, --help and the
// manual's OPTIONS follow it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/failure.h"
#include "export/formats.h"
#include "model/decisions.h"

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
    enum class Action { kRun, kHelp, kVersion, kShow, kList, kMailPending, kReview, kCheckForms, kWriteForms };
    Action action = Action::kRun;
    std::string path;                    // the file of --show, the directory of --list, --mail-pending,
                                         // --review, --check-forms and --write-forms
    std::optional<Charset> charset;      // --charset cp437|utf8
    std::optional<std::string> door;     // --door PATH: the board's drop file
    std::optional<ConnectAddress> door_connect;  // --door-connect [HOST:]PORT
    std::optional<bool> telnet;          // --telnet on|off
    std::optional<int> idle_timeout;     // --idle-timeout SECONDS
    std::optional<long> baud;            // --baud BPS: the caller's link in bits a second
    std::optional<std::string> spool;    // --spool DIR
    std::optional<std::string> forms;    // --forms DIR: a form pack's directory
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
    std::optional<std::string> preview;    // --preview KIND of --check-forms, as the pack names kinds
    std::optional<model::Verdict> state;   // --state pending|accepted|declined|held
    bool maildir = false;                  // --maildir: the DIR of --list or --review is a Maildir
};

// The options of a command line, or why it cannot be followed (the words
// for standard error, in `why`).
Result<Options> ParseOptions(int argc, const char* const* argv);

// The actions an option goes with, one bit each.
using ActionSet = unsigned;
constexpr ActionSet ActionBit(Options::Action action) { return 1u << static_cast<unsigned>(action); }

// A number an option takes: its least and its most, both said in --help and
// the manual, and what it counts in the words of a refusal ("seconds").
struct NumberRange {
    std::uint64_t least = 0;
    std::uint64_t most = 0;
    std::string_view unit{};
};

// One option: what it is called, what it takes, what --help says of it and
// which actions use it.
struct OptionRow {
    std::string_view name{};   // "--spool"
    std::string_view alias{};  // another name for it ("-h"), or empty
    // What follows the name, as --help and the manual show it: a placeholder
    // ("DIR"), or the words it takes ("cp437|utf8", which the parse then
    // takes alone); empty for an option that takes no value.
    std::string_view value{};
    // --help's words for it; "{range}" stands for the range of a number.
    std::string_view help{};
    ActionSet actions = 0;  // the actions that use it
    std::optional<NumberRange> range{};
    std::optional<Options::Action> selects{};  // the action it chooses (--show FILE, ...)
    bool needs_text = false;                 // an empty value is no value
    // The heading of the group of --help that starts with this option.
    std::string_view heading{};
    // Takes the value into the options: its text (one of the words it takes,
    // when it takes words), and its number when it takes a range. A
    // refusal's words, or nothing.
    std::optional<std::string> (*take)(Options& options, std::string_view text, std::uint64_t number) = nullptr;
};

// Every option, in the order --help and the manual give them.
std::span<const OptionRow> OptionTable();

// "1 to 600": how the range of a number is said.
std::string RangeWords(const NumberRange& range);

// The text of --help.
std::string HelpText();

// `text` as it may be shown on a terminal: printable ASCII as it is, every
// other byte as \xNN (a backslash as \\), so no argument can send the terminal
// a control sequence.
std::string Printable(std::string_view text);

}  // namespace appgen
