// The program entry. Run bare, appgen starts straight into the title screen;
// --help and --version answer without touching the terminal.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "console/console.h"
#include "delivery/delivery.h"
#include "system/host.h"
#include "system/process.h"
#include "system/terminal_transport.h"
#include "console/session.h"
#include "system/socket_transport.h"
#include "core/terminal_caps.h"
#include "system/terminfo.h"
#include "door/dropfile.h"
#include "model/application_file.h"
#include "shell/options.h"
#include "plain/line_session.h"
#include "plain/plain_program.h"
#include "shell/program.h"
#include "staff/export.h"
#include "staff/list.h"
#include "staff/show.h"
#include "system/clock.h"

#ifndef APPGEN_VERSION
#define APPGEN_VERSION "0.0.0"
#endif

namespace {

// A door's idle timeout unless --idle-timeout says otherwise.
constexpr std::int64_t kDoorIdleTimeoutMs = 600'000;
// How long a board that waits for its door to connect back has to answer.
constexpr int kDoorConnectTimeoutMs = 3000;

constexpr char kUsage[] =
    "Usage: appgen [--plain|--full-screen] [--spool DIR] [--idle-timeout SECONDS]\n"
    "              [--charset cp437|utf8] [--baud BPS]\n"
    "       appgen --door DROPFILE [--door-connect [HOST:]PORT] [--telnet on|off] [...]\n"
    "       appgen --show FILE [--format text|json|csv]\n"
    "       appgen --list DIR [--format text|json|csv] [--kind KIND]\n"
    "       appgen --mail-pending DIR --mail ADDRESS [--mail-from ADDRESS] [...]\n"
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
    "\n"
    "Options:\n"
    "  --plain               ask one plain question a line: no picture, no colour,\n"
    "                        nothing redrawn (for screen readers, braille\n"
    "                        displays, dumb terminals, scripts); the answer is\n"
    "                        typed as a line and ended with Enter\n"
    "  --full-screen         draw the form even where the line mode would be chosen\n"
    "                        (TERM dumb, unset or unknown, a terminal that cannot\n"
    "                        place the cursor, a drop file that says ASCII)\n"
    "  --spool DIR           deliver to DIR instead: never replacing a file,\n"
    "                        written under DIR/tmp first, one line per\n"
    "                        application in DIR/applications.log\n"
    "  --mail ADDRESS        with --spool: hand each application, once in the\n"
    "                        spool, to the host's mail system for ADDRESS (the\n"
    "                        answers by name, the file attached); logged, handed\n"
    "                        or why not\n"
    "  --mail-from ADDRESS   the sender (appgen@ the host's name)\n"
    "  --sendmail PATH       the mail system's sendmail (/usr/sbin/sendmail), run\n"
    "                        as PATH -t -oi\n"
    "  --mail-timeout SECS   the longest sendmail may take (10)\n"
    "  --spool-min-free MIB  refuse applications while the spool's file system\n"
    "                        has less free space (100; 0: no floor)\n"
    "  --spool-min-inodes N  ... or fewer free inodes (1000; 0: no floor)\n"
    "  --spool-per-hour N    applications one source may deliver in an hour,\n"
    "                        counted in the log (30; 0: no bound)\n"
    "  --idle-timeout SECS   end the session after SECS with no key (a notice\n"
    "                        shows a minute before); 600 in a door\n"
    "  --baud BPS            the caller's link runs at BPS bits a second (a modem,\n"
    "                        a serial line; the drop file of a serial caller\n"
    "                        says so itself): the screen goes out no faster than\n"
    "                        the link takes it, whether or not the terminal\n"
    "                        tells how far it has got\n"
    "  --charset cp437|utf8  the terminal's character set; cp437 for the TERMs of\n"
    "                        BBS clients (ansi, ansi-bbs, pcansi, syncterm, ...)\n"
    "                        and in a door, utf8 otherwise\n"
    "  --door DROPFILE       run as a BBS door: DOOR32.SYS or DOOR.SYS (any case,\n"
    "                        or the directory holding it) gives the caller's\n"
    "                        socket, name and time left\n"
    "  --door-connect [HOST:]PORT\n"
    "                        connect to the board's port (on 127.0.0.1 unless a\n"
    "                        numeric HOST is given) and talk to the caller there,\n"
    "                        the drop file giving the rest; plain bytes, no telnet\n"
    "                        unless --telnet on\n"
    "  --telnet on|off       speak telnet with the caller: on by default on a\n"
    "                        door's socket, off on standard input and output\n"
    "                        (on there for a board that pipes the telnet stream)\n"
    "For the group's staff:\n"
    "  --show FILE           show an application in its form as it was typed: on\n"
    "                        a terminal until a key, otherwise once as coloured\n"
    "                        text (appgen --show ZED.ART | less -R)\n"
    "  --list DIR            the applications in DIR, newest first\n"
    "  --format json         with --list or --show: JSON Lines, one object per\n"
    "                        application (file, kind, time, size, source, mailed,\n"
    "                        answers by field name), UTF-8; files that are no\n"
    "                        application are named on standard error, left out\n"
    "  --format csv          CSV (RFC 4180, UTF-8): one section per kind, each a\n"
    "                        header row of field names and one row per\n"
    "                        application, the sections apart by one empty line;\n"
    "                        a cell starting with = + - @, tab or CR starts with '\n"
    "                        so that no spreadsheet takes it for a formula\n"
    "  --kind KIND           with --format json or csv of --list: that kind alone\n"
    "                        (artist, coder, carrier, bbs-site); CSV: one section\n"
    "  --mail-pending DIR    hand to the mail system every application of the\n"
    "                        spool DIR that its log shows not handed off yet\n"
    "\n"
    "The form needs a terminal of at least 80x24 that can place the cursor; on\n"
    "any other the questions come one line at a time, as with --plain. In that\n"
    "mode one line is read per question, so a script can answer:\n"
    "  printf '2\\nMoth\\n17\\n...\\nPIXEL\\n5\\n' | appgen --plain\n"
    "\n"
    "Exit status: 0 after Quit, --show, --list, --help, --version; 255 after\n"
    "Ctrl-C, SIGINT, SIGTERM, a hang-up, the end of input, the idle timeout or\n"
    "the end of the time (any other signal that ends it ends it as that signal,\n"
    "the terminal restored); 2 for a wrong argument, --show on a terminal that\n"
    "cannot place the cursor, a bad drop file or spool, a file that is no\n"
    "application; 1 when --help or --version cannot be written; after leaving a\n"
    "name that could not be written, the run-time error code of the last\n"
    "failure (3, 5, 101, 150, 160, ...).\n";

// Prints `text` on standard output; a failed write is an error (exit 1).
int Answer(const char* text) {
    std::fputs(text, stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

// A terminal the program cannot draw on: one line, the terminal untouched.
int CannotDraw(const appgen::CapsDetection& detected) {
    std::fprintf(stderr, "appgen: %s\n", detected.problem.c_str());
    return 2;
}

// Ends as the program ended: the report on standard output once the terminal
// is given back, the signal that ended it, or the exit code.
int Finish(const appgen::ProgramEnd& end) {
    if (!end.report.empty()) {
        std::fputs(end.report.c_str(), stdout);
        std::fputs("\n", stdout);
        std::fflush(stdout);
    }
    if (end.signal != 0) appgen::EndBySignal(end.signal);
    return end.exit_code;
}

// The kind's name and the answers of an application file by field name, for its mail.
std::optional<appgen::MailContent> DescribeForMail(std::string_view bytes) {
    const auto read = appgen::model::ReadApplication(bytes);
    const auto* file = std::get_if<appgen::model::ApplicationFile>(&read);
    if (!file) return std::nullopt;
    appgen::MailContent content;
    content.kind = std::string(file->kind->display_name);
    for (std::size_t i = 0; i < file->answers.size() && i < file->kind->fields.size(); ++i) {
        content.answers.emplace_back(appgen::model::FieldPrompt(file->kind->fields[i]),
                                     std::string(file->answers[i].View()));
    }
    return content;
}

appgen::MailSettings MailSettingsOf(const appgen::Options& options) {
    appgen::MailSettings mail;
    mail.to = *options.mail;
    mail.from = options.mail_from.value_or("appgen@" + appgen::MachineName());
    if (appgen::AddressProblem(mail.from)) mail.from = "appgen@localhost";
    if (options.sendmail) mail.sendmail = *options.sendmail;
    mail.timeout_ms = options.mail_timeout.value_or(appgen::kDefaultMailTimeoutSeconds) * 1000;
    mail.describe = DescribeForMail;
    return mail;
}

appgen::staff::ExportOptions ExportOptionsOf(const appgen::Options& options) {
    appgen::staff::ExportOptions exported;
    exported.format = options.format;
    if (options.kind) exported.kind = appgen::model::KindNamed(*options.kind);
    return exported;
}

// Runs `program` in a session on the terminal (or the pipes) of descriptors 0
// and 1; with `telnet`, a telnet stream comes and goes on them.
int RunSession(appgen::SessionSettings settings, const std::function<void()>& program, bool telnet = false) {
    appgen::TerminalTransport transport(telnet);
    appgen::MonotonicClock clock;
    settings.keep_scrollback = transport.OutputIsTerminal();
    appgen::Session session(transport, clock, settings);
    return Finish(appgen::RunOnConsole(session, program));
}

// Runs `program` in a session on a caller's socket that a board handed over.
int RunSocketSession(int fd, bool telnet, const appgen::SessionSettings& settings,
                     const std::function<void()>& program) {
    appgen::SignalEvents signals;
    appgen::SocketTransportOptions link;
    link.telnet = telnet;
    link.outside = {signals.WakeFd(), [&] { return signals.Take(); }};
    appgen::SocketTransport transport(fd, link);
    appgen::MonotonicClock clock;
    appgen::Session session(transport, clock, settings);
    return Finish(appgen::RunOnConsole(session, program));
}

// Runs the line mode over `transport`.
int RunLines(appgen::Transport& transport, const appgen::plain::LineSettings& settings) {
    appgen::MonotonicClock clock;
    appgen::plain::LineSession session(transport, clock, settings);
    return Finish(appgen::plain::RunLines(session, appgen::plain::RunPlainProgram));
}

// The line mode on a caller's socket that a board handed over.
int RunSocketLines(int fd, bool telnet, const appgen::plain::LineSettings& settings) {
    appgen::SignalEvents signals;
    appgen::SocketTransportOptions link;
    link.telnet = telnet;
    link.outside = {signals.WakeFd(), [&] { return signals.Take(); }};
    appgen::SocketTransport transport(fd, link);
    return RunLines(transport, settings);
}

// --show, --list and --mail-pending: the group's side, never a session of an applicant's.
int RunStaff(const appgen::Options& options, const appgen::CapsDetection& detected) {
    switch (options.action) {
        case appgen::Options::Action::kList:
            if (options.format != appgen::exporting::Format::kText) {
                return appgen::staff::RunListExport(options.path.c_str(), ExportOptionsOf(options));
            }
            return appgen::staff::RunList(options.path.c_str(), appgen::StandardOutputWidth());
        case appgen::Options::Action::kShow: {
            if (options.format != appgen::exporting::Format::kText) {
                return appgen::staff::RunShowExport(options.path.c_str(), ExportOptionsOf(options));
            }
            appgen::staff::ShowOptions show;
            // The text for a pager or a file: the terminal's colours where it has
            // an entry, 16 otherwise; code page 437 bytes when asked for.
            const bool cp437 = options.charset == appgen::Charset::kCp437;
            show.caps = detected.usable ? detected.caps : appgen::TerminalCaps::Xterm(appgen::ColourMode::kAnsi16);
            show.caps.encoding = appgen::OutputEncoding::kUtf8;
            if (cp437) show.caps = appgen::BbsCaps();
            appgen::SessionSettings settings;
            if (appgen::StandardOutputIsTerminal()) {
                if (!cp437 && !detected.usable) return CannotDraw(detected);
                settings.caps = show.caps;
                show.on_terminal = [&](const appgen::staff::Application& application) {
                    return RunSession(settings, [&] { appgen::staff::ShowApplication(application); });
                };
            }
            return appgen::staff::RunShow(options.path.c_str(), show);
        }
        case appgen::Options::Action::kMailPending:
            return appgen::RunMailPending(options.path, MailSettingsOf(options), [](const std::string& line) {
                std::fprintf(stderr, "%s\n", line.c_str());
            });
        default: return 2;
    }
}

// A board's door: the drop file read, and every fault in it told, and the
// connection back to a board that waits for one made, before the screen is
// touched. An exit status when that failed.
struct Door {
    appgen::door::DropInfo info;
    std::optional<int> connected;  // the socket back to the board (--door-connect)
};
std::optional<int> OpenDoor(const appgen::Options& options, std::optional<Door>& door) {
    if (!options.door) return std::nullopt;
    auto read = appgen::door::ReadDropFile(*options.door);
    if (!read.info) {
        std::fprintf(stderr, "%s\n", read.error.c_str());
        return 2;
    }
    door.emplace(Door{std::move(*read.info), std::nullopt});
    if (options.door_connect) {
        const auto& [host, port] = *options.door_connect;
        const appgen::BoardConnection connection = appgen::ConnectToBoard(host, port, kDoorConnectTimeoutMs);
        if (connection.fd < 0) {
            const std::string shown = host.find(':') == std::string::npos ? host : "[" + host + "]";
            std::fprintf(stderr, "appgen: cannot connect to the board at %s:%d: %s\n",
                         appgen::Printable(shown).c_str(), port, connection.problem.c_str());
            return 2;
        }
        door->connected = connection.fd;
    }
    return std::nullopt;
}

// The session's clock: the idle timeout, a board's time left, the link's rate.
void SetClock(const appgen::Options& options, const std::optional<Door>& door, appgen::SessionSettings& settings) {
    if (options.idle_timeout) {
        settings.idle_timeout_ms = std::int64_t{*options.idle_timeout} * 1000;
    } else if (door) {
        settings.idle_timeout_ms = kDoorIdleTimeoutMs;
    }
    if (door) {
        if (door->info.minutes_left) settings.time_limit_ms = std::int64_t{*door->info.minutes_left} * 60'000;
        // A telnet caller's figure is the board's invention; a serial line's is the modem's.
        if (door->info.comm == appgen::door::CommType::kSerial && door->info.baud) {
            settings.link_bytes_per_second = static_cast<std::uint32_t>(*door->info.baud / 10);
        }
        settings.ask_size = true;
    }
    // Ten bits a byte on the line: a start bit, eight, a stop bit.
    if (options.baud) settings.link_bytes_per_second = static_cast<std::uint32_t>(*options.baud / 10);
}

// Where the applications go and who the applicant is; the spool is found out
// now, not after the applicant has typed everything. An exit status when it
// cannot take applications.
std::optional<int> SetDelivery(const appgen::Options& options, const std::optional<Door>& door,
                               appgen::DeliverySettings& delivery) {
    appgen::SourceFacts facts;
    if (door) {
        facts.door_alias = door->info.alias;
        facts.door_node = std::to_string(door->info.node);
    }
    facts.remote_addr = appgen::Environment("REMOTE_ADDR");
    const std::string server = appgen::Environment("SERVER_SOFTWARE").value_or("");
    facts.web = server.starts_with("appgen-web") || server.starts_with("websocketd");
    facts.ssh_client = appgen::Environment("SSH_CLIENT");
    if (!facts.ssh_client) facts.ssh_client = appgen::Environment("SSH_CONNECTION");
    if (options.spool) {
        if (const auto problem = appgen::CheckSpool(*options.spool, &delivery.spool_fd)) {
            std::fprintf(stderr, "%s\n", problem->c_str());
            return 2;
        }
        delivery.spool_dir = *options.spool;
        if (options.mail) delivery.mail = MailSettingsOf(options);
        appgen::SpoolLimits& limits = delivery.limits;
        if (options.spool_min_free_mib) limits.min_free_bytes = *options.spool_min_free_mib << 20;
        if (options.spool_min_inodes) limits.min_free_inodes = *options.spool_min_inodes;
        if (options.spool_per_hour) limits.per_hour = *options.spool_per_hour;
    }
    delivery.source = appgen::DeliverySource(facts);
    return std::nullopt;
}

// The line mode, on the board's socket or the terminal (or pipes).
int RunPlain(const appgen::Options& options, const std::optional<Door>& door, appgen::plain::LineSettings lines) {
    if (door && door->connected) return RunSocketLines(*door->connected, options.telnet.value_or(false), lines);
    if (door && door->info.socket_fd) return RunSocketLines(*door->info.socket_fd, options.telnet.value_or(true), lines);
    if (door) appgen::SilenceStandardError();
    const bool telnet = options.telnet.value_or(false);
    appgen::TerminalTransport transport(telnet, appgen::TerminalMode::kLines);
    lines.terminal_echoes = transport.InputIsTerminal() && !telnet;
    // A terminal's driver makes LF a line end (in the line mode it is
    // set to), and pipes and files of our own take LF; a board that
    // pipes its caller's bytes gets CR LF.
    const bool own_terminal = transport.InputIsTerminal() && transport.OutputIsTerminal();
    if (!telnet && (own_terminal || !door)) lines.line_end = "\n";
    return RunLines(transport, lines);
}

// The full-screen program, on the board's socket or the terminal (or pipes).
int RunScreens(const appgen::Options& options, const std::optional<Door>& door,
               const appgen::SessionSettings& settings, appgen::ProgramState& program) {
    const auto run = [&] { appgen::RunProgram(program); };
    if (door && door->connected) {
        // The board speaks telnet with the caller and passes plain bytes on.
        return RunSocketSession(*door->connected, options.telnet.value_or(false), settings, run);
    }
    if (door && door->info.socket_fd) {
        return RunSocketSession(*door->info.socket_fd, options.telnet.value_or(true), settings, run);
    }
    if (door) {
        // In a door on standard input and output, standard error is the
        // caller's screen too: nothing may go there once the screen is touched.
        appgen::SilenceStandardError();
    }
    return RunSession(settings, run, options.telnet.value_or(false));
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = appgen::ParseOptions(argc, argv);
    if (const auto* error = std::get_if<appgen::OptionError>(&parsed)) {
        std::fprintf(stderr, "appgen: %s; see 'appgen --help'\n", error->message.c_str());
        return 2;
    }
    const auto& options = std::get<appgen::Options>(parsed);
    const char* term = std::getenv("TERM");
    const appgen::CapsDetection detected =
        appgen::DetectCaps(term, std::getenv("COLORTERM"), appgen::InsideMultiplexer());
    switch (options.action) {
        case appgen::Options::Action::kHelp: return Answer(kUsage);
        case appgen::Options::Action::kVersion: return Answer("appgen " APPGEN_VERSION "\n");
        case appgen::Options::Action::kRun: break;
        default: return RunStaff(options, detected);
    }

    std::optional<Door> door;
    if (const auto failed = OpenDoor(options, door)) return *failed;
    // A board's callers have code page 437 terminals, whatever TERM the board passes on.
    const bool cp437 = options.charset ? *options.charset == appgen::Charset::kCp437
                                       : door.has_value() || appgen::DefaultEncodingFor(term) == appgen::OutputEncoding::kCp437;
    // The line mode when asked for; otherwise for a terminal that cannot
    // place the cursor, and for a board's caller whose terminal is ASCII.
    std::string why_lines;
    if (!options.presentation) {
        if (door && !door->info.ansi) {
            why_lines = "The board says your terminal shows plain text (ASCII).\nThe questions come one line at a time.";
        } else if (!door && !cp437 && !detected.usable) {
            why_lines = "appgen: " + detected.problem + ".\nThe questions come one line at a time.";
        }
    }
    const bool plain = options.presentation ? *options.presentation == appgen::Presentation::kPlain
                                            : !why_lines.empty();
    appgen::SessionSettings settings;
    if (cp437) {
        settings.caps = appgen::BbsCaps();
    } else if (!detected.usable && !plain) {
        // Asked to draw anyway: the plainest ANSI terminal.
        settings.caps = appgen::TerminalCaps::Xterm(appgen::ColourMode::kAnsi16);
        settings.caps.encoding = appgen::OutputEncoding::kUtf8;
    } else {
        settings.caps = detected.caps;
        settings.caps.encoding = appgen::OutputEncoding::kUtf8;
    }
    settings.input_charset = cp437 ? appgen::InputCharset::kCp437 : appgen::InputCharset::kUtf8;
    SetClock(options, door, settings);
    appgen::ProgramState program;
    if (const auto failed = SetDelivery(options, door, program.delivery)) return *failed;

    if (plain) {
        appgen::plain::LineSettings lines;
        lines.input_charset = settings.input_charset;
        lines.output = cp437 ? appgen::OutputEncoding::kCp437 : appgen::OutputEncoding::kUtf8;
        lines.delivery = program.delivery;
        lines.idle_timeout_ms = settings.idle_timeout_ms;
        lines.time_limit_ms = settings.time_limit_ms;
        lines.first_line = why_lines;
        return RunPlain(options, door, lines);
    }
    return RunScreens(options, door, settings, program);
}
