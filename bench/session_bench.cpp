// The session benchmark: runs the program in an 80x25 pseudo-terminal through
// a scripted session (title, menu, the four forms, quit), records what it
// writes, turns it back into screen states, sets against each frame the
// row-order limit and the curses reference drawing the same states, in each
// colour tier, and prints the tables of figures against their targets.
//
//   appgen_session_bench [--program PATH] [--floor PATH] [--results DIR]
//                        [--micro CSV] [--idle SECONDS] [--keys N] [--key-gap-us N]
//                        [--runs N] [--cores LIST] [--tiers 24,256,16]
// --micro adds the rows of a Google Benchmark CSV file to the table; --runs
// sets how often the timing session runs each way (as it is, and pinned to
// the cores of --cores).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "black_box.h"
#include "core/cp437.h"
#include "curses_reference.h"
#include "forms/forms.h"
#include "lower_bound.h"
#include "session.h"
#include "table.h"

namespace bench {
namespace {

using appgen::bench::Fixed;
using appgen::bench::PrintTable;
using appgen::bench::Spread;

// Times here are nanoseconds in 64 bits. That width is needed: 3 * kSecond is 3,000,000,000, more
// than a 32-bit int holds.
constexpr std::int64_t kMs = 1000000;
constexpr std::int64_t kSecond = 1000 * kMs;
// Output separated by at least this much silence starts a new frame; the
// program's shortest pause between frames is 30 ms.
constexpr std::int64_t kFrameGap = 10 * kMs;

// ParseOptions fills this in over the defaults. Script keeps a reference to it, so an Options
// object has to outlive the Script that uses it.
struct Options {
    std::string program = APPGEN_PROGRAM;
    std::string floor = FLOOR_PROGRAM;
    std::string results = "bench-results";
    std::string micro;
    int idle_seconds = 10;
    int keys = 1000;
    int key_gap_us = 2000;  // the quiet time after each echo before the next key
    int runs = 5;           // sessions for the timing rows, each way
    std::string cores = "0,1";  // the cores of the pinned runs (taskset -c)
    // The tiers are measured and printed in this order.
    std::vector<std::string> tiers = {"24", "256", "16"};
};

// A colour tier: the terminal type the program and curses are told, and what
// the program makes of it.
struct Tier {
    // The name is the value accepted by --tiers and also the tier's directory under the results.
    std::string name;  // "24", "256", "16"
    std::string title;
    // An empty colorterm means that COLORTERM is left out of both the launch command and the
    // table's heading.
    std::string term, colorterm;
    appgen::ColourMode mode;
};

// The result points into a static table, so main can keep it for as long as it likes. An unknown
// name gives null; ParseOptions turns those away, which is why main can use the result without a
// test.
const Tier* TierNamed(const std::string& name) {
    static const Tier kTiers[3] = {
        {"24", "24-bit colour", "xterm-direct", "truecolor", appgen::ColourMode::kTrueColour},
        {"256", "256 colours", "xterm-256color", "", appgen::ColourMode::kIndexed256},
        {"16", "16 colours", "xterm-16color", "", appgen::ColourMode::kAnsi16},
    };
    for (const Tier& t : kTiers) {
        if (t.name == name) return &t;
    }
    return nullptr;
}

// Prints the live screen and the cursor when a session is given, since a timed-out wait is best
// explained by what the terminal shows. It ends the whole benchmark with code 1, so no caller has
// to handle a return.
[[noreturn]] void Fail(const std::string& what, const Session* session) {
    std::fprintf(stderr, "bench: %s\n", what.c_str());
    if (session) {
        std::fprintf(stderr, "screen now:\n");
        for (int r = 1; r <= appgen::kScreenRows; ++r) {
            std::string line;
            for (char32_t c : session->Live().Text(r, 1, appgen::kScreenColumns)) {
                // Four bytes hold the longest UTF-8 form of a character; only the length
                // EncodeUtf8 returns is appended.
                char bytes[4];
                line.append(bytes, static_cast<std::size_t>(appgen::EncodeUtf8(c, bytes)));
            }
            std::fprintf(stderr, "%2d|%s|\n", r, line.c_str());
        }
        std::fprintf(stderr, "cursor %d,%d %s\n", session->Live().CursorRow(),
                     session->Live().CursorColumn(),
                     session->Live().CursorVisible() ? "shown" : "hidden");
    }
    std::exit(1);
}

// Widens byte by byte, which is right for ASCII only: a multi-byte UTF-8 character would come out
// as several wrong ones.
std::u32string U32(std::string_view ascii) {
    return std::u32string(ascii.begin(), ascii.end());
}

// ---- the scripted session -------------------------------------------------

constexpr std::string_view kMenuLabels[5] = {"..Artist.Applicant......", "..Coder.Applicant.......",
                                             "..Carrier....Applicant..", "..BBS.Site....Applicant.",
                                             "..Quit Application......"};
// Item i is on row 7 + i - 1 and its label covers columns 24 to 47, so item 5 is on row 11.
constexpr int kLabelColumn = 24, kFirstItemRow = 7;
constexpr int kWhite = 15;

// Index i here, kFormNames[i] and menu item i + 1 belong together: Go lights item i + 1 and then
// waits for the first field of kForms[i]. A change of order must be made in all of them.
const appgen::model::Kind* const kForms[4] = {&appgen::kArtistForm, &appgen::kCoderForm,
                                                 &appgen::kCarrierForm, &appgen::kBbsSiteForm};
constexpr const char* kFormNames[4] = {"artist", "coder", "carrier", "BBS site"};

// FrameCases compares these with the arrival times of frames, so both must come from the same
// clock.
struct Window {  // a span of the session's time
    std::int64_t begin = 0, end = 0;
};

struct Idle {
    Window window;
    std::int64_t cpu = 0;  // the program's CPU time in the window
    long switches = 0;     // and its context switches (about one per wake-up)
};

// Filled in by Script::Go. The two measured prompts after the menu, `field` and `kick`, come from
// the first form only; the other forms are just filled in.
struct Run {
    std::int64_t first_frame = 0;  // exec to the first complete title frame
    Idle title, kick, field;
    // The floor program in the same moments: ticking as the title prompt and as
    // "Kick a Key" do, and echoing keys (idle in between, as an empty field).
    Idle title_floor, kick_floor, field_floor;
    // One entry per key in the order sent, so the same index in both lists is the same key, met by
    // the program and by the floor.
    std::vector<std::int64_t> latencies, floor_latencies;
    long hwm_kb = -1;
    long maxrss_kb = -1;
    // Stays -1 when the program did not exit normally, for example when a signal ended it.
    int exit_code = -1;
    int files = 0;
};

bool TitleShown(const ScreenModel& s) {
    const std::u32string row = s.Text(1, 1, appgen::kScreenColumns);
    // The searched text is 11 characters long, so at + 11 is the cell right after its last space,
    // where the spinner stands. Asking for a glyph there makes the title count as complete only
    // once the spinner is drawn too.
    const auto at = row.find(U"Continue\u25A0] ");
    return at != std::u32string::npos && at + 11 < row.size() && row[at + 11] != U' ';
}

// True only when `item` is lit and the other four are not. A screen caught halfway through a move,
// with two items lit or none, therefore does not pass, and the wait goes on to the finished frame.
bool MenuLit(const ScreenModel& s, int item) {
    for (int i = 1; i <= 5; ++i) {
        const int row = kFirstItemRow + i - 1;
        // Lit means that the whole label is in place and each of its 24 cells has a white
        // foreground. One cell in another colour is enough to fail.
        bool lit = s.Text(row, kLabelColumn, 24) == U32(kMenuLabels[i - 1]);
        for (int c = kLabelColumn; c < kLabelColumn + 24 && lit; ++c)
            lit = s.ForegroundAt(row, c) == kWhite;
        if (lit != (i == item)) return false;
    }
    return true;
}

// A hidden cursor does not match even at the right place, so waits that use this also require the
// program to have shown it again.
bool CursorAt(const ScreenModel& s, int row, int column) {
    return s.CursorVisible() && s.CursorRow() == row && s.CursorColumn() == column;
}

// Plays the whole session on one Session: each step sends a key, then waits through Expect until
// the screen shows its effect before the next is sent. That lockstep ties each key to the output
// it caused. The session and the options are held by reference and must outlive the script.
class Script {
public:
    // `launch` goes before the program's path (an env or taskset command
    // line), `floor_launch` before the floor program's.
    Script(Session& session, const Options& options, std::vector<std::string> launch = {},
           std::vector<std::string> floor_launch = {})
        : s_(session), o_(options), launch_(std::move(launch)), floor_launch_(std::move(floor_launch)) {}

