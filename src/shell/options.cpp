// Command-line parsing: options as "--name value" or "--name=value", each
// read by its row of the table.
#include "shell/options.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <utility>
#include <vector>

#include "delivery/mail_message.h"
#include "door/dropfile.h"
#include "model/kinds.h"

namespace appgen {
namespace {

using Action = Options::Action;
using Taken = std::optional<std::string>;

// Sets of a single action, so that a row can join the actions it serves with |, and ParseOptions
// can test the chosen action against them with &.
constexpr ActionSet kRun = ActionBit(Action::kRun);
constexpr ActionSet kShow = ActionBit(Action::kShow);
constexpr ActionSet kList = ActionBit(Action::kList);
constexpr ActionSet kMailPending = ActionBit(Action::kMailPending);
constexpr ActionSet kReview = ActionBit(Action::kReview);
constexpr ActionSet kCheckForms = ActionBit(Action::kCheckForms);
constexpr ActionSet kWriteForms = ActionBit(Action::kWriteForms);
constexpr ActionSet kHelp = ActionBit(Action::kHelp);
constexpr ActionSet kVersion = ActionBit(Action::kVersion);

// A value as shown in a message: quoted, escaped.
std::string Quoted(std::string_view text) {
    // Printable escapes control bytes and bytes beyond ASCII, so an argument cannot move the
    // cursor or change colours when the message is printed. A quote inside the text stays as it
    // is.
    std::string out(1, '\'');
    out.append(Printable(text));
    out.push_back('\'');
    return out;
}

// PORT, HOST:PORT or [IPV6]:PORT; the host as given (checked when it is used).
std::optional<ConnectAddress> ParseConnectAddress(std::string_view text) {
    // Without a colon the whole text is the port, and address.host keeps the default it is
    // constructed with.
    ConnectAddress address;
    std::string_view port = text;
    // The last colon parts host and port, so "[::1]:23" gives the host "[::1]" and the port "23".
    if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        std::string_view host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
            host = host.substr(1, host.size() - 2);
        } else if (host.find(':') != std::string_view::npos) {
            // Without brackets the last colon could belong to the address itself: "::1:23" leaves
            // "::1" as host and is refused rather than guessed at.
            return std::nullopt;  // an IPv6 address needs its brackets
        }
        // Both ":23" and "[]:23" end up here. A default host is had by leaving out the colon as
        // well.
        if (host.empty()) return std::nullopt;
        address.host = std::string(host);
    }
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), address.port);
    // from_chars stops at the first character that is no digit, so the end is compared too: "23x"
    // parses as 23 but ends early. An empty port or one too large for the type sets ec, and 0 and
    // 65536 fail the range.
    if (ec != std::errc{} || end != port.data() + port.size() || address.port < 1 || address.port > 65535) {
        return std::nullopt;
    }
    return address;
}

// A whole decimal number within `range`.
std::optional<std::uint64_t> BoundedNumber(std::string_view text, const NumberRange& range) {
    std::uint64_t number = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The number is unsigned and from_chars skips neither spaces nor a plus sign, so "-1", "+5"
    // and " 5" all fail, as does an empty text. A value beyond 64 bits sets ec and does not wrap
    // round into the range.
    if (ec != std::errc{} || end != text.data() + text.size() || number < range.least || number > range.most) {
        return std::nullopt;
    }
    return number;
}

// Like each reader that returns Taken, this gives back nothing when the value was accepted and the
// words of the refusal otherwise. `into` is written only once the address has passed.
Taken Address(std::string_view name, std::string_view text, std::optional<std::string>& into) {
    if (const auto problem = AddressProblem(text)) return std::string(name) + " " + Quoted(text) + ": " + *problem;
    into = std::string(text);
    return std::nullopt;
}

// --kind with a name that is none of the built-in kinds.
std::string KindRefusal(std::string_view text) {
    // The list is built from the table of kinds, so the message follows when a kind is added or
    // renamed there.
    std::string names;
    for (const model::Kind& kind : model::Kinds()) names += (names.empty() ? "" : ", ") + std::string(kind.name);
    return "--kind takes " + names + ", not " + Quoted(text);
}

// Giving the same one twice is accepted; only the opposite choice is refused, in whichever order
// the two come.
Taken SetPresentation(Options& options, Presentation presentation) {
    if (options.presentation && *options.presentation != presentation) {
        return "--plain and --full-screen cannot go together";
    }
    options.presentation = presentation;
    return std::nullopt;
}

