// How an applicant's run starts, decided before anything is touched: the line
// mode or the screens, the character set, where the applicant's bytes come and
// go (descriptors 0 and 1, the caller's socket a board handed over, or a
// connection back to the board), telnet, and the session's clock. Pure code:
// the options, what the terminal's entry says and what the drop file says go
// in, the plan comes out; the entry point carries it out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "console/session.h"
#include "core/terminal_caps.h"
#include "door/dropfile.h"
#include "plain/line_session.h"
#include "shell/options.h"
#include "system/terminfo.h"

namespace appgen {

// A door's idle timeout unless --idle-timeout says otherwise.
inline constexpr std::int64_t kDoorIdleTimeoutMs = 600'000;

// Where the applicant's bytes come and go.
enum class Link : std::uint8_t {
    kStandard,         // descriptors 0 and 1: a terminal, pipes, a board's pseudo-terminal
    kHandedSocket,     // the caller's socket, its number in the drop file (DropInfo::socket)
    kBoardConnection,  // a connection made back to a board that waits for it (--door-connect)
};

struct LaunchPlan {
    bool door = false;  // a board's door (--door)
    Link link = Link::kStandard;
    std::optional<ConnectAddress> connect;  // kBoardConnection: where the board waits
    bool telnet = false;                    // a telnet stream on the link
    // A door on standard input and output: standard error is the caller's
    // screen too, so nothing may go there once the session starts.
    bool silence_standard_error = false;
    bool cp437 = false;  // code page 437 out and in, not UTF-8
    bool lines = false;  // the line mode, not the screens
    // The screens' session: the terminal's profile, the keys' charset, the clock.
    SessionSettings session;
    // The line mode's settings (without the delivery, which the entry point
    // adds): the first line says why the line mode was chosen, when it was
    // not asked for.
    plain::LineSettings line;
};

// The plan for a run of the applicant's side (Options::Action::kRun).
// `detected` is what TERM's entry says, `term_encoding` the encoding TERM
// implies (DefaultEncodingFor), `door` what the drop file of --door says.
LaunchPlan PlanLaunch(const Options& options, const Result<TerminalCaps>& detected, OutputEncoding term_encoding,
                      const std::optional<door::DropInfo>& door);

// What --show draws with: the terminal's colours where it has an entry, 16
// otherwise, in UTF-8; code page 437 bytes when --charset cp437 asks.
TerminalCaps ShowCaps(const Options& options, const Result<TerminalCaps>& detected);

// How --show shows a file.
enum class ShowWay : std::uint8_t {
    kForm,   // drawn in its form on the terminal until a key
    kText,   // the filled form once as text (standard output is no terminal)
    kLines,  // "Field: answer" lines, no escape sequence
};

struct ShowPlan {
    ShowWay way = ShowWay::kText;
    TerminalCaps caps;       // kForm and kText: what the form is drawn with
    std::string first_line;  // kLines not asked for: why the lines were chosen
};

// --show: the lines with --plain; on a terminal the form, but lines (and a
// first line that says why) where the terminal cannot place the cursor and
// neither --full-screen nor --charset cp437 says to draw anyway; otherwise
// the form as text. `no_colour`: NO_COLOR is set, so the form has no colours
// (bright and blinking cells as the monochrome profile shows them).
ShowPlan PlanShow(const Options& options, const Result<TerminalCaps>& detected, bool output_is_terminal,
                  bool no_colour);

// The line mode on standard input and output, once it is known whether they
// are terminals: a terminal of the applicant's own echoes and edits the line
// itself; its driver makes LF a line end, and pipes and files of our own take
// LF; a board that pipes its caller's bytes gets CR LF.
void SetLineEnds(const LaunchPlan& plan, bool input_is_terminal, bool output_is_terminal,
                 plain::LineSettings& line);

}  // namespace appgen