    void Expect(const std::function<bool()>& done, const std::string& what,
                std::int64_t timeout = 3 * kSecond) {
        if (!s_.PumpUntil(done, timeout)) Fail("timed out waiting for " + what, &s_);
        // Records how much output had come when the effect was seen. FrameCases needs this to find
        // the key's frame; a key that is not followed by Expect stays unmarked and belongs to no
        // case.
        s_.MarkAnswered();
    }

    // The program idles for the set time; so does `floor`, alongside.
    Idle IdleFor(Session& floor, Idle& floor_idle) {
        Idle idle;
        // While this session waits, the floor's output is read as well, so the floor does not
        // stall on a full pseudo-terminal.
        s_.Accompany(&floor);
        // The window opens before the first counters are read and closes after the last, so the
        // counted time lies inside it.
        idle.window.begin = Now();
        const std::int64_t cpu0 = s_.CpuTime(), floor_cpu0 = floor.CpuTime();
        const long switches0 = s_.ContextSwitches(), floor_switches0 = floor.ContextSwitches();
        s_.PumpFor(o_.idle_seconds * kSecond);
        idle.cpu = s_.CpuTime() - cpu0;
        floor_idle.cpu = floor.CpuTime() - floor_cpu0;
        idle.switches = s_.ContextSwitches() - switches0;
        floor_idle.switches = floor.ContextSwitches() - floor_switches0;
        idle.window.end = Now();
        // Both ran through the same window, so Timing::Add can divide both CPU times by one
        // length.
        floor_idle.window = idle.window;
        // The floor is a local of the caller and is destroyed soon after; the link must be cut
        // before that.
        s_.Accompany(nullptr);
        return idle;
    }

    // The floor program, started for one measurement.
    void StartFloor(Session& floor, const std::vector<std::string>& args,
                    const std::string& directory) {
        // The launch words come first, then the program, then its arguments: a pinned floor runs
        // as taskset -c 0,1 FLOOR tick 50 3.
        std::vector<std::string> argv = floor_launch_;
        argv.push_back(o_.floor);
        argv.insert(argv.end(), args.begin(), args.end());
        if (!floor.Start(argv, directory)) Fail("cannot start " + o_.floor, nullptr);
    }
    void StopFloor(Session& floor) {
        // Ctrl-D asks the floor to end. Waiting for its exit here keeps it from using CPU during
        // the next measurement.
        floor.Send("\x04", "end");
        if (!floor.Finish(2 * kSecond)) Fail("the floor program did not end", nullptr);
    }

    // One step up or down the menu (round the ends), to item `lit`.
    void MenuStep(bool down, int lit, const std::string& label) {
        // The escape sequences are the Down and Up keys. The label decides which table row the
        // move counts for: "menu loop" for the round trip, "menu move" for the way to a form.
        s_.Send(down ? "\x1b[B" : "\x1b[A", label);
        Expect([&] { return MenuLit(s_.Live(), lit); }, "item " + std::to_string(lit) + " lit");
    }

    void MoveMenu(int from, int to) {
        // Walks one item at a time and waits for each, so every step is a frame of its own. It
        // does not go round the ends: 1 to 4 is three times Down, and from equal to to sends
        // nothing.
        while (from != to) {
            const bool down = to > from;
            s_.Send(down ? "\x1b[B" : "\x1b[A", "menu move");
            from += down ? 1 : -1;
            Expect([&] { return MenuLit(s_.Live(), from); },
                   "item " + std::to_string(from) + " lit");
        }
    }

    // Types `text` into the field at the cursor, one key at a time, each after the last echo.
    void Type(std::string_view text, int row, int column) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            s_.Send(text.substr(i, 1), "type");
            // Character i lands at column + i and leaves the cursor one further right: the second
            // letter typed from column 30 is at 31, with the cursor at 32. Both are required,
            // since the glyph can arrive before the cursor move.
            const int c = column + static_cast<int>(i);
            Expect(
                [&] {
                    return s_.Live().CharAt(row, c) == char32_t(text[i]) &&
                           CursorAt(s_.Live(), row, c + 1);
                },
                "the echo of a typed key");
        }
    }

    // Printable keys and Backspaces into an empty field, five of each in
    // turn so it never fills; the time from each key to its echo. Each key
    // also goes to the floor's echo, so that both meet the same moments.
    void MeasureEcho(int row, int column, Session& floor, std::vector<std::int64_t>& latencies,
                     std::vector<std::int64_t>& floor_latencies) {
        // Linked both ways, because the two take turns: while one waits for its echo the other's
        // output must still be read.
        s_.Accompany(&floor);
        floor.Accompany(&s_);
        for (int i = 0; i < o_.keys; ++i) {
            // Steps 0-4 type a to e, steps 5-9 take them away again. The field is empty only after
            // a multiple of ten keys, and FillForm counts on that when it then types at the
            // field's first column.
            const int step = i % 10;
            std::function<bool()> echoed;
            if (step < 5) {
                const char key = static_cast<char>('a' + step);
                s_.Send(std::string(1, key), "echo");
                echoed = [&, key, step] {
                    return s_.Live().CharAt(row, column + step) == char32_t(key) &&
                           CursorAt(s_.Live(), row, column + step + 1);
                };
            } else {
                // Backspaces go from right to left: step 5 clears column + 4, where the e is, and
                // step 9 clears column itself. The cursor ends on the cell just cleared.
                const int at = column + 9 - step;
                s_.Send("\x7f", "backspace");
                echoed = [&, at] {
                    return s_.Live().CharAt(row, at) == U' ' && CursorAt(s_.Live(), row, at);
                };
            }
            Expect(echoed, "an echo");
            // From just before the key was written to the read that completed its echo. This must
            // be taken before PumpFor, which can read more output and move LastArrival on.
            latencies.push_back(s_.LastArrival() - s_.Keys().back().time);
            // The program goes back to waiting, as between keystrokes.
            s_.PumpFor(o_.key_gap_us * 1000LL);

            // The floor's echo is judged by output growing, not by a screen. The size is noted
            // before the key goes out, so that even an immediate echo counts as new.
            const std::size_t before = floor.Output().size();
            floor.Send(step < 5 ? std::string(1, static_cast<char>('a' + step)) : "\x7f", "echo");
            if (!floor.PumpUntil([&] { return floor.Output().size() > before; }, 3 * kSecond)) {
                Fail("the floor program did not echo", nullptr);
            }
            floor_latencies.push_back(floor.LastArrival() - floor.Keys().back().time);
            floor.PumpFor(o_.key_gap_us * 1000LL);
        }
        // Both links are cut before the caller lets the floor go.
        s_.Accompany(nullptr);
        floor.Accompany(nullptr);
    }