// ParseOptions also compares a row's actions with exactly this set to find the options that mean
// nothing without --mail. A row that has these three actions for another reason would be refused
// there when --mail is absent.
constexpr ActionSet kMailUsers = kRun | kMailPending | kReview;

// Each row is the whole of an option: ParseOptions reads it to check and store the value, HelpText
// to describe it. The checks run in the order needs_text, selects, range or words, then take, so a
// take function may rely on the ones before it. The order of the rows is the order of --help and
// of the names in ActionNames; a heading starts a new group there, so moving a row that has one
// moves the group's start.
const OptionRow kTable[] = {
    {.name = "--plain",
     .help = "ask one plain question a line: no picture, no colour, nothing redrawn (for screen readers, braille "
             "displays, dumb terminals, scripts); the answer is typed as a line and ended with Enter; with --review, "
             "the review as numbered lines and commands; with --show, the application as \"Field: answer\" lines",
     .actions = kRun | kReview | kShow,
     .heading = "Options:",
     .take = [](Options& o, std::string_view, std::uint64_t) { return SetPresentation(o, Presentation::kPlain); }},
    {.name = "--full-screen",
     .help = "draw the form even where the line mode would be chosen (TERM dumb, unset or unknown, a terminal that "
             "cannot place the cursor, a drop file that says ASCII); with --show, draw the form there too",
     .actions = kRun | kShow,
     .take = [](Options& o, std::string_view, std::uint64_t) { return SetPresentation(o, Presentation::kFullScreen); }},
    {.name = "--forms",
     .value = "DIR",
     .help = "run the group's own forms, the form pack in DIR (see --check-forms), instead of the built-in ones; "
             "a pack with a fault never starts: every fault on standard error, exit 2; the screen form, the line "
             "mode, a door and the mail take it; --show (the form, its lines, every format) and --list (the "
             "table, every format, --kind among the pack's kinds) read the files of the pack's kinds",
     .actions = kRun | kShow | kList,
     .needs_text = true,
     .take = [](Options& o, std::string_view text, std::uint64_t) -> Taken {
         o.forms = std::string(text);
         return std::nullopt;
     }},
    {.name = "--spool",
     .value = "DIR",
     .help = "deliver to DIR instead: never replacing a file, written under DIR/tmp first, one line per application "
             "in DIR/applications.log",
     .actions = kRun,
     .needs_text = true,
     .take = [](Options& o, std::string_view text, std::uint64_t) -> Taken {
         o.spool = std::string(text);
         return std::nullopt;
     }},
    {.name = "--spool-min-free",
     .value = "MIB",
     .help = "with --spool: refuse applications while the spool's file system has less free space (from {range}; "
             "100 unless given; 0: no floor)",
     .actions = kRun,
     .range = NumberRange{0, std::uint64_t{1} << 30, "a number"},
     .take = [](Options& o, std::string_view, std::uint64_t n) -> Taken {
         // The range ends at 2^30 MiB, which is 2^50 bytes, so the bound still fits 64 bits when
         // counted in bytes.
         o.spool_min_free_mib = n;
         return std::nullopt;
     }},
    {.name = "--spool-min-inodes",
     .value = "COUNT",
     .help = "... or fewer free inodes (from {range}; 1000 unless given; 0: no floor)",
     .actions = kRun,
     .range = NumberRange{0, std::uint64_t{1} << 40, "a number"},
     .take = [](Options& o, std::string_view, std::uint64_t n) -> Taken {
         o.spool_min_inodes = n;
         return std::nullopt;
     }},
    {.name = "--spool-per-hour",
     .value = "COUNT",
     .help = "applications one source may deliver in an hour, counted in the log (from {range}; 30 unless given; "
             "0: no bound)",
     .actions = kRun,
     .range = NumberRange{0, 1'000'000, "a number"},
     .take = [](Options& o, std::string_view, std::uint64_t n) -> Taken {
         // The row's range stops at 1,000,000, so the narrowing to int loses nothing. Raising the
         // limit beyond what an int holds would break this.
         o.spool_per_hour = static_cast<int>(n);
         return std::nullopt;
     }},
    {.name = "--mail",
     .value = "ADDRESS",
     .help = "with --spool: hand each application, once in the spool, to the host's mail system for ADDRESS (the "
             "answers by name, the file attached); logged, handed or why not; with --review: each decision, as "
             "one short message (the application's subject with the decision, the note in its text)",
     .actions = kMailUsers,
     .take = [](Options& o, std::string_view text, std::uint64_t) { return Address("--mail", text, o.mail); }},
    {.name = "--mail-from",
     .value = "ADDRESS",
     .help = "the sender, where bounces go too (appgen@ the host's full name)",
     .actions = kMailUsers,
     .take = [](Options& o, std::string_view text, std::uint64_t) {
         return Address("--mail-from", text, o.mail_from);
     }},
    {.name = "--sendmail",
     .value = "PATH",
     .help = "the mail system's sendmail (/usr/sbin/sendmail), run as PATH -t -oi -f SENDER",
     .actions = kMailUsers,
     .take = [](Options& o, std::string_view text, std::uint64_t) -> Taken {
         // A relative path is refused, so what runs does not depend on the current directory. An
         // empty value does not start with "/" either and is refused with it.
         if (!text.starts_with("/")) return "--sendmail takes an absolute path, not " + Quoted(text);
         o.sendmail = std::string(text);
         return std::nullopt;
     }},
    {.name = "--mail-timeout",
     .value = "SECONDS",
     .help = "the longest sendmail may take, in seconds (from {range}; 10 unless given)",
     .actions = kMailUsers,
     .range = NumberRange{1, 600, "seconds"},
     .take = [](Options& o, std::string_view, std::uint64_t n) -> Taken {
         o.mail_timeout = static_cast<int>(n);
         return std::nullopt;
     }},
    {.name = "--idle-timeout",
     .value = "SECONDS",
     .help = "end the session after SECONDS with no key (from {range}; a notice shows a minute before); 600 in a door",
     .actions = kRun,
     .range = NumberRange{1, 24 * 60 * 60, "seconds"},
     .take = [](Options& o, std::string_view, std::uint64_t n) -> Taken {
         // At most 24 * 60 * 60 = 86400 arrives here, which fits an int.
         o.idle_timeout = static_cast<int>(n);
         return std::nullopt;
     }},
    {.name = "--baud",
     .value = "BPS",
     .help = "the caller's link runs at BPS bits a second, from {range} (a modem, a serial line; the drop file of a "
             "serial caller says so itself): the screen goes out no faster than the link takes it, whether or not "
             "the terminal tells how far it has got",
     .actions = kRun,
     .range = NumberRange{door::kMinBaud, door::kMaxBaud, "bits a second"},
     .take = [](Options& o, std::string_view, std::uint64_t n) -> Taken {
         o.baud = static_cast<long>(n);
         return std::nullopt;
     }},
    {.name = "--charset",
     .value = "cp437|utf8",
     .help = "the terminal's character set; cp437 for the TERMs of BBS clients (ansi, ansi-bbs, pcansi, syncterm, "
             "...) and in a door, utf8 otherwise",
     .actions = kRun | kShow | kReview | kCheckForms,
     .take = [](Options& o, std::string_view word, std::uint64_t) -> Taken {
         // The word has already been matched against "cp437|utf8" from the row's value, so
         // whatever is not cp437 is utf8. A third word added to the row would silently become utf8
         // until it is handled here.
         o.charset = word == "cp437" ? Charset::kCp437 : Charset::kUtf8;
         return std::nullopt;
     }},
    {.name = "--door",
     .value = "DROPFILE",
     .help = "run as a BBS door: DOOR32.SYS or DOOR.SYS (any case, or the directory holding it) gives the caller's "
             "socket, name and time left",
     .actions = kRun,
     .needs_text = true,
     .take = [](Options& o, std::string_view text, std::uint64_t) -> Taken {
         o.door = std::string(text);
         return std::nullopt;
     }},
    {.name = "--door-connect",
     .value = "[HOST:]PORT",
     .help = "connect to the board's port (on 127.0.0.1 unless a numeric HOST is given, IPv6 in brackets) and talk "
             "to the caller there, the drop file giving the rest; plain bytes, no telnet unless --telnet on",
     .actions = kRun,
     .take = [](Options& o, std::string_view text, std::uint64_t) -> Taken {
         // A failed parse leaves door_connect empty, but the refusal that follows makes
         // ParseOptions drop the whole Options, so it is not mistaken for an option that was not
         // given.
         o.door_connect = ParseConnectAddress(text);
         if (!o.door_connect) return "--door-connect takes PORT or HOST:PORT, not " + Quoted(text);
         return std::nullopt;
     }},
    {.name = "--telnet",
     .value = "on|off",
     .help = "speak telnet with the caller: on by default on a door's socket, off on standard input and output (on "
             "there for a board that pipes the telnet stream)",
     .actions = kRun,
     .take = [](Options& o, std::string_view word, std::uint64_t) -> Taken {
         // Only "on" and "off" get through the check of the words, so "off" is stored as an
         // explicit false, distinct from the option not being given at all.
         o.telnet = word == "on";
         return std::nullopt;
     }},
    {.name = "--check-forms",
     .value = "DIR",
     .help = "check the form pack in DIR (its forms.toml and the .ANS and .BIN pictures it names): every fault "
             "one line with its place, the manifest's line or the picture's row and column; exit 0 only for a "
             "sound pack",
     .actions = kCheckForms,
     .selects = Action::kCheckForms,
     .needs_text = true,
     .heading = "For a group's own forms:"},
    {.name = "--preview",
     .value = "KIND",
     .help = "with --check-forms: draw the form of that kind (its name in the manifest) with every field marked, "
             "its number from its first cell and dots to its last, on standard output",
     .actions = kCheckForms,
     .needs_text = true,
     .take = [](Options& o, std::string_view text, std::uint64_t) -> Taken {
         o.preview = std::string(text);
         return std::nullopt;
     }},
    {.name = "--write-forms",
     .value = "DIR",
     .help = "write the built-in forms into DIR as a form pack, a group's starting point: forms.toml and the six "
             "pictures as .ANS files with SAUCE records (DIR is made if need be; no file is written over)",
     .actions = kWriteForms,
     .selects = Action::kWriteForms,
     .needs_text = true},
    {.name = "--show",
     .value = "FILE",
     .help = "show an application in its form as it was typed: on a terminal until a key, otherwise once as "
             "coloured text (appgen --show ZED.ART | less -R); on a terminal that cannot place the cursor, as "
             "lines; NO_COLOR set: no colours",
     .actions = kShow,
     .selects = Action::kShow,
     .needs_text = true,
     .heading = "For the group's staff:"},
    {.name = "--list",
     .value = "DIR",
     .help = "the applications in DIR, newest first",
     .actions = kList,
     .selects = Action::kList,
     .needs_text = true},
    {.name = "--format",
     .value = "text|json|csv|xlsx",
     .help = "with --list or --show: text, the table or the form (the default); json, JSON Lines: one object per "
             "application (file, kind, time, size, source, mailed, answers by field name, state, decided_by, "
             "decided_at, note), UTF-8, files that are no application named on standard error and left out; csv, CSV (RFC 4180, UTF-8): one section per "
             "kind, each a header row of field names and one row per application, the sections apart by one "
             "empty line, a cell starting with = + - @, tab or CR starting with ' so that no spreadsheet takes it "
             "for a formula; xlsx, a spreadsheet workbook on standard output (never a terminal: appgen --list DIR "
             "--format xlsx > applications.xlsx), one sheet per kind, every answer a text cell",
     .actions = kShow | kList,
     .take = [](Options& o, std::string_view word, std::uint64_t) -> Taken {
         // The last branch stands for "text" alone, since the words check has refused the rest. A
         // new format needs its word in the row's value and its own branch here; with the word
         // alone it would come out as text.
         o.format = word == "json"   ? exporting::Format::kJson
                    : word == "csv"  ? exporting::Format::kCsv
                    : word == "xlsx" ? exporting::Format::kXlsx
                                     : exporting::Format::kText;
         return std::nullopt;
     }},
    {.name = "--kind",
     .value = "KIND",
     .help = "with --list: that kind alone (artist, coder, carrier, bbs-site; with --forms, a kind of the pack); "
             "CSV: one section",
     .actions = kList,
     .take = [](Options& o, std::string_view text, std::uint64_t) -> Taken {
         // This check knows the built-in kinds only. When --forms is on the command line,
         // ParseOptions stores the name itself and does not call this function.
         if (!model::KindNamed(text)) return KindRefusal(text);
         o.kind = std::string(text);
         return std::nullopt;
     }},
    {.name = "--state",
     .value = "pending|accepted|declined|held",
     .help = "with --list: the applications whose last decision of the staff is that alone (pending: none yet), "
             "in the table and in every format",
     .actions = kList,
     .take = [](Options& o, std::string_view word, std::uint64_t) -> Taken {
         o.state = model::VerdictNamed(word);
         return std::nullopt;
     }},
    {.name = "--maildir",
     .help = "with --list or --review: DIR is a Maildir that the fronts' mail fills (new/ and cur/), each "
             "application the attachment of one of appgen's messages, its time and source from the message's "
             "headers, the decisions in DIR/decisions; a message that is no application is named on standard "
             "error; with --show: FILE is DIR/NAME, the application NAME of the Maildir DIR",
     .actions = kList | kReview | kShow,
     .take = [](Options& o, std::string_view, std::uint64_t) -> Taken {
         o.maildir = true;
         return std::nullopt;
     }},
    {.name = "--review",
     .value = "DIR",
     .help = "decide on the applications in DIR: accept, decline or hold each with a note, kept in "
             "DIR/decisions/decisions.log under your login name; the last decision on a file holds",
     .actions = kReview,
     .selects = Action::kReview,
     .needs_text = true},
    {.name = "--mail-pending",
     .value = "DIR",
     .help = "with --mail: hand to the mail system every application of the spool DIR that its log shows not "
             "handed off yet (exit 1 when one fails: it stays pending)",
     .actions = kMailPending,
     .selects = Action::kMailPending,
     .needs_text = true},
    {.name = "--help", .alias = "-h", .help = "this text", .actions = kHelp, .selects = Action::kHelp},
    {.name = "--version", .help = "the version", .actions = kVersion, .selects = Action::kVersion},
};

