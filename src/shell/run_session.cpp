// Running a session over its link.
#include "shell/run_session.h"

#include <cstdio>

#include "console/console.h"
#include "plain/line_session.h"
#include "plain/plain_program.h"
#include "system/monotonic_clock.h"
#include "system/process.h"
#include "system/signals.h"
#include "system/socket_transport.h"

namespace appgen {

// Ends as the program ended: the report on standard output once the terminal
// is given back, the signal that ended it, or the exit code.
int Finish(const ProgramEnd& end) {
    if (!end.report.empty()) {
        std::fputs(end.report.c_str(), stdout);
        std::fputs("\n", stdout);
        std::fflush(stdout);
    }
    if (end.signal != 0) EndBySignal(end.signal);
    return end.exit_code;
}

// Runs `run` over the link: the caller's socket when there is one (telnet
// on it as the plan says, the process's signals beside it), otherwise
// descriptors 0 and 1 in `mode`. `run` gets the transport, and the terminal
// transport when it is descriptors 0 and 1.
int OverLink(const LaunchPlan& plan, const Handle* socket, TerminalMode mode,
             const LinkRun& run) {
    if (socket) {
        SignalEvents signals;
        SocketTransportOptions link;
        link.telnet = plan.telnet;
        link.outside = {signals.WakeFd(), [&] { return signals.Take(); }};
        SocketTransport transport(*socket, link);
        return run(transport, nullptr);
    }
    // In a door on standard input and output, standard error is the caller's
    // screen too: nothing may go there once the session starts.
    if (plan.silence_standard_error) SilenceStandardError();
    TerminalTransport transport(plan.telnet, mode);
    return run(transport, &transport);
}

// A session of screens running `program` over `transport`; a terminal of the
// applicant's own keeps what it showed in its scrollback.
int RunScreens(Transport& transport, const TerminalTransport* terminal,
               SessionSettings settings, const std::function<void()>& program) {
    settings.keep_scrollback = terminal && terminal->OutputIsTerminal();
    MonotonicClock clock;
    Session session(transport, clock, settings);
    return Finish(RunOnConsole(session, program));
}

// The line mode over `transport`.
int RunLines(Transport& transport, const TerminalTransport* terminal, const LaunchPlan& plan,
             const packs::Pack* pack,
             const DeliverySettings& delivery) {
    plain::LineSettings line = plan.line;
    if (pack) {
        line.kinds = pack->Kinds();
        line.group = pack->group;
    }
    line.delivery = delivery;
    if (terminal) SetLineEnds(plan, terminal->InputIsTerminal(), terminal->OutputIsTerminal(), line);
    MonotonicClock clock;
    plain::LineSession session(transport, clock, line);
    return Finish(plain::RunLines(session, plain::RunPlainProgram));
}

}  // namespace appgen