    void FillForm(int index, Run& run, bool measure, const std::string& directory) {
        const appgen::model::Kind& form = *kForms[index];
        const auto& fields = form.fields;
        for (std::size_t f = 0; f < fields.size(); ++f) {
            const int row = fields[f].row, column = fields[f].column;
            // Done before the first answer is typed, because the echo test and the idle period
            // both need an empty field.
            if (f == 0 && measure) {
                // The floor lives only inside this block, so each measurement has a fresh one and
                // none is left running while the form is filled in.
                Session floor;
                StartFloor(floor, {"echo"}, directory);
                MeasureEcho(row, column, floor, run.latencies, run.floor_latencies);
                run.field = IdleFor(floor, run.field_floor);
                StopFloor(floor);
            }
            // One letter is enough for each field. Enter then has to bring the cursor to the next
            // field's own row and column, taken from the form's description, so a skipped field is
            // caught here.
            Type("x", row, column);
            s_.Send("\r", f + 1 < fields.size() ? "next field" : "last field");
            if (f + 1 < fields.size()) {
                Expect([&] { return CursorAt(s_.Live(), fields[f + 1].row, fields[f + 1].column); },
                       "the next field");
            } else {
                // Ten characters from row 24, column 33: exactly the prompt's place, not just its
                // words somewhere on the screen.
                Expect([&] { return s_.Live().Text(24, 33, 10) == U"Kick a Key"; },
                       "the Kick a Key prompt");
            }
        }
        if (measure) {
            // One wake-up and one frame of about the program's size each 30 ms.
            Session floor;
            StartFloor(floor, {"tick", "30", "27"}, directory);
            run.kick = IdleFor(floor, run.kick_floor);
            StopFloor(floor);
        }
        // The key that ends the prompt stays in the keyboard buffer: it is the
        // name's first character.
        s_.Send("k", "kick");
        Expect(
            [&] {
                return s_.Live().RowContains(1, U"What Should We Name The FIle?") &&
                       s_.Live().CharAt(2, 2) == U'k' && CursorAt(s_.Live(), 2, 3);
            },
            "the file name prompt");
        // Continues after the k already there, so the first form's file is called kbench1.
        // RunSession and the count at the end of Go use the same names.
        Type("bench" + std::to_string(index + 1), 2, 3);
        s_.Send("\r", "name");
        // Ends with item 1 lit, which Go relies on when it starts the next MoveMenu from 1.
        Expect([&] { return MenuLit(s_.Live(), 1); }, "the menu after the file was written");
    }

    Run Go(const std::string& directory) {
        Run run;
        std::vector<std::string> argv = launch_;
        argv.push_back(o_.program);
        if (!s_.Start(argv, directory)) Fail("cannot start " + o_.program, nullptr);
        Expect([&] { return TitleShown(s_.Live()); }, "the title screen");
        // Read right after the wait, while LastArrival is still the read that completed the title;
        // the idle period below would move it on.
        run.first_frame = s_.LastArrival() - s_.ExecTime();
        {
            // One wake-up and one frame of the spinner's size each 50 ms.
            Session floor;
            StartFloor(floor, {"tick", "50", "3"}, directory);
            run.title = IdleFor(floor, run.title_floor);
            StopFloor(floor);
        }

        s_.Send(" ", "title key");
        Expect([&] { return MenuLit(s_.Live(), 1); }, "the menu");
        // Round the menu: 1>2>3>4>5>1, and back.
        for (int k = 1; k <= 5; ++k) MenuStep(true, k % 5 + 1, "menu loop");
        // From item 1, Up goes round to 5, then 4, 3, 2 and 1. The menu is back where MoveMenu
        // below expects it.
        for (int k = 5; k >= 1; --k) MenuStep(false, k, "menu loop");
        for (int i = 0; i < 4; ++i) {
            MoveMenu(1, i + 1);
            s_.Send("\r", std::string("form ") + kFormNames[i]);
            const auto& first = kForms[i]->fields[0];
            Expect([&] { return CursorAt(s_.Live(), first.row, first.column); },
                   std::string("the ") + kFormNames[i] + " form");
            FillForm(i, run, i == 0, directory);
        }
        // This too is labelled "menu move", so that case has seven keys: none, one, two and three
        // on the way to the four forms, and this one.
        s_.Send("\x1b[A", "menu move");  // from item 1 round to Quit
        Expect([&] { return MenuLit(s_.Live(), 5); }, "Quit lit");
        s_.Send("\r", "quit");
        Expect([&] { return s_.Live().RowContains(2, U"Code By"); }, "the credits");
        // Read while the credits are up and before Finish, since /proc has no memory figures for a
        // process that has ended and been reaped.
        run.hwm_kb = s_.PeakResidentKb();
        if (!s_.Finish(5 * kSecond)) Fail("the program did not end after Quit", &s_);
        // The kernel hands over this figure when the process is reaped, so it is valid only after
        // Finish. Linux gives it in KiB.
        run.maxrss_kb = s_.Usage().ru_maxrss;
        run.exit_code = WIFEXITED(s_.ExitStatus()) ? WEXITSTATUS(s_.ExitStatus()) : -1;
        for (int i = 1; i <= 4; ++i) {
            struct stat st;
            const std::string path =
                directory + "/kbench" + std::to_string(i) + appgen::testing::kBlackBoxKinds[i - 1].extension;
            // An empty file does not count, so a file that was created but not written makes
            // RunSession report a failure.
            if (stat(path.c_str(), &st) == 0 && st.st_size > 0) ++run.files;
        }
        return run;
    }

private:
    Session& s_;
    const Options& o_;
    std::vector<std::string> launch_, floor_launch_;
};

// ---- frames ---------------------------------------------------------------

struct Frame {
    std::size_t begin, end;  // offsets into the output
    std::int64_t time;       // arrival of its first byte
    int key = -1;            // the key it answers, if it came first after one
};

// Cuts the recorded output into frames. A chunk starts a new one if it is the first, if it is the
// first output after a key, or if at least kFrameGap passed since the chunk before it. Other
// chunks extend the current frame.
std::vector<Frame> SplitFrames(const Session& s) {
    std::vector<Frame> frames;
    const auto& keys = s.Keys();
    std::size_t k = 0;
    std::int64_t last = 0;
    for (const Chunk& chunk : s.Chunks()) {
        int key = -1;
        while (k < keys.size() && keys[k].received <= chunk.offset) {
            // A key answers the chunk that begins where the output ended when the key was sent. A
            // key sent after 500 bytes belongs to the chunk at offset 500, even one that comes 1
            // ms after the last. Of several keys sent with no output between them, the last is
            // kept.
            if (keys[k].received == chunk.offset) key = static_cast<int>(k);
            ++k;
        }
        if (frames.empty() || key >= 0 || chunk.time - last >= kFrameGap) {
            frames.push_back(Frame{chunk.offset, chunk.offset, chunk.time, key});
        }
        frames.back().end = chunk.offset + chunk.length;
        // The gap is measured from the previous chunk, not from the frame's start, so many chunks
        // 5 ms apart remain one frame however long they take.
        last = chunk.time;
    }
    return frames;
}

