// The launch plan as a table: a command line, what TERM's entry says and what
// the drop file says, and how the run starts (the line mode or the screens,
// the character set, the link and telnet on it, the session's clock).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/launch.h"

namespace appgen {
namespace {

// The three outcomes of looking up the terminal that matter to the plan: usable, unusable and the
// ANSI-BBS profile.
enum class Term { kXterm, kDumb, kAnsiBbs };

// Stands in for the real lookup. The failure's wording matters, because the plan repeats it in the
// line shown to the applicant, and the tests search for it there.
Result<TerminalCaps> Detected(Term term) {
    switch (term) {
        case Term::kXterm: return TerminalCaps::Xterm(ColourMode::kIndexed256);
        case Term::kDumb:
            return Failure{"", "the terminal type \"dumb\" cannot place the cursor", Cause::kUnsupported};
        case Term::kAnsiBbs: return BbsCaps();
    }
    // Each enumerator returns inside the switch; this line keeps the function from running off its
    // end.
    return BbsCaps();
}

// PlanLaunch takes the encoding as an argument of its own, since a failed lookup yields no caps to
// read it from.
OutputEncoding EncodingOf(Term term) { return term == Term::kAnsiBbs ? OutputEncoding::kCp437 : OutputEncoding::kUtf8; }

// The drop files of the cases: none, or a caller on standard input and
// output, on a handed-over socket or on a serial line, ANSI or ASCII.
enum class Drop { kNone, kStdio, kStdioAscii, kSocket, kSocketAscii, kSerial2400 };

// An empty result means that the run is no door at all, which is different from a door with
// default values.
std::optional<door::DropInfo> DropOf(Drop drop) {
    if (drop == Drop::kNone) return std::nullopt;
    door::DropInfo info;
    // Must agree with kDoorTime, which is the same 42 minutes in milliseconds.
    info.minutes_left = 42;
    // The cases that keep this figure and give no --baud expect a rate of 0, so the plan must not
    // pace such a caller by it.
    info.baud = 115200;  // a telnet caller's made-up figure
    info.ansi = drop != Drop::kStdioAscii && drop != Drop::kSocketAscii;
    if (drop == Drop::kSocket || drop == Drop::kSocketAscii) {
        info.comm = door::CommType::kTelnet;
        // Only a number to plan with; the test opens no descriptor 7.
        info.socket = Handle::Borrow(7);
    }
    if (drop == Drop::kSerial2400) {
        info.comm = door::CommType::kSerial;
        // A serial caller's speed does count: at ten bits a byte, 2400 baud becomes the 240 bytes
        // a second of SerialCallerPacedByItsModem.
        info.baud = 2400;
    }
    return info;
}

// Names the expected caps without building them in the table; the test turns each value into real
// caps.
enum class Caps { kDetected, kBbs, kPlainAnsi };

constexpr std::int64_t kDoorIdle = kDoorIdleTimeoutMs;
// 42 * 60,000 = 2,520,000 ms.
constexpr std::int64_t kDoorTime = 42 * 60'000;

// The members up to the drop file are the input and the rest is the expected plan. The rows are
// filled by position, so a new member has to be added to each row in the same place.
struct Case {
    const char* name;
    std::vector<const char*> args;
    Term term;
    Drop drop;
    // What the plan must say.
    bool lines;
    // A non-empty value also demands the fixed closing sentence that the test checks.
    const char* first_line;  // part of it; "" for none
    bool cp437;
    Caps caps;
    Link link;
    bool telnet;
    bool silence;
    // Empty means no limit, as in the runs without a door that do not ask for one.
    std::optional<std::int64_t> idle_ms;
    std::optional<std::int64_t> time_ms;
    std::uint32_t rate;  // bytes a second; 0: not known
};

// Neighbouring rows differ in little, so that each pins one rule. A handed-over socket speaks
// telnet unless told not to, while a connection back to the board does so only when asked.
// Standard error is silenced for doors on the standard streams and left alone on the other two
// links. A door's ANSI flag outweighs TERM, so a dumb terminal still gets the screens there, and
// an ASCII caller gets lines unless --full-screen is given.
const Case kCases[] = {
    {"BareOnXterm", {}, Term::kXterm, Drop::kNone, false, "", false, Caps::kDetected, Link::kStandard, false, false,
     std::nullopt, std::nullopt, 0},
    {"TermDumbGivesLinesAndSaysWhy", {}, Term::kDumb, Drop::kNone, true, "cannot place the cursor.\nThe questions",
     false, Caps::kPlainAnsi, Link::kStandard, false, false, std::nullopt, std::nullopt, 0},
    {"TermDumbFullScreenDrawsPlainAnsi", {"--full-screen"}, Term::kDumb, Drop::kNone, false, "", false,
     Caps::kPlainAnsi, Link::kStandard, false, false, std::nullopt, std::nullopt, 0},
    {"PlainOnXtermSaysNothingFirst", {"--plain"}, Term::kXterm, Drop::kNone, true, "", false, Caps::kDetected,
     Link::kStandard, false, false, std::nullopt, std::nullopt, 0},
    {"BbsTermIsCp437", {}, Term::kAnsiBbs, Drop::kNone, false, "", true, Caps::kBbs, Link::kStandard, false, false,
     std::nullopt, std::nullopt, 0},
    {"BbsTermAskedUtf8", {"--charset", "utf8"}, Term::kAnsiBbs, Drop::kNone, false, "", false, Caps::kDetected,
     Link::kStandard, false, false, std::nullopt, std::nullopt, 0},
    {"DumbTermAskedCp437Draws", {"--charset", "cp437"}, Term::kDumb, Drop::kNone, false, "", true, Caps::kBbs,
     Link::kStandard, false, false, std::nullopt, std::nullopt, 0},
    {"TelnetOnStandardStreams", {"--telnet", "on", "--idle-timeout", "90", "--baud", "9600"}, Term::kXterm,
     Drop::kNone, false, "", false, Caps::kDetected, Link::kStandard, true, false, 90'000, std::nullopt, 960},
    {"StdioDoorIsCp437AndSilent", {"--door", "d"}, Term::kXterm, Drop::kStdio, false, "", true, Caps::kBbs,
     Link::kStandard, false, true, kDoorIdle, kDoorTime, 0},
    {"StdioDoorOnDumbTermStillDraws", {"--door", "d"}, Term::kDumb, Drop::kStdio, false, "", true, Caps::kBbs,
     Link::kStandard, false, true, kDoorIdle, kDoorTime, 0},
    {"AsciiDoorGivesLines", {"--door", "d"}, Term::kXterm, Drop::kStdioAscii, true, "plain text (ASCII)", true,
     Caps::kBbs, Link::kStandard, false, true, kDoorIdle, kDoorTime, 0},
    {"AsciiDoorFullScreenDraws", {"--door", "d", "--full-screen"}, Term::kXterm, Drop::kStdioAscii, false, "", true,
     Caps::kBbs, Link::kStandard, false, true, kDoorIdle, kDoorTime, 0},
    {"SocketDoorSpeaksTelnet", {"--door", "d", "--idle-timeout", "30"}, Term::kXterm, Drop::kSocket, false, "", true,
     Caps::kBbs, Link::kHandedSocket, true, false, 30'000, kDoorTime, 0},
    {"SocketDoorTelnetOff", {"--door", "d", "--telnet", "off"}, Term::kXterm, Drop::kSocket, false, "", true,
     Caps::kBbs, Link::kHandedSocket, false, false, kDoorIdle, kDoorTime, 0},
    {"AsciiSocketDoorLinesOnTheSocket", {"--door", "d"}, Term::kXterm, Drop::kSocketAscii, true, "ASCII", true,
     Caps::kBbs, Link::kHandedSocket, true, false, kDoorIdle, kDoorTime, 0},
    {"ConnectBackWinsOverTheHandle", {"--door", "d", "--door-connect", "5000"}, Term::kXterm, Drop::kSocket, false,
     "", true, Caps::kBbs, Link::kBoardConnection, false, false, kDoorIdle, kDoorTime, 0},
    {"ConnectBackLinesTalkToTheBoard", {"--door", "d", "--door-connect", "[::1]:5000"}, Term::kXterm,
     Drop::kStdioAscii, true, "ASCII", true, Caps::kBbs, Link::kBoardConnection, false, false, kDoorIdle, kDoorTime,
     0},
    {"ConnectBackTelnetOn", {"--door", "d", "--door-connect", "5000", "--telnet", "on", "--plain"}, Term::kXterm,
     Drop::kStdio, true, "", true, Caps::kBbs, Link::kBoardConnection, true, false, kDoorIdle, kDoorTime, 0},
    {"SerialCallerPacedByItsModem", {"--door", "d"}, Term::kXterm, Drop::kSerial2400, false, "", true, Caps::kBbs,
     Link::kStandard, false, true, kDoorIdle, kDoorTime, 240},
    {"BaudWinsOverTheModem", {"--door", "d", "--baud", "1200"}, Term::kXterm, Drop::kSerial2400, false, "", true,
     Caps::kBbs, Link::kStandard, false, true, kDoorIdle, kDoorTime, 120},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class LaunchTable : public ::testing::TestWithParam<Case> {};

TEST_P(LaunchTable, Plans) {
    const Case& c = GetParam();
    // ParseOptions expects a real argument vector, so the program's name goes in front and the
    // case's arguments follow it.
    std::vector<const char*> argv = {"appgen"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto parsed = ParseOptions(static_cast<int>(argv.size()), argv.data());
    // Has to stop the test on failure, because the parsed options are dereferenced below.
    ASSERT_TRUE(parsed) << parsed.failure().Message();
    const Result<TerminalCaps> detected = Detected(c.term);
    const LaunchPlan plan = PlanLaunch(*parsed, detected, EncodingOf(c.term), DropOf(c.drop));

    EXPECT_EQ(plan.lines, c.lines);
    // Tests the first character: an empty string ends at once, and then the plan must have nothing
    // to say.
    if (*c.first_line) {
        EXPECT_NE(plan.line.first_line.find(c.first_line), std::string::npos) << plan.line.first_line;
        EXPECT_TRUE(plan.line.first_line.ends_with("The questions come one line at a time."));
    } else {
        EXPECT_EQ(plan.line.first_line, "");
    }
    EXPECT_EQ(plan.cp437, c.cp437);
    // The default caps at the end are there for a failed lookup, which has no value to
    // dereference.
    TerminalCaps caps = c.caps == Caps::kBbs ? BbsCaps()
                        : c.caps == Caps::kPlainAnsi ? TerminalCaps::Xterm(ColourMode::kAnsi16)
                                                     : detected ? *detected : TerminalCaps{};
    // The detected caps may be the BBS profile with its own encoding. In BbsTermAskedUtf8 the user
    // asked for UTF-8, so the profile stays and only its encoding changes.
    if (c.caps != Caps::kBbs) caps.encoding = OutputEncoding::kUtf8;
    // The line mode draws nothing: its caps are whatever was detected.
    if (!c.lines) {
        EXPECT_TRUE(plan.session.caps == caps);
    }
    // One choice of character set has to hold for what is sent and what is typed, in the line mode
    // and on the screens alike.
    const OutputEncoding encoding = c.cp437 ? OutputEncoding::kCp437 : OutputEncoding::kUtf8;
    const InputCharset keys = c.cp437 ? InputCharset::kCp437 : InputCharset::kUtf8;
    EXPECT_EQ(plan.line.output, encoding);
    EXPECT_EQ(plan.session.input_charset, keys);
    EXPECT_EQ(plan.line.input_charset, keys);

    EXPECT_EQ(plan.link, c.link);
    EXPECT_EQ(plan.telnet, c.telnet);
    EXPECT_EQ(plan.silence_standard_error, c.silence);
    // An address to call exists exactly when the link is the board's connection. The ASSERT guards
    // nothing but consistency here, as the port is read only if there is an address.
    ASSERT_EQ(plan.connect.has_value(), c.link == Link::kBoardConnection);
    if (plan.connect) {
        // Both spellings in the table, "5000" and "[::1]:5000", must give the same port.
        EXPECT_EQ(plan.connect->port, 5000);
    }

    // The limits are stored twice, for the screens and for the line mode, and both copies must
    // agree whichever way the run goes.
    EXPECT_EQ(plan.session.idle_timeout_ms, c.idle_ms);
    EXPECT_EQ(plan.line.idle_timeout_ms, c.idle_ms);
    EXPECT_EQ(plan.session.time_limit_ms, c.time_ms);
    EXPECT_EQ(plan.line.time_limit_ms, c.time_ms);
    // Ten bits a byte again: --baud 9600 gives 960, and --baud 1200 gives 120 even though the drop
    // file says 2400.
    EXPECT_EQ(plan.session.link_bytes_per_second, c.rate);
    // The size is asked of each door's caller, whether or not the caller has ANSI, and not of a
    // run without a drop file.
    EXPECT_EQ(plan.session.ask_size, c.drop != Drop::kNone);
}

INSTANTIATE_TEST_SUITE_P(Runs, LaunchTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The line mode on descriptors 0 and 1: who echoes, and which line end goes out.
TEST(LaunchPlan, LineEndsOnStandardStreams) {
    // The first four flags are the input. Without telnet, the plain line feed stays when both ends
    // are terminals or the run is no door; a door with a pipe at either end gets CR LF. Echo is
    // left to the terminal if input comes from one and telnet is off.
    const struct {
        bool door, telnet, in_tty, out_tty;
        bool echoes;
        const char* end;
    } cases[] = {
        {false, false, true, true, true, "\n"},     // the applicant's own terminal
        {false, false, false, false, false, "\n"},  // pipes: a script
        {true, false, true, true, true, "\n"},      // a board's pseudo-terminal
        {true, false, false, false, false, "\r\n"}, // a board that pipes its caller's bytes
        {true, false, true, false, true, "\r\n"},
        {false, true, true, true, false, "\r\n"},   // a telnet stream through the pipes
    };
    for (const auto& c : cases) {
        // A fresh plan for each case keeps the default link, so only the door and telnet flags and
        // the two terminal flags vary.
        LaunchPlan plan;
        plan.door = c.door;
        plan.telnet = c.telnet;
        plain::LineSettings line;
        SetLineEnds(plan, c.in_tty, c.out_tty, line);
        // The failure message lists the flags in the order door, telnet, input, output.
        EXPECT_EQ(line.terminal_echoes, c.echoes) << c.door << c.telnet << c.in_tty << c.out_tty;
        EXPECT_EQ(line.line_end, c.end) << c.door << c.telnet << c.in_tty << c.out_tty;
    }
    // On a socket the program echoes, and the caller's terminal wants CR LF.
    LaunchPlan socket;
    // Both streams are passed as terminals on purpose: on a socket they must not count, or the
    // echo would be left to the wrong side.
    socket.link = Link::kHandedSocket;
    plain::LineSettings line;
    SetLineEnds(socket, true, true, line);
    EXPECT_FALSE(line.terminal_echoes);
    EXPECT_EQ(line.line_end, "\r\n");
}

// --show: the terminal's colours in UTF-8, 16 colours without an entry, the
// ANSI-BBS profile for code page 437.
TEST(LaunchPlan, ShowCaps) {
    Options options;
    TerminalCaps utf8_bbs = BbsCaps();
    // Without a --charset option the output is UTF-8 even if the terminal was recognised as
    // ANSI-BBS; its other capabilities are kept.
    utf8_bbs.encoding = OutputEncoding::kUtf8;
    EXPECT_TRUE(ShowCaps(options, Detected(Term::kXterm)) == TerminalCaps::Xterm(ColourMode::kIndexed256));
    EXPECT_TRUE(ShowCaps(options, Detected(Term::kAnsiBbs)) == utf8_bbs);
    TerminalCaps ansi16 = TerminalCaps::Xterm(ColourMode::kAnsi16);
    ansi16.encoding = OutputEncoding::kUtf8;
    EXPECT_TRUE(ShowCaps(options, Detected(Term::kDumb)) == ansi16);
    // An explicit code page 437 selects the BBS profile, so the failed lookup no longer matters.
    options.charset = Charset::kCp437;
    EXPECT_TRUE(ShowCaps(options, Detected(Term::kDumb)) == BbsCaps());
}

// --show: the form on a terminal that can take it, the text elsewhere, and
// the lines when asked for or where the form cannot be drawn (saying why,
// unless asked for); NO_COLOR takes the colours away.
TEST(LaunchPlan, ShowPlan) {
    // An empty presentation or charset means that the option was not given. The dumb terminal
    // appears four times: by itself it gets lines and the reason, into a pipe it gets the text
    // without a word, and either --full-screen or code page 437 brings the form back.
    const struct {
        const char* what;
        std::optional<Presentation> presentation;
        std::optional<Charset> charset;
        Term term;
        // Whether the output goes to a terminal, passed to PlanShow apart from the terminal type.
        bool terminal;
        ShowWay way;
        bool says_why;
    } cases[] = {
        {"a terminal", {}, {}, Term::kXterm, true, ShowWay::kForm, false},
        {"a pipe", {}, {}, Term::kXterm, false, ShowWay::kText, false},
        {"a pipe, TERM dumb", {}, {}, Term::kDumb, false, ShowWay::kText, false},
        {"--plain", Presentation::kPlain, {}, Term::kXterm, true, ShowWay::kLines, false},
        {"--plain into a pipe", Presentation::kPlain, {}, Term::kXterm, false, ShowWay::kLines, false},
        {"a dumb terminal", {}, {}, Term::kDumb, true, ShowWay::kLines, true},
        {"a dumb terminal, --full-screen", Presentation::kFullScreen, {}, Term::kDumb, true, ShowWay::kForm, false},
        {"a dumb terminal, --charset cp437", {}, Charset::kCp437, Term::kDumb, true, ShowWay::kForm, false},
    };
    for (const auto& c : cases) {
        // The cases run in one test, so the trace is what names the failing one.
        SCOPED_TRACE(c.what);
        Options options;
        options.action = Options::Action::kShow;
        options.presentation = c.presentation;
        options.charset = c.charset;
        const ShowPlan plan = PlanShow(options, Detected(c.term), c.terminal, false);
        EXPECT_EQ(plan.way, c.way);
        // The whole line is compared, not a part of it, so a change in the wording of the plan or
        // of Detected shows here.
        EXPECT_EQ(plan.first_line,
                  c.says_why ? "appgen: the terminal type \"dumb\" cannot place the cursor.\n"
                               "The application comes as lines of text, one answer a line."
                             : "");
        // PlanShow must reach the same caps as ShowCaps does alone.
        EXPECT_TRUE(plan.caps == ShowCaps(options, Detected(c.term)));
        // The same case once more with the last argument true, for NO_COLOR; the colours must go
        // whatever the terminal or the way of showing.
        EXPECT_EQ(PlanShow(options, Detected(c.term), c.terminal, true).caps.colours, ColourMode::kMonochrome);
    }
}

}  // namespace
}  // namespace appgen