// The words an option takes ("cp437|utf8"), when it takes words and not a
// value of its own ("DIR").
std::vector<std::string_view> WordsOf(const OptionRow& row) {
    // The words are views into the row's own value, which lives as long as the table. A value
    // without a bar, such as "DIR", gives an empty list, and ParseOptions then makes no check of
    // words.
    std::vector<std::string_view> words;
    if (row.value.find('|') == std::string_view::npos) return words;
    std::string_view rest = row.value;
    for (;;) {
        const auto bar = rest.find('|');
        // On the last word `bar` is npos, and substr takes all that is left. "cp437|utf8" gives
        // "cp437" on the first pass and "utf8" on the second, which returns.
        words.push_back(rest.substr(0, bar));
        if (bar == std::string_view::npos) return words;
        rest.remove_prefix(bar + 1);
    }
}

// "a, b or c".
std::string OneOf(const std::vector<std::string_view>& words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // The separator goes before a word: of three words the second gets ", " and the third " or
        // ", while of two the second gets " or " at once. One word stands alone, and an empty list
        // gives an empty string.
        if (i > 0) out += i + 1 == words.size() ? " or " : ", ";
        out += words[i];
    }
    return out;
}

// The name must match whole; shortened options are not completed. The result points into kTable,
// so two spellings of one option, "-h" and "--help", give the same pointer and can be compared by
// it.
const OptionRow* Find(std::string_view name) {
    for (const OptionRow& row : kTable) {
        if (row.name == name || (!row.alias.empty() && row.alias == name)) return &row;
    }
    return nullptr;
}

