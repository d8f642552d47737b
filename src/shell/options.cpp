// Command-line parsing: options as "--name value" or "--name=value".
#include "shell/options.h"

#include <charconv>
#include <cstdio>

#include "delivery/mail_message.h"
#include "door/dropfile.h"
#include "model/kinds.h"

namespace appgen {
namespace {

// A day, 86400 seconds. The refusal of --idle-timeout spells this number out in its text, as that
// of --mail-timeout does 600, so a new bound has to be changed in both places.
constexpr int kMaxIdleTimeout = 24 * 60 * 60;
constexpr int kMaxMailTimeout = 600;

OptionError Wrong(std::string_view what) { return OptionError{std::string(what)}; }

// A value as shown in a message: quoted, escaped.
std::string Quoted(std::string_view text) {
    std::string out(1, '\'');
    out.append(Printable(text));
    out.push_back('\'');
    return out;
}

// PORT, HOST:PORT or [IPV6]:PORT; the host as given (checked when it is used).
std::optional<ConnectAddress> ParseConnectAddress(std::string_view text) {
    ConnectAddress address;
    std::string_view port = text;
    // The last colon splits, so "[::1]:2323" gives the host "[::1]" and the port "2323". A bare
    // "::1:2323" leaves "::1", which still holds a colon and is refused. Without a colon the whole
    // text is the port and the host keeps its default, 127.0.0.1.
    if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        std::string_view host = text.substr(0, colon);
        port = text.substr(colon + 1);
        // The size test keeps front() and back() off an empty host. The brackets are dropped here,
        // so the stored host is "::1".
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
            host = host.substr(1, host.size() - 2);
        } else if (host.find(':') != std::string_view::npos) {
            return std::nullopt;  // an IPv6 address needs its brackets
        }
        // ":2323" and "[]:2323" both end here: an empty host is refused, not replaced by the
        // default.
        if (host.empty()) return std::nullopt;
        address.host = std::string(host);
    }
    // from_chars skips no blanks, takes no plus sign and stops at the first character that is no
    // digit. Comparing `end` with the end of the text refuses "23x", `ec` refuses an empty or
    // overflowing number, and the range refuses "-5" and "0". The numeric options below are tested
    // in the same way.
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), address.port);
    if (ec != std::errc{} || end != port.data() + port.size() || address.port < 1 || address.port > 65535) {
        return std::nullopt;
    }
    return address;
}

}  // namespace

