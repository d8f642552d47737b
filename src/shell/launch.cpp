// The launch plan: every choice of how a run starts, from the options, the
// terminal's entry and the drop file, with no call to the system.
#include "shell/launch.h"

namespace appgen {

LaunchPlan PlanLaunch(const Options& options, const Result<TerminalCaps>& detected, OutputEncoding term_encoding,
                      const std::optional<door::DropInfo>& door) {
    LaunchPlan plan;
    plan.door = door.has_value();
    if (door && options.door_connect) {
        // The board speaks telnet with the caller and passes plain bytes on.
        plan.link = Link::kBoardConnection;
        plan.connect = options.door_connect;
        plan.telnet = options.telnet.value_or(false);
    } else if (door && door->socket) {
        plan.link = Link::kHandedSocket;
        plan.telnet = options.telnet.value_or(true);
    } else {
        plan.link = Link::kStandard;
        plan.silence_standard_error = door.has_value();
        plan.telnet = options.telnet.value_or(false);
    }

    // A board's callers have code page 437 terminals, whatever TERM the board passes on.
    plan.cp437 = options.charset ? *options.charset == Charset::kCp437
                                 : door.has_value() || term_encoding == OutputEncoding::kCp437;
    // The line mode when asked for; otherwise for a terminal that cannot
    // place the cursor, and for a board's caller whose terminal is ASCII.
    std::string why_lines;
    if (!options.presentation) {
        if (door && !door->ansi) {
            why_lines = "The board says your terminal shows plain text (ASCII).\nThe questions come one line at a time.";
        } else if (!door && !plan.cp437 && !detected) {
            why_lines = "appgen: " + detected.failure().Message() + ".\nThe questions come one line at a time.";
        }
    }
    plan.lines = options.presentation ? *options.presentation == Presentation::kPlain : !why_lines.empty();

    SessionSettings& settings = plan.session;
    if (plan.cp437) {
        settings.caps = BbsCaps();
    } else if (!detected && !plan.lines) {
        // Asked to draw anyway: the plainest ANSI terminal.
        settings.caps = TerminalCaps::Xterm(ColourMode::kAnsi16);
        settings.caps.encoding = OutputEncoding::kUtf8;
    } else {
        settings.caps = detected ? *detected : TerminalCaps{};
        settings.caps.encoding = OutputEncoding::kUtf8;
    }
    settings.input_charset = plan.cp437 ? InputCharset::kCp437 : InputCharset::kUtf8;

    // The clock: the idle timeout, a board's time left, the link's rate.
    if (options.idle_timeout) {
        settings.idle_timeout_ms = std::int64_t{*options.idle_timeout} * 1000;
    } else if (door) {
        settings.idle_timeout_ms = kDoorIdleTimeoutMs;
    }
    if (door) {
        if (door->minutes_left) settings.time_limit_ms = std::int64_t{*door->minutes_left} * 60'000;
        // A telnet caller's figure is the board's invention; a serial line's is the modem's.
        if (door->comm == door::CommType::kSerial && door->baud) {
            settings.link_bytes_per_second = static_cast<std::uint32_t>(*door->baud / 10);
        }
        settings.ask_size = true;
    }
    // Ten bits a byte on the line: a start bit, eight, a stop bit.
    if (options.baud) settings.link_bytes_per_second = static_cast<std::uint32_t>(*options.baud / 10);

    plain::LineSettings& line = plan.line;
    line.input_charset = settings.input_charset;
    line.output = plan.cp437 ? OutputEncoding::kCp437 : OutputEncoding::kUtf8;
    line.idle_timeout_ms = settings.idle_timeout_ms;
    line.time_limit_ms = settings.time_limit_ms;
    line.first_line = why_lines;
    return plan;
}

TerminalCaps ShowCaps(const Options& options, const Result<TerminalCaps>& detected) {
    if (options.charset == Charset::kCp437) return BbsCaps();
    TerminalCaps caps = detected ? *detected : TerminalCaps::Xterm(ColourMode::kAnsi16);
    caps.encoding = OutputEncoding::kUtf8;
    return caps;
}

ShowPlan PlanShow(const Options& options, const Result<TerminalCaps>& detected, bool output_is_terminal,
                  bool no_colour) {
    ShowPlan plan;
    plan.caps = ShowCaps(options, detected);
    if (no_colour) plan.caps.colours = ColourMode::kMonochrome;
    const bool asked_for_form = options.presentation == Presentation::kFullScreen || options.charset == Charset::kCp437;
    if (options.presentation == Presentation::kPlain) {
        plan.way = ShowWay::kLines;
    } else if (!output_is_terminal) {
        plan.way = ShowWay::kText;
    } else if (!detected && !asked_for_form) {
        plan.way = ShowWay::kLines;
        plan.first_line = "appgen: " + detected.failure().Message() + ".\nThe application comes as lines of text, one answer a line.";
    } else {
        plan.way = ShowWay::kForm;
    }
    return plan;
}

void SetLineEnds(const LaunchPlan& plan, bool input_is_terminal, bool output_is_terminal,
                 plain::LineSettings& line) {
    if (plan.link != Link::kStandard) return;
    line.terminal_echoes = input_is_terminal && !plan.telnet;
    const bool own_terminal = input_is_terminal && output_is_terminal;
    if (!plan.telnet && (own_terminal || !plan.door)) line.line_end.assign(1, '\n');  // (not = "\n": a false -Wrestrict in GCC 12)
}

}  // namespace appgen