// The bytes as text: escape and the control characters written out.
std::string Escaped(std::string_view bytes) {
    std::string out;
    // Unsigned, so that bytes from 0x80 up are not negative and taken for control characters;
    // UTF-8 glyphs pass through unchanged.
    for (unsigned char c : bytes) {
        const char* name = c == 0x1b   ? "\\e"
                           : c == '\r' ? "\\r"
                           : c == '\n' ? "\\n"
                           : c == '\b' ? "\\b"
                           : c == '\a' ? "\\a"
                           : c == '\\' ? "\\\\"
                                        : nullptr;
        if (name) {
            out += name;
        } else if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// What a byte stream is made of: colours, cursor moves, erases, glyphs, the rest.
std::string Breakdown(std::string_view b) {
    std::size_t sgr = 0, move = 0, erase = 0, ascii = 0, utf8 = 0, other = 0;
    std::size_t i = 0;
    while (i < b.size()) {
        const unsigned char c = static_cast<unsigned char>(b[i]);
        // Choosing a character set takes three bytes: escape, the bracket and the set's letter.
        if (c == 0x1b && i + 1 < b.size() && b[i + 1] == '(') {
            other += 3;  // a character set
            i += 3;
        } else if (c == 0x1b && i + 1 < b.size() && b[i + 1] == '[') {
            std::size_t j = i + 2;
            // Parameters and intermediates lie in 20-3F; the first byte outside is the final one
            // and tells the kind. In \e[38;5;12m that is m, and all 10 bytes count as colour.
            while (j < b.size() && static_cast<unsigned char>(b[j]) >= 0x20 &&
                   static_cast<unsigned char>(b[j]) < 0x40)
                ++j;
            // A sequence cut off by the end of the frame has no final byte; the question mark puts
            // it under the rest.
            const char final = j < b.size() ? b[j] : '?';
            const std::size_t n = j + 1 - i;
            if (final == 'm')
                sgr += n;
            else if (std::strchr("HfGCDABdEF", final))
                move += n;
            else if (std::strchr("XKJ", final))
                erase += n;
            else
                other += n;
            i = j + 1;
        } else if (c == '\r' || c == '\n' || c == '\b') {
            ++move;
            ++i;
        } else if (c >= 0x20 && c < 0x80) {
            ++ascii;
            ++i;
        } else if (c >= 0xC0) {
            // The lead byte gives the length of a UTF-8 character: E2 starts one of three bytes,
            // such as the title's square. The bytes of a glyph are counted, not glyphs.
            const std::size_t n = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            utf8 += n;
            i += n;
        } else {
            ++other;
            ++i;
        }
    }
    char text[160];
    std::snprintf(
        text, sizeof text,
        "colours %zu, cursor moves %zu, erases %zu, ASCII glyphs %zu, other glyphs %zu, rest %zu",
        sgr, move, erase, ascii, utf8, other);
    return text;
}

// ---- the table --------------------------------------------------------------




struct Micro {
    std::string name, label;
    double ns;  // CPU time per iteration
};

// Micro-benchmark results from Google Benchmark's CSV output.
std::vector<Micro> ReadMicro(const std::string& path) {
    std::vector<Micro> results;
    std::ifstream in(path);
    std::string line;
    bool header = false;
    while (std::getline(in, line)) {
        if (!header) {
            // Lines before the column names are skipped, so text printed ahead of the table does
            // no harm. The names line itself is skipped as well.
            header = line.rfind("name,", 0) == 0;
            continue;
        }
        // "name",iterations,real_time,cpu_time,time_unit,...
        if (line.empty() || line[0] != '"') continue;
        const auto close = line.find('"', 1);
        const std::string name = line.substr(1, close - 1);
        bool aggregate = false;  // the mean, median, ... of repetitions: made here from the runs
        for (const char* suffix : {"_mean", "_median", "_stddev", "_cv"}) {
            const std::size_t n = std::strlen(suffix);
            // Only a suffix with something in front of it counts. These lines have to go, because
            // AddMicroRows takes each line as one run and a mean or deviation among them would
            // distort the spread.
            aggregate = aggregate || (name.size() > n && name.compare(name.size() - n, n, suffix) == 0);
        }
        if (aggregate) continue;
        std::vector<std::string> fields;
        // Skips the closing quote and the comma, so the iteration count is field 0, the CPU time
        // field 2, the unit field 3 and the label field 6.
        std::stringstream rest(line.substr(close + 2));
        std::string field;
        while (std::getline(rest, field, ',')) fields.push_back(field);
        if (fields.size() < 4) continue;
        double t = std::atof(fields[2].c_str());  // cpu_time
        const std::string& unit = fields[3];
        // Everything is brought to nanoseconds: 2.5 us becomes 2500. A value already in ns is left
        // alone.
        if (unit == "us") t *= 1e3;
        if (unit == "ms") t *= 1e6;
        if (unit == "s") t *= 1e9;
        std::string label = fields.size() > 6 ? fields[6] : "";
        if (label.size() >= 2 && label.front() == '"') label = label.substr(1, label.size() - 2);
        results.push_back(Micro{name, label, t});
    }
    return results;
}

// Takes the list by value, since it has to sort and the caller's list is in sending order. An
// empty list gives 0.
std::int64_t Percentile(std::vector<std::int64_t> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // Nearest rank.
    std::size_t rank =
        static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
    // The 50th percentile of five values has rank ceil(2.5) = 3, the middle one at index 2. The
    // clamp keeps a percentile of 0 from giving rank 0 and an index below the start.
    rank = std::clamp<std::size_t>(rank, 1, v.size());
    return v[rank - 1];
}


// ---- bytes, per tier ----------------------------------------------------------

struct CaseBytes {
    std::string name;
    bool per_frame = false;
    std::size_t frames = 0;
    // MeasureCase first adds up the frames here and then, for a case counted per frame, divides by
    // their number. `curses` leaves out the reset bytes, which stand in `curses_reset`.
    double appgen = 0, limit = 0, limit_no_rep = 0, two_sweeps = 0, curses = 0, curses_reset = 0;
    double any_order = 0, any_order_palette = 0;  // the last 0 where the tier has no palette row
};

struct TierBytes {
    std::vector<CaseBytes> cases;
    std::vector<std::string> notes;
    // False when the replay could not be trusted to match. The tables are still printed, but main
    // then returns 1.
    bool ok = true;
};

// The frames of one session, the screen states after each and what the
// row-order limit, its variants and the curses reference send for them.
struct Replay {
    // The lists below that hold states, answers or resets have one entry per frame, so one index
    // reads the same frame in each of them.
    std::vector<Frame> frames;
    std::size_t scroll_prefix = 0;  // the line feeds that push the shell's lines into the scrollback
    std::vector<ScreenState> states;
    std::vector<std::string> limit, limit_no_rep, two_sweeps, any_order;
    std::vector<std::string> any_order_palette;  // 24-bit only
    int limit_mismatches = 0;
    std::string limit_first_mismatch;
    std::vector<std::string> reference;
    std::vector<std::size_t> reset;
    std::string reference_setup;
    int reference_mismatches = 0;
    std::string reference_first_mismatch;
    std::size_t unmapped = 0;

    // What the program sent for frame i (the first without the scroll prefix).
    std::string_view Bytes(const std::string& out, std::size_t i) const {
        // The result is a view into `out`, which must therefore stay alive. Only frame 0 is
        // shortened, as the prefix lies at its start.
        const std::size_t skip = i == 0 ? scroll_prefix : 0;
        return std::string_view(out).substr(frames[i].begin + skip, frames[i].end - frames[i].begin - skip);
    }
};

// Feeds the program's frames to an emulator and has the limits draw each
// state from where the program's frame started: each limit on a thread of
// its own, with an emulator of its own (the any-order search takes seconds
// on a frame that redraws the screen).
void DrawLimits(const Tier& tier, const std::string& out, Replay& r) {
    using Order = LowerBound::Order;
    struct Variant {
        bool rep;
        Order order;
        bool palette;
        std::vector<std::string>* answers;
    };
    std::vector<Variant> variants = {{true, Order::kRows, false, &r.limit},
                                     {false, Order::kRows, false, &r.limit_no_rep},
                                     {true, Order::kTwoSweeps, false, &r.two_sweeps},
                                     {true, Order::kAnyOrder, false, &r.any_order}};
    if (tier.mode == appgen::ColourMode::kTrueColour) {
        // Has to happen before the threads start: they hold references into this list, and adding
        // to it can move its elements.
        variants.push_back({true, Order::kAnyOrder, true, &r.any_order_palette});
    }
    const std::string_view prefix = std::string_view(out).substr(0, r.scroll_prefix);
    // Each thread writes only to its own element here and to its own answer list, so no lock is
    // needed. The lists have their full size before the first thread starts.
    std::vector<int> mismatches(variants.size(), 0);
    std::vector<std::string> first(variants.size());
    std::vector<std::thread> threads;
    for (std::size_t v = 0; v < variants.size(); ++v) {
        threads.emplace_back([&, v] {
            const Variant& variant = variants[v];
            ScreenModel replay;
            LowerBound limit(tier.mode, variant.rep, variant.order, variant.palette);
            replay.Feed(prefix);
            limit.Begin(prefix);
            for (std::size_t i = 0; i < r.frames.size(); ++i) {
                // The order matters: the limit takes over the screen as it was before the
                // program's frame, and only then is the frame fed in to get the state to draw. For
                // the first frame Begin has already set the starting point.
                if (i > 0) limit.From(replay);
                replay.Feed(r.Bytes(out, i));
                variant.answers->push_back(limit.Draw(replay.Snapshot()));
            }
            mismatches[v] = limit.Mismatches();
            first[v] = limit.FirstMismatch();
        });
    }
    // The answers and mismatch counts can be read only once all threads have ended.
    for (std::thread& t : threads) t.join();
    // One more pass on a single emulator collects the states for the curses reference. It also
    // counts unmapped cells once, not once for each variant.
    ScreenModel replay;
    replay.Feed(prefix);
    for (std::size_t i = 0; i < r.frames.size(); ++i) {
        replay.Feed(r.Bytes(out, i));
        r.states.push_back(replay.Snapshot());
    }
    r.unmapped = replay.Unmapped();
    for (std::size_t v = 0; v < variants.size(); ++v) {
        // Tested before the count is added, so the text kept is from the first variant that had a
        // mismatch.
        if (mismatches[v] != 0 && r.limit_mismatches == 0) r.limit_first_mismatch = first[v];
        r.limit_mismatches += mismatches[v];
    }
}

// The curses reference draws the same states.
void DrawReference(const Tier& tier, Replay& r) {
    CursesReference curses(tier.term.c_str(), tier.mode);
    if (!curses.Ready())
        Fail("the curses reference could not start on an 80x25 " + tier.term + " terminal", nullptr);
    r.reference_setup = curses.Setup();
    // The states go in session order, and the reset size belongs to the latest Draw, so it must be
    // fetched before the next one.
    for (const ScreenState& state : r.states) {
        r.reference.push_back(curses.Draw(state));
        r.reset.push_back(curses.LastReset());
    }
    r.reference_mismatches = curses.Mismatches();
    r.reference_first_mismatch = curses.FirstMismatch();
}

Replay ReplaySession(const Tier& tier, const Session& session) {
    Replay r;
    const std::string& out = session.Output();
    r.frames = SplitFrames(session);
    // For output that begins with CR, three line feeds and then an escape, the prefix is 4 bytes.
    // It stops at the end of the first frame; a session without output has no frame 0 and cannot
    // be replayed.
    while (r.scroll_prefix < r.frames[0].end && (out[r.scroll_prefix] == '\r' || out[r.scroll_prefix] == '\n'))
        ++r.scroll_prefix;
    // This needs the frames and the prefix from above, and fills in the states that DrawReference
    // reads next.
    DrawLimits(tier, out, r);
    DrawReference(tier, r);
    return r;
}

struct Case {
    std::string name;
    std::vector<std::size_t> frames;
    bool per_frame;
};

// The key a frame answers (the first output after it), if any.
std::string LabelOf(const Session& session, const Frame& f) {
    return f.key >= 0 ? session.Keys()[static_cast<std::size_t>(f.key)].label : "";
}

// Which frames make each kind: the frame that showed the effect of each key
// of a kind, and the animation frames of the idle periods.
std::vector<Case> FrameCases(const Session& session, const Run& run, const std::vector<Frame>& frames) {
    // Finds frames by the moment the effect was seen, not by Frame::key, since a key's first
    // output need not be the frame that finished the job.
    auto answering = [&](const std::string& label) {
        std::vector<std::size_t> found;
        for (const KeyEvent& key : session.Keys()) {
            if (key.label != label || key.answered == 0) continue;
            for (std::size_t i = 0; i < frames.size(); ++i) {
                // `answered` is a count of bytes, so it can equal a frame's end: with 620 bytes
                // read, the frame from 500 to 620 is meant, not the next one that begins at 620.
                if (frames[i].begin < key.answered && key.answered <= frames[i].end) {
                    // Two keys in a row can be answered by one frame; it is then listed once.
                    if (found.empty() || found.back() != i) found.push_back(i);
                    break;
                }
            }
        }
        return found;
    };
    auto within = [&](const Window& w) {
        std::vector<std::size_t> found;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            // Frames that answer a key are left out, so only the animation's own frames remain.
            if (frames[i].key < 0 && frames[i].time > w.begin && frames[i].time < w.end) found.push_back(i);
        }
        return found;
    };
    std::vector<Case> cases;
    cases.push_back({"title screen, from a cleared terminal", {0}, false});
    cases.push_back({"title to the menu", answering("title key"), false});
    cases.push_back({"menu move, per frame, round 1>2>3>4>5>1 and back", answering("menu loop"), true});
    cases.push_back({"menu move, per frame, on the way to each form", answering("menu move"), true});
    for (const char* name : kFormNames) {
        cases.push_back({std::string(name) + " form drawn over the menu", answering(std::string("form ") + name), false});
    }
    cases.push_back({"Enter to the next field, per frame", answering("next field"), true});
    cases.push_back({"Enter on the last field to \"Kick a Key\", per frame", answering("last field"), true});
    cases.push_back({"\"Kick a Key\", per frame", within(run.kick.window), true});
    cases.push_back({"\"Kick a Key\" to the name prompt, per frame", answering("kick"), true});
    cases.push_back({"the name entered to the menu, per frame", answering("name"), true});
    cases.push_back({"Quit to the credits", answering("quit"), false});
    std::vector<std::size_t> end;
    const std::vector<std::size_t> quit = answering("quit");
    // Everything after the frame that showed the credits. Without such a frame the list stays
    // empty, and MeasureCase stops the benchmark.
    for (std::size_t i = quit.empty() ? frames.size() : quit.back() + 1; i < frames.size(); ++i) end.push_back(i);
    // Targeted knows this case by the words "the end" at the start of its name; with another name
    // it would be held to the 5% target.
    cases.push_back({"the end: the credits' last lines and the terminal handed back", end, false});
    cases.push_back({"echoed character, per frame", answering("echo"), true});
    cases.push_back({"Backspace, per frame", answering("backspace"), true});
    cases.push_back({"\"Press a Key\" spinner, per frame", within(run.title.window), true});
    return cases;
}

// The sums (or means) of a case, and its worst frame against the limit in compare.txt.
CaseBytes MeasureCase(const Case& c, const std::string& out, const Replay& r, std::ofstream& compare) {
    // Every case must occur in the session. The Backspace row, for one, needs at least six keys in
    // the echo test, since the first five are letters.
    if (c.frames.empty()) Fail("no frames for " + c.name, nullptr);
    CaseBytes b;
    b.name = c.name;
    b.per_frame = c.per_frame;
    b.frames = c.frames.size();
    std::size_t worst = c.frames[0];
    // Far below any real difference, so the first frame is taken even when the program sent fewer
    // bytes than the limit, as it can by writing out of row order.
    double worst_excess = -1e9;
    for (std::size_t i : c.frames) {
        const double mine = static_cast<double>(r.Bytes(out, i).size());
        b.appgen += mine;
        b.limit += static_cast<double>(r.limit[i].size());
        b.limit_no_rep += static_cast<double>(r.limit_no_rep[i].size());
        b.two_sweeps += static_cast<double>(r.two_sweeps[i].size());
        b.any_order += static_cast<double>(r.any_order[i].size());
        if (!r.any_order_palette.empty()) b.any_order_palette += static_cast<double>(r.any_order_palette[i].size());
        // The reset is taken off here and shown in its own column, so the ratio to ncurses is not
        // helped by bytes that belong to its way of ending an update.
        b.curses += static_cast<double>(r.reference[i].size() - r.reset[i]);
        b.curses_reset += static_cast<double>(r.reset[i]);
        const double excess = mine - double(r.limit[i].size());
        if (excess > worst_excess) {
            worst_excess = excess;
            worst = i;
        }
    }
    if (c.per_frame) {
        const double n = static_cast<double>(c.frames.size());
        b.appgen /= n, b.limit /= n, b.limit_no_rep /= n, b.two_sweeps /= n, b.curses /= n, b.curses_reset /= n;
        b.any_order /= n, b.any_order_palette /= n;
    }
    const std::string_view mine = r.Bytes(out, worst);
    // One block per case, with byte counts and kinds first and then the streams written out, so
    // that the costly sequences can be seen side by side.
    compare << "== " << c.name << ": session frame " << worst << ", of the case's " << c.frames.size()
            << " the one where appgen sent the most over the limit\n"
            << "appgen  " << mine.size() << " bytes: " << Breakdown(mine) << "\n"
            << "limit   " << r.limit[worst].size() << " bytes: " << Breakdown(r.limit[worst]) << "\n"
            << "two sweeps " << r.two_sweeps[worst].size() << " bytes: " << Breakdown(r.two_sweeps[worst]) << "\n"
            << "any order " << r.any_order[worst].size() << " bytes: " << Breakdown(r.any_order[worst]) << "\n"
            << "ncurses " << r.reference[worst].size() << " bytes: " << Breakdown(r.reference[worst]) << "\n"
            << "appgen:  " << Escaped(mine) << "\n"
            << "limit:   " << Escaped(r.limit[worst]) << "\n"
            << "two sweeps: " << Escaped(r.two_sweeps[worst]) << "\n"
            << "any order: " << Escaped(r.any_order[worst]) << "\n"
            << "ncurses: " << Escaped(r.reference[worst]) << "\n\n";
    return b;
}

// The byte streams and the frame list, for bench/lower_bound_main and for reading.
void WriteStreams(const std::string& results, const Session& session, const Replay& r) {
    const std::string& out = session.Output();
    std::ofstream raw(results + "/appgen.raw", std::ios::binary);
    raw << out;
    std::ofstream ref(results + "/ncurses.raw", std::ios::binary);
    // The start-up bytes go first, so the file can be replayed from an empty terminal.
    ref << r.reference_setup;
    for (auto& x : r.reference) ref << x;
    std::ofstream best(results + "/limit.raw", std::ios::binary);
    for (auto& x : r.limit) best << x;
    std::ofstream tsv(results + "/frames.tsv");
    tsv << "frame\ttime_ms\tkey\tappgen_bytes\tncurses_bytes\tlimit_bytes\tlimit_no_rep_bytes\ttwo_sweeps_bytes\tany_order_bytes\n";
    for (std::size_t i = 0; i < r.frames.size(); ++i) {
        const Frame& f = r.frames[i];
        // These are raw sizes: frame 0 includes the scroll prefix and the ncurses column includes
        // the resets, so they can be higher than the figures in the printed table.
        tsv << i << '\t' << Fixed(static_cast<double>(f.time - session.ExecTime()) / 1e6, 3) << '\t'
            << LabelOf(session, f) << '\t' << f.end - f.begin << '\t' << r.reference[i].size() << '\t'
            << r.limit[i].size() << '\t' << r.limit_no_rep[i].size() << '\t' << r.two_sweeps[i].size() << '\t'
            << r.any_order[i].size() << '\n';
    }
}

// Everything one session of `tier` sent, frame by frame, against the
// row-order limit and the curses reference drawing the same states.
TierBytes MeasureBytes(const Tier& tier, const Session& session, const Run& run, const std::string& results) {
    TierBytes result;
    // Creates one level only; WorkDirectory has already made the results directory above it. A
    // directory left by an earlier run is used again and its files are overwritten.
    mkdir(results.c_str(), 0755);
    const Replay r = ReplaySession(tier, session);
    if (r.unmapped != 0) {
        std::fprintf(stderr, "bench: %zu cells had no code page 437 character or PC colour\n", r.unmapped);
        result.ok = false;
    }
    std::ofstream compare(results + "/compare.txt");
    for (const Case& c : FrameCases(session, run, r.frames)) {
        result.cases.push_back(MeasureCase(c, session.Output(), r, compare));
    }
    char note[512];
    // The strings built inside the call live until the call is over, so their c_str() pointers are
    // good for snprintf. Text beyond 511 characters is cut off.
    std::snprintf(note, sizeof note,
                  "frames: %zu (split at each key sent and at %lld ms of silence); reproduced by the "
                  "limit's bytes on a second emulator: %s; by ncurses': %s",
                  r.frames.size(), static_cast<long long>(kFrameGap / kMs),
                  r.limit_mismatches == 0 ? "all" : (std::to_string(r.limit_mismatches) + " did not, first " + r.limit_first_mismatch).c_str(),
                  r.reference_mismatches == 0 ? "all" : (std::to_string(r.reference_mismatches) + " did not, first " + r.reference_first_mismatch).c_str());
    result.notes.push_back(note);
    result.notes.push_back("not counted above: appgen's " + std::to_string(r.scroll_prefix) +
                           " bytes of CR and line feeds before its first frame (they push the shell's "
                           "lines into the scrollback); ncurses' " +
                           std::to_string(r.reference_setup.size()) + " bytes of start-up");
    // A limit or reference that did not reproduce the state gives a byte count that cannot be
    // compared, so one mismatch is enough to fail the tier.
    result.ok = result.ok && r.limit_mismatches == 0 && r.reference_mismatches == 0;
    WriteStreams(results, session, r);
    return result;
}

// ---- timing, over runs ----------------------------------------------------------

struct Timing {
    // Index 0 is the title prompt, 1 is "Kick a Key" and 2 the empty field, in the order of the
    // arrays in Add and of kIdle in AddTimingRows.
    Spread idle[3], floor_idle[3];            // % of a core: title prompt, Kick a Key, empty field
    Spread switches[3], floor_switches[3];    // context switches in those periods
    Spread median, p99, floor_median, floor_p99;  // key to echo, ms
    Spread first_frame, rss, hwm;              // ms, MiB, MiB
    double idle_seconds = 0;
    std::size_t keys = 0;
    void Add(const Run& run) {
        const Idle* mine[3] = {&run.title, &run.kick, &run.field};
        const Idle* floor[3] = {&run.title_floor, &run.kick_floor, &run.field_floor};
        for (int k = 0; k < 3; ++k) {
            // The floor shares this window. With 5 ms of CPU in 10 s the share is 5e6 / 1e10 * 100
            // = 0.05% of a core.
            const double wall = static_cast<double>(mine[k]->window.end - mine[k]->window.begin);
            // Overwritten by each period and run; the table shows the last one, as the length is
            // set to be the same for all.
            idle_seconds = wall / 1e9;
            idle[k].values.push_back(static_cast<double>(mine[k]->cpu) / wall * 100.0);
            floor_idle[k].values.push_back(static_cast<double>(floor[k]->cpu) / wall * 100.0);
            switches[k].values.push_back(static_cast<double>(mine[k]->switches));
            floor_switches[k].values.push_back(static_cast<double>(floor[k]->switches));
        }
        // Each run gives one median and one 99th percentile; the table then shows the spread of
        // those over the runs, not a percentile of all keys together.
        median.values.push_back(static_cast<double>(Percentile(run.latencies, 50)) / 1e6);
        p99.values.push_back(static_cast<double>(Percentile(run.latencies, 99)) / 1e6);
        floor_median.values.push_back(static_cast<double>(Percentile(run.floor_latencies, 50)) / 1e6);
        floor_p99.values.push_back(static_cast<double>(Percentile(run.floor_latencies, 99)) / 1e6);
        first_frame.values.push_back(static_cast<double>(run.first_frame) / 1e6);
        rss.values.push_back(static_cast<double>(run.maxrss_kb) / 1024.0);
        hwm.values.push_back(static_cast<double>(run.hwm_kb) / 1024.0);
        keys = run.latencies.size();
    }
};

// One session of the whole script; false if it did not end well.
bool RunSession(const Options& o, const std::string& work, Session& session, Run& run,
                std::vector<std::string> launch, std::vector<std::string> floor_launch) {
    // Files from an earlier session would be counted by Go as if this one had written them, so
    // each name it could find is removed first. A file that is not there is no problem.
    for (const appgen::testing::BlackBoxKind& kind : appgen::testing::kBlackBoxKinds) {
        for (int i = 1; i <= 4; ++i) unlink((work + "/kbench" + std::to_string(i) + kind.extension).c_str());
    }
    Script script(session, o, std::move(launch), std::move(floor_launch));
    run = script.Go(work);
    // Four forms make four files; fewer means that a form was not saved, even if the program
    // exited with 0.
    if (run.exit_code != 0 || run.files != 4) {
        std::fprintf(stderr, "bench: the session ended with exit code %d and %d of 4 files\n", run.exit_code,
                     run.files);
        return false;
    }
    return true;
}

std::string Machine() {
    std::string model = "unknown CPU";
    std::ifstream cpu("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpu, line)) {
        if (line.rfind("model name", 0) == 0) {
            // Skips the colon and the space after it, so only the processor's name is left. The
            // first processor listed stands for all.
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    std::ifstream load_file("/proc/loadavg");
    std::string load;
    // The first field is the average over the last minute. main reads it before any session
    // starts, so the benchmark's own sessions are not in it.
    load_file >> load;
    return model + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " CPUs online, load average " +
           load + " at the start";
}

Options ParseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Fail("missing value for " + a, nullptr);
            // Moves the loop's own index on, so the value is not read as an option in the next
            // round.
            return argv[++i];
        };
        if (a == "--floor") {
            o.floor = value();
        } else if (a == "--program") {
            o.program = value();
        } else if (a == "--results") {
            o.results = value();
        } else if (a == "--micro") {
            o.micro = value();
        } else if (a == "--idle") {
            o.idle_seconds = std::atoi(value().c_str());
        } else if (a == "--keys") {
            o.keys = std::atoi(value().c_str());
        } else if (a == "--key-gap-us") {
            o.key_gap_us = std::atoi(value().c_str());
        } else if (a == "--runs") {
            // At least one run, because the 256-colour byte figures come from the first timing
            // session and there would be nothing to measure without it.
            o.runs = std::max(1, std::atoi(value().c_str()));
        } else if (a == "--cores") {
            o.cores = value();
        } else if (a == "--tiers") {
            // A given list replaces the default. "24,16" leaves out 256 colours in the byte
            // tables, though the timing sessions still use them.
            o.tiers.clear();
            std::stringstream list(value());
            std::string t;
            while (std::getline(list, t, ',')) {
                if (!TierNamed(t)) Fail("unknown tier " + t + " (24, 256 or 16)", nullptr);
                o.tiers.push_back(t);
            }
        } else {
            Fail("unknown argument " + a, nullptr);
        }
    }
    return o;
}

