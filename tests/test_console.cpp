// The scripted host: fake clock, scripted keys, frames recorded.
#include "test_console.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "artfile.h"
#include "console/console.h"
#include "core/cp437.h"
#include "console/session.h"
#include "shell/program.h"

namespace appgen {
namespace testing {
namespace {

// The bytes an xterm-like terminal sends for an extended key.
std::string ExtendedKeyBytes(std::uint8_t scan) {
    // Scan codes 59 to 68 are F1 to F10, 133 and 134 F11 and F12. The terminal's own numbers skip
    // 16 and 22, so the strings cannot be computed from the scan code.
    switch (scan) {
        case 3: return std::string(1, '\0');  // Ctrl-@
        case 15: return "\x1b[Z";
        case 59: return "\x1bOP";
        case 60: return "\x1bOQ";
        case 61: return "\x1bOR";
        case 62: return "\x1bOS";
        case 63: return "\x1b[15~";
        case 64: return "\x1b[17~";
        case 65: return "\x1b[18~";
        case 66: return "\x1b[19~";
        case 67: return "\x1b[20~";
        case 68: return "\x1b[21~";
        case 71: return "\x1b[H";
        case 72: return "\x1b[A";
        case 73: return "\x1b[5~";
        case 75: return "\x1b[D";
        case 77: return "\x1b[C";
        case 79: return "\x1b[F";
        case 80: return "\x1b[B";
        case 81: return "\x1b[6~";
        case 82: return "\x1b[2~";
        case 83: return "\x1b[3~";
        case 133: return "\x1b[23~";
        case 134: return "\x1b[24~";
        default: break;
    }
    // Fails the test but lets the script go on; the key then becomes an event without bytes.
    ADD_FAILURE() << "no terminal sends extended key " << int(scan);
    return {};
}

// The bytes a UTF-8 terminal sends for the key whose PC code is `code`.
std::string KeyBytes(std::uint8_t code) {
    if (code == 27) return "\x1b";  // counts as Escape once the terminal stays silent
    if (code < 0x80 && code != 0 && code != 3 && code != 127) return std::string(1, static_cast<char>(code));
    // A 0 begins an extended key in Script::Type, and an interrupt is scripted with Script::Break,
    // not as a byte.
    if (code == 0 || code == 3) {
        ADD_FAILURE() << "code " << int(code) << " is not a key of its own";
        return {};
    }
    // Codes from 128, and 127, go by way of their code page 437 glyph: 0x84, an a with two dots,
    // arrives as C3 A4.
    char utf8[4];
    const int length = EncodeUtf8(Cp437ToUnicode(code), utf8);
    return std::string(utf8, static_cast<std::size_t>(length));
}

}  // namespace

// Hands over what is due at the clock's present time. next_ moves forward past each event, so none
// is delivered twice, and the loop stops at the first later one, which relies on the script being
// in time order. Breaks and resizes set flags, so two of a kind before TakeEvents count as one.
void FakeTransport::DeliverDue() {
    const std::int64_t now = clock.now;
    const auto& events = script_.Events();
    while (next_ < events.size() && events[next_].at <= now) {
        const auto& e = events[next_++];
        switch (e.kind) {
            case Script::Event::Kind::kBytes: input_ += e.bytes; break;
            case Script::Event::Kind::kBreak: events_.interrupt = true; break;
            case Script::Event::Kind::kResize:
                size = e.size;
                events_.resized = true;
                break;
        }
    }
    while (!answers_.empty() && answers_.front().first <= now) {
        input_ += answers_.front().second;
        answers_.erase(answers_.begin());
    }
}

// Returns true when a read is worth trying. Nothing really sleeps: the clock jumps to the next
// scripted event or answer, or to the deadline if that comes first. At 100 ms with a timeout of
// 50, a key due at 120 moves the clock to 120 and gives true; one due at 200 moves it to 150 and
// gives false.
bool FakeTransport::Wait(std::int64_t timeout_ms, bool want_input) {
    std::int64_t& now = clock.now;
    const std::int64_t deadline = timeout_ms < 0 ? kNoDeadline : now + timeout_ms;
    ++waits;
    // A session that waits this often without the clock moving is spinning.
    if (now == last_wait_at_ && ++waits_at_once_ > 100000) {
        // Reported once; the clock then jumps so that the run can end.
        if (!spun_) ADD_FAILURE() << "the session spins at " << now << " ms";
        spun_ = true;
        ended_ = true;
        now = deadline == kNoDeadline ? now + 1 : std::max(now + 1, deadline);
        return false;
    }
    // The count starts again once the clock has moved, so it measures waits at one single moment.
    if (now != last_wait_at_) waits_at_once_ = 0;
    last_wait_at_ = now;
    DeliverDue();
    // Events come before input, and they stay set until TakeEvents; until then each further wait
    // returns here without moving the clock.
    if (events_.Any()) return false;
    if (want_input && !input_.empty()) return true;
    const auto& events = script_.Events();
    std::int64_t next_at = next_ < events.size() ? events[next_].at : kNoDeadline;
    if (!answers_.empty()) next_at = std::min(next_at, answers_.front().first);
    if (next_at != kNoDeadline && next_at <= deadline) {
        if (next_at > now) now = next_at;
        DeliverDue();
        // May return false before the deadline: after a break or resize, or when a key arrives
        // during a wait that did not ask for input. The caller has to look at the clock to know
        // whether its time is up.
        return want_input && !input_.empty();
    }
    if (deadline == kNoDeadline) {
        // The script has run out and the session would wait for ever.
        ended_ = true;
        // True sends a caller that wants input on to Read, which reports the end because ended_ is
        // set.
        return want_input;
    }
    if (deadline > now) now = deadline;
    return false;
}

// Takes at most `room` bytes and leaves the rest for the next call. The end is reported once the
// pending input is used up, so the last keys are not lost.
ReadResult FakeTransport::Read(std::uint8_t* bytes, std::size_t room, std::size_t& got) {
    DeliverDue();
    got = 0;
    if (input_.empty()) return ended_ ? ReadResult::kEnd : ReadResult::kNothing;
    got = std::min(room, input_.size());
    std::memcpy(bytes, input_.data(), got);
    input_.erase(0, got);
    ++reads;
    return ReadResult::kBytes;
}

bool FakeTransport::InputReady() {
    DeliverDue();
    // The end counts as ready, since Read can report it without waiting.
    return !input_.empty() || ended_;
}

// Passes the bytes straight to the terminal model, which keeps no partial sequence, so a write
// must not end inside one.
bool FakeTransport::Write(std::string_view bytes, std::int64_t timeout_ms) {
    ++writes;
    if (fail_writes) return false;
    // A terminal that has stopped taking output uses up the whole timeout on the fake clock before
    // the write fails.
    if (takes_nothing_from && clock.now >= *takes_nothing_from) {
        if (timeout_ms < 0) {
            ADD_FAILURE() << "a write at " << clock.now << " ms waits for ever for a terminal that takes nothing";
            // Later writes then fail at once, so this is reported a single time.
            fail_writes = true;
        } else {
            clock.now += timeout_ms;
        }
        return false;
    }
    written += bytes;
    std::string error;
    // A refused sequence fails the test, yet the write counts as done and the program runs on.
    if (!model.Feed(bytes, error)) ADD_FAILURE() << "the terminal does not understand: " << error;
    if (on_write) on_write();
    return true;
}

TransportEvents FakeTransport::TakeEvents() {
    DeliverDue();
    // Copies and clears the flags together, so each break or resize is seen by one caller.
    TransportEvents events = events_;
    events_ = TransportEvents{};
    return events;
}

Script& Script::Type(std::string_view codes) {
    // A 0 and the code after it are one extended key.
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const auto code = static_cast<std::uint8_t>(codes[i]);
        // The codes 0 and 59 together give F1. A 0 at the very end goes to Key, which fails the
        // test. Text holding a 0 must come with its length, as a plain literal is cut off there.
        if (code == 0 && i + 1 < codes.size()) {
            Extended(static_cast<std::uint8_t>(codes[++i]));
        } else {
            Key(code);
        }
    }
    return *this;
}

Script& Script::Key(std::uint8_t code) { return Bytes(KeyBytes(code)); }

Script& Script::Extended(std::uint8_t scan) { return Bytes(ExtendedKeyBytes(scan)); }

Script& Script::Bytes(std::string_view bytes) {
    // Stamped with the script's own time, which After alone moves on; keys added without an After
    // between them arrive together.
    events_.push_back(Event{Event::Kind::kBytes, now_, std::string(bytes)});
    return *this;
}

Script& Script::Break() {
    events_.push_back(Event{Event::Kind::kBreak, now_, {}});
    return *this;
}

Script& Script::Resize(int columns, int rows) {
    events_.push_back(Event{Event::Kind::kResize, now_, {}, TerminalSize{columns, rows}});
    return *this;
}

Script& Script::After(std::int64_t ms) {
    now_ += ms;
    return *this;
}

Outcome RunScripted(const std::function<void()>& program, const Script& script,
                    const SessionSettings& settings) {
    Outcome outcome;
    FakeTransport transport(script);
    Session session(transport, transport.clock, settings);
    // Set once the session exists, as the callback reads its state; output written while the
    // session is being constructed makes no frame.
    transport.on_write = [&] {
        const auto& state = session.State();
        auto& frames = outcome.frames;
        // Compared with the last frame alone: several writes that leave the same picture give one
        // frame, but a picture that comes back later gets a new one.
        if (!frames.empty() && frames.back().screen == state.screen &&
            frames.back().cursor.column == state.cursor.column &&
            frames.back().cursor.row == state.cursor.row &&
            frames.back().cursor.visible == state.cursor.visible) {
            return;
        }
        frames.push_back(Frame{transport.clock.now, state.screen, state.cursor});
    };
    const ProgramEnd end = RunOnConsole(session, program);
    outcome.exit_code = end.exit_code;
    outcome.report = end.report;
    outcome.end_time = transport.clock.now;
    // Screen and cursor are the session's own idea of the display, whereas the bells are counted
    // by the terminal model from the bytes sent.
    outcome.screen = session.State().screen;
    outcome.cursor = session.State().cursor;
    outcome.attribute = session.State().attribute;
    outcome.bells = transport.model.Bells();
    return outcome;
}

void RunWholeProgram() {
    ProgramState program;
    RunProgram(program);
}

std::string ScreenText(const ScreenBuffer& screen, const console::CursorState& cursor) {
    std::string text = art::Dump(screen);
    // The leading @ makes the cursor line a section of its own when MatchesGolden reports a
    // difference.
    text += "@cursor " + std::to_string(cursor.column) + " " + std::to_string(cursor.row) +
            (cursor.visible ? " shown\n" : " hidden\n");
    return text;
}

::testing::AssertionResult MatchesGolden(const std::string& name, const std::string& actual) {
    const std::filesystem::path path =
        std::filesystem::path(APPGEN_SOURCE_DIR) / "tests" / "golden" / (name + ".screen");
    const char* update = std::getenv("APPGEN_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        // In this mode nothing is compared: the actual screen becomes the golden one and the test
        // passes.
        std::ofstream(path, std::ios::binary) << actual;
        return ::testing::AssertionSuccess();
    }
    const std::string expected = ReadFileBytes(path);
    // ReadFileBytes gives an empty string for a file it cannot open, so an empty golden file
    // counts as missing.
    if (expected.empty()) return ::testing::AssertionFailure() << "no golden screen " << path;
    if (expected == actual) return ::testing::AssertionSuccess();
    // Report the first line that differs, with the layer it belongs to.
    std::istringstream a(actual), e(expected);
    std::string la, le, section;
    for (int line = 1;; ++line) {
        // Both sides are read on each turn, even after one has ended, to keep the line numbers in
        // step.
        const bool more_a = static_cast<bool>(std::getline(a, la));
        const bool more_e = static_cast<bool>(std::getline(e, le));
        if (!more_a && !more_e) break;
        if (!le.empty() && le[0] == '@') section = le;
        // The second test catches a text that ends where the other still has an empty line, as
        // both strings are then empty.
        if (la != le || more_a != more_e) {
            return ::testing::AssertionFailure()
                   << name << ".screen line " << line << " (" << section << ") differs\n  expected: "
                   << le << "\n  actual:   " << la
                   << "\n(APPGEN_UPDATE_GOLDEN=1 rewrites the golden screens)";
        }
    }
    // Reached when the lines agree but the bytes do not, as when one text lacks the final line
    // break.
    return ::testing::AssertionFailure() << name << ": screens differ";
}

std::string RowText(const ScreenBuffer& screen, int row, int from, int to) {
    std::string text;
    // Rows and columns count from 1 on a screen 80 wide, and the result holds the raw character
    // codes, not UTF-8.
    for (int c = from; c <= to; ++c) text += static_cast<char>(screen[(row - 1) * 80 + c - 1].character);
    return text;
}

ScratchDirectory::ScratchDirectory() {
    previous_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "appgen-test-XXXXXX").string();
    // mkdtemp writes the name over the X's in place, so the pattern must be a modifiable string.
    path_ = ::mkdtemp(pattern.data());
    std::filesystem::current_path(path_);
}