// The actions' own options, by the action, for a message ("--show or --list").
std::string ActionNames(ActionSet actions) {
    // Only rows that select an action have a name to offer, in table order: the actions of
    // --maildir give "--show, --list or --review". A plain run has no such option, so its bit adds
    // nothing.
    std::vector<std::string_view> names;
    for (const OptionRow& row : kTable) {
        if (row.selects && (actions & ActionBit(*row.selects))) names.push_back(row.name);
    }
    return OneOf(names);
}

// A command line refused, in the words of `why`.
Failure Wrong(std::string why) { return Failure{"", std::move(why), Cause::kBadData}; }

}  // namespace

// The table has static storage, so the span and the pointers into it stay valid for the whole run.
std::span<const OptionRow> OptionTable() { return kTable; }

// Both the refusal in ParseOptions and the text of --help take their bounds from here, so the two
// cannot disagree.
std::string RangeWords(const NumberRange& range) {
    return std::to_string(range.least) + " to " + std::to_string(range.most);
}

std::string Printable(std::string_view text) {
    std::string out;
    // The byte must be unsigned: where char is signed, 0xE9 would be negative and print as more
    // than two hex digits, which hex[5] (backslash, x, two digits and the final NUL) has no room
    // for.
    for (unsigned char c : text) {
        if (c == '\\') {
            // A backslash is doubled so that an escape can be told from typed text: the byte 0x1B
            // shows as \x1B, while those four characters typed by hand show as \\x1B.
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// The arguments are read in one pass that checks each value by itself and stores it. Whether
// options suit the action and one another is judged only afterwards, because the option that
// chooses the action may come last. The first fault found is returned, and nothing of the
// half-filled Options goes with it.
Result<Options> ParseOptions(int argc, const char* const* argv) {
    Options options;
    // This and the names in `given` are views into argv, so they hold only as long as argv does.
    // They keep the spelling the user typed, for the messages.
    std::string_view action_name;  // the option that chose the action, as it was spelled
    std::vector<std::pair<const OptionRow*, std::string_view>> given;
    // With --forms anywhere, --kind may name a kind of the pack.
    bool forms_named = false;
    // Looking ahead lets --kind come before --forms on the command line. The scan does not tell
    // options from values, so "--list --forms" sets the flag too, although --forms is the
    // directory there; the check of the kind after the main loop covers that case.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        forms_named = forms_named || arg == "--forms" || arg.starts_with("--forms=");
    }
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::string_view name = arg;
        std::optional<std::string_view> value;
        if (arg.starts_with("--")) {
            // The first equals sign splits, so a value may hold more of them: "--spool=a=b" gives
            // "a=b". Short options are not split, and "-h=1" is looked up whole and is unknown.
            if (const auto eq = arg.find('='); eq != std::string_view::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
            }
        }
        const OptionRow* row = Find(name);
        if (!row) return Wrong("unknown argument " + Quoted(arg));
        if (row->value.empty()) {
            // An empty value counts as given here: "--plain=" has one, as the optional is set, and
            // is refused.
            if (value) return Wrong("option " + Quoted(arg) + " takes no value");
        } else if (!value) {
            if (i + 1 >= argc) return Wrong("option " + Quoted(name) + " needs a value");
            // The next argument is taken whatever it looks like, even when it starts with "--".
            // Moving `i` on keeps it from being read again as an option.
            value = std::string_view(argv[++i]);
        }
        const std::string_view text = value.value_or("");
        // For these rows "--spool=" is refused just like a missing value. Other rows leave an
        // empty text to their range, their words or their take function.
        if (row->needs_text && text.empty()) return Wrong("option " + Quoted(name) + " needs a value");
        if (row->selects) {
            // A second action is refused even when it is the same one. The rows are compared, not
            // the spellings, so "-h --help" reads as given twice, while "--show A --list B" cannot
            // go together.
            if (!action_name.empty()) {
                if (Find(action_name) == row) return Wrong(std::string(name) + " cannot be given twice");
                return Wrong(std::string(action_name) + " and " + std::string(name) + " cannot go together");
            }
            action_name = name;
            options.action = *row->selects;
            // The value of an option that selects an action goes to `path`, which is why such rows
            // need no take function.
            if (!row->value.empty()) options.path = std::string(text);
        }
        // Rows without a range hand this 0 to their take function, which ignores it.
        std::uint64_t number = 0;
        if (row->range) {
            const auto bounded = BoundedNumber(text, *row->range);
            if (!bounded) {
                return Wrong(std::string(row->name) + " takes " + std::string(row->range->unit) + " from " +
                             RangeWords(*row->range) + ", not " + Quoted(text));
            }
            number = *bounded;
        } else if (const auto words = WordsOf(*row);
                   !words.empty() && std::find(words.begin(), words.end(), text) == words.end()) {
            // The words must match exactly, case included: "--charset UTF8" is refused with "cp437
            // or utf8" as the choice.
            return Wrong(std::string(row->name) + " takes " + OneOf(words) + ", not " + Quoted(text));
        }
        if (row->name == "--kind" && forms_named) {
            // The kinds of a form pack are known once it is read: its name is checked then.
            options.kind = std::string(text);
        } else if (row->take) {
            // A row without a take function has nothing more to store: its action and path were
            // set above.
            if (auto refused = row->take(options, text, number)) return Wrong(std::move(*refused));
        }
        // The row is kept with the name as typed, for the checks that can only be made once the
        // action is known, as in "--format json --list DIR".
        given.emplace_back(row, name);
    }

    // --help and --version answer whatever else is given; every other action
    // takes only the options it uses.
    const bool answers = options.action == Action::kHelp || options.action == Action::kVersion;
    // With no action named, the message says where the option belongs: "--format json" alone gives
    // "--format goes with --show or --list". With one named, it tells the clash: "--door does not
    // go with --list".
    for (const auto& [row, name] : given) {
        if (answers || (row->actions & ActionBit(options.action))) continue;
        if (options.action == Action::kRun) {
            return Wrong(std::string(name) + " goes with " + ActionNames(row->actions));
        }
        return Wrong(std::string(name) + " does not go with " + std::string(action_name));
    }
    // Help and version leave before the checks of missing partners, so "--help --door-connect 23"
    // still answers. Faults in a single argument have been refused by then, even beside --help.
    if (answers) return options;
    // This catches a kind stored unchecked because "--forms" was seen by the scan but turned out
    // to be another option's value, so that no pack will be read to judge the name.
    if (options.kind && !options.forms && !model::KindNamed(*options.kind)) return Wrong(KindRefusal(*options.kind));
    if (options.action == Action::kRun && options.door_connect && !options.door) {
        return Wrong("--door-connect needs --door DROPFILE");
    }
    // With no --mail, the rows found here are the ones that only shape the mail, such as
    // --mail-from and --sendmail. The --mail row has the same actions but cannot be among them,
    // since options.mail would be set.
    if (!options.mail) {
        if (options.action == Action::kMailPending) return Wrong("--mail-pending needs --mail ADDRESS");
        for (const auto& [row, name] : given) {
            if (row->actions == kMailUsers) return Wrong(std::string(name) + " needs --mail ADDRESS");
        }
    }
    // Only a plain run needs the spool for --mail; --mail-pending and --review bring their own
    // directory. The prefix with its final dash matches --spool-min-free and its like but not
    // --spool itself, so a new spool setting is covered if it is named that way.
    if (options.action == Action::kRun && !options.spool) {
        for (const auto& [row, name] : given) {
            if (row->name == "--mail" || row->name.starts_with("--spool-")) {
                return Wrong(std::string(name) + " needs --spool DIR");
            }
        }
    }
    return options;
}

namespace {

// Words wrapped to lines of at most `width`, each led by `indent` spaces but the first.
std::string Wrapped(std::string_view text, std::size_t first_room, std::size_t indent, std::size_t width) {
    // Breaks fall at spaces only, so a word longer than the line is not cut but stands on a line
    // of its own and runs over. The first line has its own room because the caller has already
    // written what stands before it.
    std::string out;
    std::size_t room = first_room;
    std::size_t column = 0;
    while (!text.empty()) {
        const auto space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
        // The 1 is the space before the word. With 54 columns of room and 50 used, a word of 3
        // just fits (50 + 1 + 3 = 54) and one of 4 goes to the next line.
        if (column > 0 && column + 1 + word.size() > room) {
            out += "\n" + std::string(indent, ' ');
            // From the second line on the indent counts against the width, so the room is what
            // remains beside it.
            room = width - indent;
            column = 0;
        }
        if (column > 0) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
    }
    return out;
}

// The usage lines are written by hand, not built from kTable, so an option, a word or a range of
// choices changed there has to be changed here as well.
constexpr char kHelpHead[] =
    "Usage: appgen [--plain|--full-screen] [--spool DIR] [--idle-timeout SECONDS]\n"
    "              [--charset cp437|utf8] [--baud BPS] [--forms DIR]\n"
    "       appgen --door DROPFILE [--door-connect [HOST:]PORT] [--telnet on|off]\n"
    "              [...]\n"
    "       appgen --show FILE [--plain|--full-screen] [--charset cp437|utf8]\n"
    "              [--format text|json|csv|xlsx] [--forms DIR] [--maildir]\n"
    "       appgen --list DIR [--format text|json|csv|xlsx] [--kind KIND]\n"
    "              [--state pending|accepted|declined|held] [--maildir]\n"
    "       appgen --mail-pending DIR --mail ADDRESS [--mail-from ADDRESS] [...]\n"
    "       appgen --review DIR [--plain] [--charset cp437|utf8] [--maildir]\n"
    "              [--mail ADDRESS] [...]\n"
    "       appgen --check-forms DIR [--preview KIND]\n"
    "       appgen --write-forms DIR\n"
    "\n"
    "Fill in an application to join the Neon Xeno Sketches art group: pick the\n"
    "kind (artist, coder, carrier, BBS site) in the menu, answer the form, name\n"
    "the file, and upload the file to the group's board.\n"
    "\n"
    "Keys:\n"
    "  Up, Down     move in the menu (capital H and P do the same)\n"
    "  Enter        choose a menu item; end an answer\n"
    "  Backspace    take back the last character of an answer\n"
    "  any key      go on at \"Press a Key\" and \"Kick a Key\"\n"
    "  Ctrl-C       leave at once\n"
    "A key typed ahead of \"Press a Key\" is dropped, as on the PC: keys piped in\n"
    "lose their first one there.\n"
    "\n"
    "The answers go to NAME.ART, NAME.COD, NAME.CAR or NAME.DIS in the current\n"
    "directory: code page 437 text with CR LF line ends. A file of the same name\n"
    "is replaced once the new one is complete; a name that cannot be written is\n"
    "asked for again, every answer kept.\n"
    "\n";

// The exit codes are stated here in words only. They are returned elsewhere, main's 2 for a bad
// argument and 1 for a failed write among them, and have to be kept in step by hand.
constexpr char kHelpTail[] =
    "\n"
    "The form needs a terminal of at least 80x24 that can place the cursor; on\n"
    "any other the questions come one line at a time, as with --plain. In that\n"
    "mode one line is read per question, so a script can answer:\n"
    "  printf '2\\nMoth\\n17\\n...\\nPIXEL\\n5\\n' | appgen --plain\n"
    "\n"
    "Exit status: 0 after Quit, --show, --list, --help, --version; 255 after\n"
    "Ctrl-C, SIGINT, SIGTERM, a hang-up, the end of input, the idle timeout or\n"
    "the end of the time (any other signal that ends it ends it as that signal,\n"
    "the terminal restored); 2 for a wrong argument, a bad drop file or spool, a\n"
    "file that is no application, a spool log that --mail-pending cannot read;\n"
    "1 when --help or --version cannot be written, or a hand-off of\n"
    "--mail-pending failed; after leaving a name that could not be written, the\n"
    "run-time error code of the last failure (3, 5, 101, 150, 160, ...).\n";

// Where the words of an option start in --help, and how wide its lines are.
constexpr std::size_t kHelpColumn = 24;
// Together with kHelpColumn this leaves 78 - 24 = 54 columns for the words of an option.
constexpr std::size_t kHelpWidth = 78;

}  // namespace

// The middle part comes from the same rows that ParseOptions reads, in table order, between the
// fixed head and tail. Nothing is printed here; the caller writes the text and deals with a failed
// write.
std::string HelpText() {
    std::string text = kHelpHead;
    for (const OptionRow& row : kTable) {
        if (!row.heading.empty()) text.append(row.heading).append("\n");
        std::string label(2, ' ');
        if (!row.alias.empty()) label.append(row.alias).append(", ");
        label.append(row.name);
        if (!row.value.empty()) label.append(" ").append(row.value);
        std::string words(row.help);
        if (row.range) {
            if (const auto at = words.find("{range}"); at != std::string::npos) {
                // The 7 is the length of "{range}". Only the first one in a help text is replaced,
                // so a second would be printed as it stands.
                words.replace(at, 7, RangeWords(*row.range));
            }
        }
        // At least two spaces must part the label from its words. "  --spool-min-free MIB" is 22
        // long and just fits, while "  --spool-min-inodes COUNT" is 26 and gets a line to itself,
        // with its words starting on the next one at the same column.
        if (label.size() + 2 > kHelpColumn) {
            text += label + "\n" + std::string(kHelpColumn, ' ');
        } else {
            text += label + std::string(kHelpColumn - label.size(), ' ');
        }
        // The cursor stands at column 24 in both cases, so the first line has the same 54 columns
        // of room as the wrapped ones.
        text += Wrapped(words, kHelpWidth - kHelpColumn, kHelpColumn, kHelpWidth) + "\n";
    }
    return text + kHelpTail;
}

}  // namespace appgen