// Frames where the limit is not the whole story: it does not hand the
// terminal back (default colours, the cursor's shape), so no target.
bool Targeted(const CaseBytes& c) { return c.name.rfind("the end", 0) != 0; }

std::string Verdict(bool targeted, double appgen, double against) {
    if (!targeted || against <= 0) return "-";
    const double ratio = appgen / against;
    // 1100 bytes against 1000 is a ratio of 1.10, five points over the target. The tiny allowance
    // keeps a ratio of exactly 1.05 from failing through rounding.
    return ratio <= 1.05 + 1e-9 ? "met" : "MISSED by " + Fixed((ratio - 1.05) * 100.0, 1) + " points";
}

void PrintByteTable(const Tier& tier, const TierBytes& b) {
    std::printf("\n%s (TERM=%s%s):\n\n", tier.title.c_str(), tier.term.c_str(),
                tier.colorterm.empty() ? "" : (" COLORTERM=" + tier.colorterm).c_str());
    const bool palette = tier.mode == appgen::ColourMode::kTrueColour;
    std::vector<std::string> header = {"frame (bytes)", "appgen", "limit", "appgen/limit", "two sweeps",
                                       "appgen/two sweeps", "any order", "appgen/any order"};
    // The two extra columns must go in at the same place here and in each row below, or the later
    // headings would stand over the wrong figures.
    if (palette) header.insert(header.end(), {"any order, palette", "appgen/any order, palette"});
    header.insert(header.end(), {"limit without REP", "ncurses", "its reset", "appgen/ncurses", "target", "verdict",
                                 "appgen/two sweeps <= 1.05", "appgen/any order <= 1.05"});
    std::vector<std::vector<std::string>> rows = {header};
    auto ratio_of = [](double a, double against) { return against > 0 ? Fixed(a / against, 2) : std::string("-"); };
    for (const CaseBytes& c : b.cases) {
        // A sum of bytes is a whole number; a mean gets one decimal.
        const int d = c.per_frame ? 1 : 0;
        const bool targeted = Targeted(c);
        std::vector<std::string> row = {c.name + (c.per_frame ? ", mean of " + std::to_string(c.frames) : ""),
                                        Fixed(c.appgen, d), Fixed(c.limit, d), ratio_of(c.appgen, c.limit),
                                        Fixed(c.two_sweeps, d), ratio_of(c.appgen, c.two_sweeps),
                                        Fixed(c.any_order, d), ratio_of(c.appgen, c.any_order)};
        if (palette) row.insert(row.end(), {Fixed(c.any_order_palette, d), ratio_of(c.appgen, c.any_order_palette)});
        row.insert(row.end(), {Fixed(c.limit_no_rep, d), Fixed(c.curses, d), Fixed(c.curses_reset, d),
                               ratio_of(c.appgen, c.curses), targeted ? "appgen/limit <= 1.05" : "-",
                               Verdict(targeted, c.appgen, c.limit), Verdict(targeted, c.appgen, c.two_sweeps),
                               Verdict(targeted, c.appgen, c.any_order)});
        rows.push_back(std::move(row));
    }
    PrintTable(rows, 3);
    for (const std::string& n : b.notes) std::printf("%s\n", n.c_str());
}