ScratchDirectory::~ScratchDirectory() {
    // Leaves the directory before deleting it. Its permissions are restored first because a test
    // may have taken them away, which would stop the removal; errors are swallowed, since a
    // destructor must not throw.
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string Captured(const std::function<int(std::FILE*, std::FILE*)>& run, int& exit_code, std::string& err) {
    char* out_text = nullptr;
    char* err_text = nullptr;
    std::size_t out_size = 0, err_size = 0;
    std::FILE* out = open_memstream(&out_text, &out_size);
    std::FILE* errs = open_memstream(&err_text, &err_size);
    exit_code = run(out, errs);
    // The pointers and sizes of a memory stream are good once it is closed, so both are closed
    // before the texts are copied. The buffers then belong to the caller and need free.
    std::fclose(out);
    std::fclose(errs);
    std::string text(out_text, out_size);
    err.assign(err_text, err_size);
    std::free(out_text);
    std::free(err_text);
    return text;
}

std::optional<std::string> RunPython(const std::string& script, const std::string& input) {
    // popen gives a pipe in one direction, so the input travels in a file; the process number in
    // its name keeps test programs running side by side apart.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("appgen-python-" + std::to_string(::getpid()) + ".in");
    std::ofstream(file, std::ios::binary) << input;
    std::string command = "python3 " APPGEN_SOURCE_DIR "/tests/";
    command += script;
    command += " < '";
    command += file.string();
    command += "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[4096];
    // Reads to the end before pclose, as a script with more output than the pipe holds would
    // otherwise not finish.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = ::pclose(pipe);
    std::filesystem::remove(file);
    // Covers a missing python3 as well as a failing script; the caller cannot tell them apart.
    if (status != 0) return std::nullopt;
    return out;
}

std::vector<std::string> AnswerLines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    // Text after the last CR LF is not a complete line and is left out.
    for (std::size_t end; (end = bytes.find("\r\n", at)) != std::string::npos; at = end + 2) {
        lines.push_back(bytes.substr(at, end - at));
    }
    std::vector<std::string> answers;
    // Drops the first two lines and the first four characters of each later one: a third line
    // "1234ok" gives "ok". Those lines must have at least four characters, since substr throws on
    // a shorter one.
    for (std::size_t i = 2; i < lines.size(); ++i) answers.push_back(lines[i].substr(4));
    return answers;
}

}  // namespace testing
}  // namespace appgen
