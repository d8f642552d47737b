// The program entry. Run bare, appgen starts straight into the title screen;
// --help and --version answer without touching the terminal.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/failure.h"
#include "core/terminal_caps.h"
#include "door/dropfile.h"
#include "shell/delivery_settings.h"
#include "shell/launch.h"
#include "shell/options.h"
#include "shell/pack_actions.h"
#include "shell/program.h"
#include "shell/run_session.h"
#include "shell/staff_actions.h"
#include "system/board_socket.h"
#include "system/host.h"
#include "system/process.h"
#include "system/terminfo.h"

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
        default: return appgen::RunStaff(options, detected);
    }

    // A group's own forms, read and checked whole before anything else: a
    // pack with a fault never starts a session.
    std::shared_ptr<const appgen::packs::Pack> pack;
    if (options.forms) {
        pack = appgen::CheckedPack(*options.forms);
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
    if (const auto failed = appgen::SetDelivery(options, door, program.delivery)) return *failed;
    if (program.pack && program.delivery.mail) program.delivery.mail->kinds = program.pack->Kinds();

    if (plan.lines) {
        return appgen::OverLink(plan, socket, appgen::TerminalMode::kLines,
                                [&](appgen::Transport& transport, const appgen::TerminalTransport* terminal) {
                                    return appgen::RunLines(transport, terminal, plan, program.pack.get(),
                                                            program.delivery);
                                });
    }
    return appgen::OverLink(plan, socket, appgen::TerminalMode::kRaw,
                            [&](appgen::Transport& transport, const appgen::TerminalTransport* terminal) {
                                return appgen::RunScreens(transport, terminal, plan.session,
                                                          [&] { appgen::RunProgram(program); });
                            });
}