// The micro-benchmarks' rows: Google Benchmark's repetitions, one line each under one name.
void AddMicroRows(const std::string& csv, std::vector<std::vector<std::string>>& rows) {
    const auto micro = ReadMicro(csv);
    if (micro.empty()) Fail("no micro-benchmark results in " + csv, nullptr);
    std::vector<std::pair<std::string, Spread>> by_name;
    for (const Micro& m : micro) {
        const std::string name = m.name + (m.label.empty() ? "" : ", " + m.label);
        // A linear search in a list, not a map, so the rows keep the order in which the names
        // first appear in the CSV file.
        auto it = std::find_if(by_name.begin(), by_name.end(), [&](auto& p) { return p.first == name; });
        if (it == by_name.end()) {
            by_name.push_back({name, {}});
            // Adding can move the list, which makes the old iterator invalid; it is fetched again.
            it = by_name.end() - 1;
        }
        it->second.values.push_back(m.ns);
    }
    for (const auto& [name, spread] : by_name) {
        // Below 100 ns a decimal still tells results apart; above that whole numbers do. The
        // dashes fill the columns that have no floor or target here.
        rows.push_back({name + " (ns per call)", spread.Text(spread.Median() < 100 ? 1 : 0), "-", "-", "-", "-"});
    }
}