// Works byte by byte, so a UTF-8 "é" comes out as \xC3\xA9.
std::string Printable(std::string_view text) {
    std::string out;
    // Read as unsigned: where char is signed, a byte from 0x80 up would be negative and %02X would
    // print more than two digits.
    for (unsigned char c : text) {
        // Doubling keeps a typed \x1B, shown as \\x1B, apart from a real escape byte, shown as
        // \x1B.
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            // Room for the backslash, the x, two hex digits and the ending null.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// One pass reads the arguments from left to right and returns at the first problem. The rules
// between options are tested after it, so they hold in whatever order the options stand. A setting
// given twice keeps its last value, while a second action is refused.
std::variant<Options, OptionError> ParseOptions(int argc, const char* const* argv) {
    Options options;
    bool action_given = false;
    // Text is both the default format and a value of --format, so options.format alone cannot tell
    // whether the option was given.
    bool format_given = false;
    // Refuses even the same action again: "--help -h" ends in an error.
    auto set_action = [&](Options::Action action) {
        if (action_given) return false;
        options.action = action;
        action_given = true;
        return true;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::string_view name = arg;
        // Unset means that no "=" was written. "--show=" gives a value that is set but empty, and
        // take_value returns it without touching the next argument.
        std::optional<std::string_view> value;
        if (arg.starts_with("--")) {
            // The first "=" splits, so "--spool=a=b" names the directory "a=b". "-h=x" is not
            // split and is refused as unknown.
            if (const auto eq = arg.find('='); eq != std::string_view::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
            }
        }
        auto quoted = [&] { return Quoted(arg); };
        // Moves the loop's own `i` past the argument it takes, so it may run just once per option.
        // The next argument is taken whatever it looks like: "--spool --plain" names a directory
        // "--plain".
        auto take_value = [&]() -> std::optional<std::string_view> {
            if (value) return value;
            if (i + 1 < argc) return std::string_view(argv[++i]);
            return std::nullopt;
        };
        if (name == "--plain" || name == "--full-screen") {
            if (value) return Wrong("option " + quoted() + " takes no value");
            const Presentation presentation = name == "--plain" ? Presentation::kPlain : Presentation::kFullScreen;
            // The same one twice is accepted; a different second one is refused.
            if (options.presentation && *options.presentation != presentation) {
                return Wrong("--plain and --full-screen cannot go together");
            }
            options.presentation = presentation;
            continue;
        }
        const bool flag_only = name == "--help" || name == "-h" || name == "--version";
        if (flag_only) {
            if (value) return Wrong("option " + quoted() + " takes no value");
            if (!set_action(name == "--version" ? Options::Action::kVersion : Options::Action::kHelp)) {
                return Wrong("unknown argument " + quoted() + " here");
            }
            continue;
        }
        // Tested before a value is taken, so that an unknown last argument is reported as unknown
        // and not as lacking a value. A new option needs its name here and a branch below: with
        // the name alone, its value would be taken and silently dropped.
        const bool known = name == "--show" || name == "--list" || name == "--charset" ||
                           name == "--door" || name == "--telnet" || name == "--idle-timeout" || name == "--baud" ||
                           name == "--spool" || name == "--door-connect" || name == "--mail" ||
                           name == "--mail-from" || name == "--sendmail" || name == "--mail-timeout" ||
                           name == "--mail-pending" || name == "--spool-min-free" || name == "--spool-min-inodes" ||
                           name == "--spool-per-hour" || name == "--format" || name == "--kind";
        if (!known) return Wrong("unknown argument " + quoted());
        const auto v = take_value();
        if (!v) return Wrong("option " + Quoted(name) + " needs a value");
        const std::string text(*v);
        const std::string shown = Quoted(text);
        // These three can share options.path because set_action lets just one of them through.
        if (name == "--show" || name == "--list" || name == "--mail-pending") {
            if (text.empty()) return Wrong("option " + Quoted(name) + " needs a value");
            const auto action = name == "--show" ? Options::Action::kShow
                                : name == "--list" ? Options::Action::kList
                                                   : Options::Action::kMailPending;
            if (!set_action(action)) {
                return Wrong("option " + Quoted(name) + " cannot go with the one before it");
            }
            options.path = text;
        } else if (name == "--charset") {
            if (text == "cp437") options.charset = Charset::kCp437;
            else if (text == "utf8") options.charset = Charset::kUtf8;
            else return Wrong("--charset takes cp437 or utf8, not " + shown);
        } else if (name == "--telnet") {
            if (text == "on") options.telnet = true;
            else if (text == "off") options.telnet = false;
            else return Wrong("--telnet takes on or off, not " + shown);
        } else if (name == "--idle-timeout") {
            int seconds = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
            if (ec != std::errc{} || end != text.data() + text.size() || seconds < 1 ||
                seconds > kMaxIdleTimeout) {
                return Wrong("--idle-timeout takes seconds from 1 to 86400, not " + shown);
            }
            options.idle_timeout = seconds;
        } else if (name == "--baud") {
            long bps = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bps);
            if (ec != std::errc{} || end != text.data() + text.size() || bps < door::kMinBaud || bps > door::kMaxBaud) {
                return Wrong("--baud takes bits a second from " + std::to_string(door::kMinBaud) + " to " +
                             std::to_string(door::kMaxBaud) + ", not " + shown);
            }
            options.baud = bps;
        } else if (name == "--door-connect") {
            options.door_connect = ParseConnectAddress(text);
            if (!options.door_connect) return Wrong("--door-connect takes PORT or HOST:PORT, not " + shown);
        } else if (name == "--mail" || name == "--mail-from") {
            if (const auto problem = AddressProblem(text)) {
                return Wrong(std::string(name) + " " + shown + ": " + *problem);
            }
            (name == "--mail" ? options.mail : options.mail_from) = text;
        } else if (name == "--sendmail") {
            // An empty value fails here too.
            if (!text.starts_with("/")) return Wrong("--sendmail takes an absolute path, not " + shown);
            options.sendmail = text;
        } else if (name == "--mail-timeout") {
            int seconds = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
            if (ec != std::errc{} || end != text.data() + text.size() || seconds < 1 || seconds > kMaxMailTimeout) {
                return Wrong("--mail-timeout takes seconds from 1 to 600, not " + shown);
            }
            options.mail_timeout = seconds;
        } else if (name == "--spool-min-free" || name == "--spool-min-inodes" || name == "--spool-per-hour") {
            // A count from 0 (no bound) up to a limit far past any real use.
            const std::uint64_t most = name == "--spool-min-free" ? (std::uint64_t{1} << 30)
                                       : name == "--spool-min-inodes" ? std::uint64_t{1} << 40
                                                                      : 1'000'000;
            // from_chars reads no minus sign into an unsigned type, so "-1" is refused and does
            // not wrap round to a huge count.
            std::uint64_t count = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
            if (ec != std::errc{} || end != text.data() + text.size() || count > most) {
                return Wrong(std::string(name) + " takes a number from 0 to " + std::to_string(most) + ", not " + shown);
            }
            // The limits above make the values fit: the hourly count is at most 1,000,000 when
            // cast to int, and 2^30 MiB is 2^50 bytes, which 64 bits hold.
            if (name == "--spool-min-free") options.spool_min_free_mib = count;
            else if (name == "--spool-min-inodes") options.spool_min_inodes = count;
            else options.spool_per_hour = static_cast<int>(count);
        } else if (name == "--format") {
            if (text == "text") options.format = exporting::Format::kText;
            else if (text == "json") options.format = exporting::Format::kJson;
            else if (text == "csv") options.format = exporting::Format::kCsv;
            else return Wrong("--format takes text, json or csv, not " + shown);
            format_given = true;
        } else if (name == "--kind") {
            if (!model::KindNamed(text)) {
                // The list is built from the table of kinds, so a new kind appears in the message
                // without a change here.
                std::string names;
                for (const model::Kind& kind : model::Kinds()) names += (names.empty() ? "" : ", ") + std::string(kind.name);
                return Wrong("--kind takes " + names + ", not " + shown);
            }
            options.kind = text;
        } else if (name == "--door" || name == "--spool") {
            if (text.empty()) return Wrong("option " + Quoted(name) + " needs a value");
            (name == "--door" ? options.door : options.spool) = text;
        }
    }
    const bool staff_view = options.action == Options::Action::kShow || options.action == Options::Action::kList;
    if (format_given && !staff_view) return Wrong("--format goes with --show or --list");
    if (options.kind) {
        if (options.action != Options::Action::kList) return Wrong("--kind goes with --list");
        // Text is the default, so --kind without --format is refused as well.
        if (options.format == exporting::Format::kText) return Wrong("--kind needs --format json or csv");
    }
    // Asked only of a run; with another action, --door-connect passes without --door.
    if (options.action == Options::Action::kRun && options.door_connect && !options.door) return Wrong("--door-connect needs --door DROPFILE");
    // Tests whether each option was given, not what its value is.
    const bool mail_options = options.mail_from || options.sendmail || options.mail_timeout;
    // --mail-pending brings its directory as its own value, so it needs no --spool. The other mail
    // options may go with it.
    if (options.action == Options::Action::kMailPending) {
        if (!options.mail) return Wrong("--mail-pending needs --mail ADDRESS");
    } else if (options.mail || mail_options) {
        // A mail option beside --help or --list is therefore an error, not ignored.
        if (options.action != Options::Action::kRun) return Wrong("the mail options go with --spool or --mail-pending");
        if (!options.spool) return Wrong("--mail needs --spool DIR");
        if (!options.mail) return Wrong("--mail-from, --sendmail and --mail-timeout need --mail ADDRESS");
    }
    return options;
}

}  // namespace appgen
