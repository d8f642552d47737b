// The program entry. Run bare, appgen starts straight into the title screen;
// --help and --version answer without touching the terminal.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>
#include <variant>

#include "console/console.h"
#include "delivery/delivery.h"
#include "system/host.h"
#include "system/process.h"
#include "system/terminal_transport.h"
#include "console/session.h"
#include "system/board_socket.h"
#include "system/socket_transport.h"
#include "core/failure.h"
#include "core/terminal_caps.h"
#include "system/terminfo.h"
#include "door/dropfile.h"
#include "model/application_file.h"
#include "shell/launch.h"
#include "shell/options.h"
#include "shell/pack_actions.h"
#include "plain/line_session.h"
#include "plain/plain_program.h"
#include "shell/program.h"
#include "staff/export.h"
#include "staff/list.h"
#include "staff/review.h"
#include "staff/review_screen.h"
#include "staff/show.h"
#include "system/decisions_file.h"
#include "system/monotonic_clock.h"

#ifndef APPGEN_VERSION
#define APPGEN_VERSION "0.0.0"
#endif

namespace {

// How long a board that waits for its door to connect back has to answer.
constexpr int kDoorConnectTimeoutMs = 3000;

// Prints `text` on standard output; a failed write is an error (exit 1).
int Answer(const char* text) {
    std::fputs(text, stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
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

appgen::MailSettings MailSettingsOf(const appgen::Options& options) {
    appgen::MailSettings mail;
    mail.to = *options.mail;
    mail.from = options.mail_from ? *options.mail_from : "appgen@" + appgen::FullMachineName();
    if (appgen::AddressProblem(mail.from)) mail.from = "appgen@localhost";
    if (options.sendmail) mail.sendmail = *options.sendmail;
    mail.timeout_ms = options.mail_timeout.value_or(appgen::kDefaultMailTimeoutSeconds) * 1000;
    mail.ending = appgen::signals::EndRaised;
    return mail;
}

appgen::staff::ExportOptions ExportOptionsOf(const appgen::Options& options) {
    appgen::staff::ExportOptions exported;
    exported.format = options.format;
    if (options.kind) exported.kind = appgen::model::KindNamed(*options.kind);
    exported.state = options.state;
    return exported;
}

// Runs `run` over the link: the caller's socket when there is one (telnet
// on it as the plan says, the process's signals beside it), otherwise
// descriptors 0 and 1 in `mode`. `run` gets the transport, and the terminal
// transport when it is descriptors 0 and 1.
template <class Run>
int OverLink(const appgen::LaunchPlan& plan, const appgen::Handle* socket, appgen::TerminalMode mode, const Run& run) {
    if (socket) {
        appgen::SignalEvents signals;
        appgen::SocketTransportOptions link;
        link.telnet = plan.telnet;
        link.outside = {signals.WakeFd(), [&] { return signals.Take(); }};
        appgen::SocketTransport transport(*socket, link);
        return run(transport, nullptr);
    }
    // In a door on standard input and output, standard error is the caller's
    // screen too: nothing may go there once the session starts.
    if (plan.silence_standard_error) appgen::SilenceStandardError();
    appgen::TerminalTransport transport(plan.telnet, mode);
    return run(transport, &transport);
}

// A session of screens running `program` over `transport`; a terminal of the
// applicant's own keeps what it showed in its scrollback.
int RunScreens(appgen::Transport& transport, const appgen::TerminalTransport* terminal,
               appgen::SessionSettings settings, const std::function<void()>& program) {
    settings.keep_scrollback = terminal && terminal->OutputIsTerminal();
    appgen::MonotonicClock clock;
    appgen::Session session(transport, clock, settings);
    return Finish(appgen::RunOnConsole(session, program));
}

// The line mode over `transport`.
int RunLines(appgen::Transport& transport, const appgen::TerminalTransport* terminal, const appgen::LaunchPlan& plan,
             const appgen::packs::Pack* pack,
             const appgen::DeliverySettings& delivery) {
    appgen::plain::LineSettings line = plan.line;
    if (pack) {
        line.kinds = pack->Kinds();
        line.group = pack->group;
    }
    line.delivery = delivery;
    if (terminal) appgen::SetLineEnds(plan, terminal->InputIsTerminal(), terminal->OutputIsTerminal(), line);
    appgen::MonotonicClock clock;
    appgen::plain::LineSession session(transport, clock, line);
    return Finish(appgen::plain::RunLines(session, appgen::plain::RunPlainProgram));
}

// The form pack of --forms DIR, read and checked whole; none, with every
// fault on standard error, when it has one.
std::shared_ptr<const appgen::packs::Pack> CheckedPack(const std::string& dir) {
    const appgen::packs::PackCheck check = appgen::LoadPack(dir);
    for (const appgen::Failure& fault : check.faults) std::fprintf(stderr, "appgen: %s\n", fault.Message().c_str());
    return check.pack;
}

// --show, --list and --mail-pending: the group's side, never a session of an applicant's.
int RunStaff(const appgen::Options& options, const appgen::Result<appgen::TerminalCaps>& detected) {
    if (options.format == appgen::exporting::Format::kXlsx && appgen::StandardOutputIsTerminal()) {
        // A workbook is no text: its bytes would garble the terminal.
        std::fprintf(stderr, "appgen: --format xlsx writes a workbook, not text: send standard output to a file "
                             "(appgen ... --format xlsx > applications.xlsx)\n");
        return 2;
    }
    switch (options.action) {
        case appgen::Options::Action::kList:
            if (options.forms) {
                // Files of a group's own kinds, read by its pack: the table alone, for now.
                if (options.format != appgen::exporting::Format::kText || options.kind) {
                    std::fprintf(stderr, "appgen: --forms with --list gives the table, without --format or --kind, for now\n");
                    return 2;
                }
                const auto pack = CheckedPack(*options.forms);
                if (!pack) return 2;
                return appgen::staff::RunList(options.path.c_str(), appgen::StandardOutputWidth(), nullptr, stdout, stderr,
                                              options.state, options.maildir, pack->Kinds());
            }
            if (options.format != appgen::exporting::Format::kText) {
                return appgen::staff::RunListExport(options.path.c_str(), ExportOptionsOf(options), stdout, stderr,
                                                    options.maildir);
            }
            return appgen::staff::RunList(options.path.c_str(), appgen::StandardOutputWidth(),
                                          ExportOptionsOf(options).kind, stdout, stderr, options.state,
                                          options.maildir);
        case appgen::Options::Action::kShow: {
            // A file of a group's own kinds, read by its pack: the filled form alone, for now.
            std::shared_ptr<const appgen::packs::Pack> pack;
            if (options.forms) {
                if (options.format != appgen::exporting::Format::kText) {
                    std::fprintf(stderr, "appgen: --forms with --show draws the form, not --format json or csv, for now\n");
                    return 2;
                }
                pack = CheckedPack(*options.forms);
                if (!pack) return 2;
            }
            if (options.format != appgen::exporting::Format::kText) {
                return appgen::staff::RunShowExport(options.path.c_str(), ExportOptionsOf(options), stdout, stderr,
                                                    options.maildir);
            }
            const bool no_colour = !appgen::Environment("NO_COLOR").value_or("").empty();
            const appgen::ShowPlan plan =
                appgen::PlanShow(options, detected, appgen::StandardOutputIsTerminal(), no_colour);
            if (plan.way == appgen::ShowWay::kLines) {
                if (pack) {
                    std::fprintf(stderr, "appgen: --forms with --show draws the form, not its lines, for now\n");
                    return 2;
                }
                return appgen::staff::RunShowLines(options.path.c_str(), plan.first_line, stdout, stderr,
                                                   options.maildir);
            }
            appgen::staff::ShowOptions show;
            show.caps = plan.caps;
            show.maildir = options.maildir;
            if (pack) show.kinds = pack->Kinds();
            if (plan.way == appgen::ShowWay::kForm) {
                appgen::SessionSettings settings;
                settings.caps = show.caps;
                show.on_terminal = [settings](const appgen::staff::Application& application) {
                    return OverLink(appgen::LaunchPlan{}, nullptr, appgen::TerminalMode::kRaw,
                                    [&](appgen::Transport& transport, const appgen::TerminalTransport* terminal) {
                                        return RunScreens(transport, terminal, settings,
                                                          [&] { appgen::staff::ShowApplication(application); });
                                    });
                };
            }
            return appgen::staff::RunShow(options.path.c_str(), show);
        }
        case appgen::Options::Action::kReview: {
            appgen::staff::ReviewDesk desk;
            desk.directory = options.path;
            desk.staff = appgen::LoginName();
            desk.now_text = [] { return appgen::UtcTimeText(appgen::UnixTime()); };
            if (options.mail) desk.mail = MailSettingsOf(options);
            desk.maildir = options.maildir;
            // Each message that is no application is said once, on standard
            // error: at once as lines, after the screens are given back.
            std::set<std::string> skipped;
            std::vector<std::string> said_later;
            bool lines = options.presentation == appgen::Presentation::kPlain ||
                         !appgen::StandardOutputIsTerminal() || !appgen::StandardInputIsTerminal();
            if (!lines && options.charset != appgen::Charset::kCp437 && !detected) {
                // A terminal that cannot place the cursor gets the review as lines, and why.
                std::printf("appgen: %s; the review goes on as lines.\n", detected.failure().Message().c_str());
                lines = true;
            }
            desk.skipped = [&](const std::string& line) {
                if (!skipped.insert(line).second) return;
                if (lines) {
                    std::fprintf(stderr, "appgen: %s\n", line.c_str());
                } else {
                    said_later.push_back(line);
                }
            };
            if (lines) return appgen::staff::RunPlainReview(desk, stdin, stdout);
            appgen::SessionSettings settings;
            settings.caps = appgen::ShowCaps(options, detected);
            const int status = OverLink(appgen::LaunchPlan{}, nullptr, appgen::TerminalMode::kRaw,
                                        [&](appgen::Transport& transport, const appgen::TerminalTransport* terminal) {
                                            return RunScreens(transport, terminal, settings,
                                                              [&] { appgen::staff::RunReviewScreen(desk); });
                                        });
            for (const std::string& line : said_later) std::fprintf(stderr, "appgen: %s\n", line.c_str());
            return status;
        }
        case appgen::Options::Action::kCheckForms:
            return appgen::RunCheckForms(options.path, options.preview, appgen::ShowCaps(options, detected), stdout,
                                         stderr);
        case appgen::Options::Action::kWriteForms: return appgen::RunWriteForms(options.path, stdout, stderr);
        case appgen::Options::Action::kMailPending:
            return appgen::RunMailPending(options.path, MailSettingsOf(options), [](const std::string& line) {
                std::fprintf(stderr, "%s\n", line.c_str());
            });
        default: return 2;
    }
}

// Where the applications go and who the applicant is; the spool is found out
// now, not after the applicant has typed everything. An exit status when it
// cannot take applications.
std::optional<int> SetDelivery(const appgen::Options& options, const std::optional<appgen::door::DropInfo>& door,
                               appgen::DeliverySettings& delivery) {
    appgen::SourceFacts facts;
    if (door) {
        facts.door_alias = door->alias;
        facts.door_node = std::to_string(door->node);
    }
    facts.remote_addr = appgen::Environment("REMOTE_ADDR");
    const std::string server = appgen::Environment("SERVER_SOFTWARE").value_or("");
    facts.web = server.starts_with("appgen-web") || server.starts_with("websocketd");
    facts.ssh_client = appgen::Environment("SSH_CLIENT");
    if (!facts.ssh_client) facts.ssh_client = appgen::Environment("SSH_CONNECTION");
    if (options.spool) {
        if (const auto problem = appgen::CheckSpool(*options.spool, &delivery.spool)) {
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

// The connection back to a board that waits for its door.
appgen::Result<appgen::Handle> ConnectBack(const appgen::ConnectAddress& address) {
    const auto& [host, port] = address;
    appgen::Result<appgen::Handle> connection = appgen::ConnectToBoard(host, port, kDoorConnectTimeoutMs);
    if (connection) return connection;
    const std::string shown = host.find(':') == std::string::npos ? host : "[" + host + "]";
    return appgen::Failure{"cannot connect to the board at " + appgen::Printable(shown) + ":" + std::to_string(port),
                           connection.failure().why, connection.failure().cause};
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = appgen::ParseOptions(argc, argv);
    if (!parsed) {
        std::fprintf(stderr, "appgen: %s; see 'appgen --help'\n", parsed.failure().Message().c_str());
        return 2;
    }
    const appgen::Options& options = *parsed;
    const char* term = std::getenv("TERM");
    const appgen::Result<appgen::TerminalCaps> detected =
        appgen::DetectCaps(term, std::getenv("COLORTERM"), appgen::InsideMultiplexer());
    switch (options.action) {
        case appgen::Options::Action::kHelp: return Answer(appgen::HelpText().c_str());
        case appgen::Options::Action::kVersion: return Answer("appgen " APPGEN_VERSION "\n");
        case appgen::Options::Action::kRun: break;
        default: return RunStaff(options, detected);
    }

    // A group's own forms, read and checked whole before anything else: a
    // pack with a fault never starts a session.
    std::shared_ptr<const appgen::packs::Pack> pack;
    if (options.forms) {
        pack = CheckedPack(*options.forms);
        if (!pack) return 2;
    }

    // A board's door: the drop file read, and every fault in it told, and the
    // connection back to a board that waits for one made, before the screen
    // is touched.
    std::optional<appgen::door::DropInfo> door;
    if (options.door) {
        auto read = appgen::door::ReadDropFile(*options.door);
        if (!read) {
            std::fprintf(stderr, "appgen: %s\n", read.failure().Message().c_str());
            return 2;
        }
        door = std::move(read).value();
    }
    const appgen::LaunchPlan plan = appgen::PlanLaunch(options, detected, appgen::DefaultEncodingFor(term), door);
    const appgen::Handle* socket = plan.link == appgen::Link::kHandedSocket ? &*door->socket : nullptr;
    std::optional<appgen::Handle> connected;
    if (plan.link == appgen::Link::kBoardConnection) {
        auto connection = ConnectBack(*plan.connect);
        if (!connection) {
            std::fprintf(stderr, "appgen: %s\n", connection.failure().Message().c_str());
            return 2;
        }
        connected = std::move(connection).value();
        socket = &*connected;
    }
    appgen::ProgramState program;
    program.pack = std::move(pack);
    if (const auto failed = SetDelivery(options, door, program.delivery)) return *failed;
    if (pack && program.delivery.mail) program.delivery.mail->kinds = pack->Kinds();

    if (plan.lines) {
        return OverLink(plan, socket, appgen::TerminalMode::kLines,
                        [&](appgen::Transport& transport, const appgen::TerminalTransport* terminal) {
                            return RunLines(transport, terminal, plan, program.pack.get(), program.delivery);
                        });
    }
    return OverLink(plan, socket, appgen::TerminalMode::kRaw,
                    [&](appgen::Transport& transport, const appgen::TerminalTransport* terminal) {
                        return RunScreens(transport, terminal, plan.session, [&] { appgen::RunProgram(program); });
                    });
}