void AddTimingRows(const Timing& t, bool pinned, std::vector<std::vector<std::string>>& rows) {
    auto ratio_of = [](double a, double b) { return b > 0 ? Fixed(a / b, 2) : std::string("-"); };
    static constexpr const char* kIdle[3] = {"in the title prompt", "in \"Kick a Key\"", "in an empty field"};
    const std::string how = pinned ? ", pinned" : "";
    for (int k = 0; k < 3; ++k) {
        // The verdict goes by the median of the runs. At 0.25% of a core it reads as missed by
        // 0.050 points, and "(floor too)" is added when the floor is also at or over 0.2%, so the
        // machine's share can be seen.
        const double m = t.idle[k].Median();
        rows.push_back({"CPU idle " + std::string(kIdle[k]) + ", " + Fixed(t.idle_seconds, 1) +
                            " s (% of a core)" + how,
                        t.idle[k].Text(3), t.floor_idle[k].Text(3), ratio_of(m, t.floor_idle[k].Median()),
                        "< 0.2% of a core",
                        m < 0.2 ? "met"
                                : "MISSED by " + Fixed(m - 0.2, 3) + " points" +
                                      (t.floor_idle[k].Median() >= 0.2 ? " (floor too)" : "")});
        rows.push_back({"context switches idle " + std::string(kIdle[k]) + how, t.switches[k].Text(0),
                        t.floor_switches[k].Text(0),
                        ratio_of(t.switches[k].Median(), t.floor_switches[k].Median()), "-", "-"});
    }
    const std::string keys = std::to_string(t.keys);
    rows.push_back({"key-to-echo latency, median of " + keys + " keys (ms)" + how, t.median.Text(3),
                    t.floor_median.Text(3), ratio_of(t.median.Median(), t.floor_median.Median()), "-", "-"});
    // Like the idle rows: the median over the runs is held to the target, and the floor's own
    // value decides whether "(floor too)" is added.
    const double p99 = t.p99.Median();
    rows.push_back({"key-to-echo latency, 99th percentile of " + keys + " keys (ms)" + how, t.p99.Text(3),
                    t.floor_p99.Text(3), ratio_of(p99, t.floor_p99.Median()), "< 1 ms",
                    p99 < 1.0 ? "met"
                              : "MISSED by " + Fixed(p99 - 1.0, 3) + " ms" +
                                    (t.floor_p99.Median() >= 1.0 ? " (floor too)" : "")});
}

void PrintTimingTable(const Options& o, const Timing& free_runs, const Timing& pinned_runs) {
    std::printf(
        "\ntiming: the 256-colour session %d times as it is and %d times with the program and the floor "
        "pinned to cores %s (taskset); median (min-max). floor = a program that does only the same "
        "wake-ups and writes (or echoes keys) on its own pty at the same moments: this machine's own "
        "cost\n\n",
        o.runs, o.runs, o.cores.c_str());
    std::vector<std::vector<std::string>> rows = {{"figure", "appgen", "floor", "ratio", "target", "verdict"}};
    AddTimingRows(free_runs, false, rows);
    AddTimingRows(pinned_runs, true, rows);
    // Start-up and memory are taken from the unpinned runs only, where the program is started
    // directly and not through taskset.
    const double first = free_runs.first_frame.Median();
    rows.push_back({"exec to the first complete title frame (ms)", free_runs.first_frame.Text(2), "-", "-",
                    "< 10 ms", first < 10.0 ? "met" : "MISSED by " + Fixed(first - 10.0, 2) + " ms"});
    const double rss = free_runs.rss.Median();
    rows.push_back({"peak RSS of the whole session, ru_maxrss (MiB)", free_runs.rss.Text(2), "-", "-", "< 4 MiB",
                    rss < 4.0 ? "met" : "MISSED by " + Fixed(rss - 4.0, 2) + " MiB"});
    rows.push_back({"peak RSS since exec, VmHWM at the credits (MiB)", free_runs.hwm.Text(2), "-", "-", "-", "-"});
    if (!o.micro.empty()) AddMicroRows(o.micro, rows);
    PrintTable(rows, 2);
}

std::string WorkDirectory(const Options& o) {
    mkdir(o.results.c_str(), 0755);
    const std::string work = o.results + "/work";
    mkdir(work.c_str(), 0755);
    char cwd[4096];
    // Made absolute because the path is given to Session::Start and is also used by this process
    // to look for the files. With bench-results under /tmp it is /tmp/bench-results/work.
    return work[0] == '/' ? work : std::string(getcwd(cwd, sizeof cwd)) + "/" + work;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    using namespace bench;
    const Options o = ParseOptions(argc, argv);
    const std::string work_path = WorkDirectory(o);
    // Taken now, before the sessions add to the load average it reports.
    const std::string machine = Machine();
    bool ok = true;

    // 1. Timing: the 256-colour session, `runs` times as it is and `runs`
    // times with the program and the floor pinned to the set cores. The
    // first of these also gives the 256-colour tier its bytes, measured
    // after all of them: a child forked from a large bench counts the
    // bench's pages in its ru_maxrss until it execs.
    Timing free_runs, pinned_runs;
    // Declared outside the loop because its output and key list are read again after all the
    // timing runs.
    Session first_session;
    Run first_run;
    for (int r = 0; r < o.runs; ++r) {
        Session session;
        Run run;
        // RunSession stands before the &&, so the session runs even if an earlier one failed; the
        // other way round it would be skipped.
        ok = RunSession(o, work_path, r == 0 ? first_session : session, run, {}, {}) && ok;
        if (r == 0) first_run = run;
        free_runs.Add(run);
    }
    // Put before both the program and the floor, so that the two are held to the same cores.
    const std::vector<std::string> pin = {"/usr/bin/taskset", "-c", o.cores};
    for (int r = 0; r < o.runs; ++r) {
        Session session;
        Run run;
        ok = RunSession(o, work_path, session, run, pin, pin) && ok;
        pinned_runs.Add(run);
    }

    // 2. Bytes in each tier (deterministic: one session each, shorter idle periods will do).
    std::vector<std::pair<const Tier*, TierBytes>> tiers;
    for (const std::string& name : o.tiers) {
        const Tier& tier = *TierNamed(name);
        // Session::Start already sets TERM=xterm-256color, so the first timing session is this
        // tier's session and no new one is needed. It had the full idle time and key count.
        if (name == "256") {
            tiers.push_back({&tier, MeasureBytes(tier, first_session, first_run, o.results + "/256")});
            continue;
        }
        Options shorter = o;
        // Only reduces: a smaller value from the command line stays. 200 keys is a multiple of
        // ten, as MeasureEcho needs to leave the field empty.
        shorter.idle_seconds = std::min(o.idle_seconds, 3);
        shorter.keys = std::min(o.keys, 200);
        // env runs after Session::Start has set its TERM and replaces it for the program alone.
        // The floor gets no such prefix, as its timing is not used here.
        std::vector<std::string> env = {"/usr/bin/env", "TERM=" + tier.term};
        if (!tier.colorterm.empty()) env.push_back("COLORTERM=" + tier.colorterm);
        Session session;
        Run run;
        ok = RunSession(shorter, work_path, session, run, env, {}) && ok;
        tiers.push_back({&tier, MeasureBytes(tier, session, run, o.results + "/" + name)});
    }

    // 3. The tables.
    char date[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    std::printf("measured %s on %s\n", date, machine.c_str());
    std::printf(
        "\nbytes: limit = the fewest bytes a renderer writing cells in row order could send for the "
        "same frame from the same terminal state (exact search, every answer replayed and checked; "
        "bench/lower_bound.h has the model, reverse video among its SGR); two sweeps = the least found "
        "when the cells of one colour go first and the rest after, each sweep searched exactly (below "
        "the limit where out-of-order writing pays; not a bound; the figure the last column holds the "
        "program to); ncurses = the same states drawn by ncurses on the same terminal "
        "type, a blank's foreground left free, without the colour reset it sends at the end of every "
        "update, which is the next column\n");
    for (auto& [tier, b] : tiers) {
        PrintByteTable(*tier, b);
        // A tier that failed its checks is still printed; only the exit code shows it.
        ok = ok && b.ok;
    }
    PrintTimingTable(o, free_runs, pinned_runs);
    std::printf("\nbyte streams, per-frame counts and the worst frame of each case: %s/<tier>/\n",
                o.results.c_str());
    // 0 means that the sessions ended well and the replays matched. A missed target appears in the
    // tables but does not change the code.
    return ok ? 0 : 1;
}
