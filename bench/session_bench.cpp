// The session benchmark: runs the program in an 80x25 pseudo-terminal through
// a scripted session (title, menu, the four forms, quit), records what it
// writes, turns it back into screen states, has the curses reference draw the
// same states, and prints one table of figures against their targets.
//
//   appgen_session_bench [--program PATH] [--floor PATH] [--results DIR]
//                        [--micro CSV] [--idle SECONDS] [--keys N] [--key-gap-us N]
// --micro adds the rows of a Google Benchmark CSV file to the table.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/cp437.h"
#include "curses_reference.h"
#include "forms/forms.h"
#include "session.h"

namespace bench {
namespace {

constexpr std::int64_t kMs = 1000000;
constexpr std::int64_t kSecond = 1000 * kMs;
// Output separated by at least this much silence starts a new frame; the
// program's shortest pause between frames is 30 ms.
constexpr std::int64_t kFrameGap = 10 * kMs;

struct Options {
    std::string program = APPGEN_PROGRAM;
    std::string floor = FLOOR_PROGRAM;
    std::string results = "bench-results";
    std::string micro;
    int idle_seconds = 10;
    int keys = 1000;
    int key_gap_us = 2000;  // the quiet time after each echo before the next key
};

[[noreturn]] void Fail(const std::string& what, const Session* session) {
    std::fprintf(stderr, "bench: %s\n", what.c_str());
    if (session) {
        std::fprintf(stderr, "screen now:\n");
        for (int r = 1; r <= appgen::kScreenRows; ++r) {
            std::string line;
            for (char32_t c : session->Live().Text(r, 1, appgen::kScreenColumns)) {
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

std::u32string U32(std::string_view ascii) {
    return std::u32string(ascii.begin(), ascii.end());
}

// ---- the scripted session -------------------------------------------------

constexpr std::string_view kMenuLabels[5] = {"..Artist.Applicant......", "..Coder.Applicant.......",
                                             "..Carrier....Applicant..", "..BBS.Site....Applicant.",
                                             "..Quit Application......"};
constexpr int kLabelColumn = 24, kFirstItemRow = 7;
constexpr int kWhite = 15;

const appgen::FormDefinition* const kForms[4] = {&appgen::kArtistForm, &appgen::kCoderForm,
                                                 &appgen::kCarrierForm, &appgen::kBbsSiteForm};
constexpr const char* kFormNames[4] = {"artist", "coder", "carrier", "BBS site"};

struct Window {  // a span of the session's time
    std::int64_t begin = 0, end = 0;
};

struct Idle {
    Window window;
    std::int64_t cpu = 0;  // the program's CPU time in the window
    long switches = 0;     // and its context switches (about one per wake-up)
};

struct Run {
    std::int64_t first_frame = 0;  // exec to the first complete title frame
    Idle title, kick, field;
    // The floor program in the same moments: ticking as the title prompt and as
    // "Kick a Key" do, and echoing keys (idle in between, as an empty field).
    Idle title_floor, kick_floor, field_floor;
    std::vector<std::int64_t> latencies, floor_latencies;
    long hwm_kb = -1;
    long maxrss_kb = -1;
    int exit_code = -1;
    int files = 0;
};

bool TitleShown(const ScreenModel& s) {
    const std::u32string row = s.Text(1, 1, appgen::kScreenColumns);
    const auto at = row.find(U"Continue\u25A0] ");
    return at != std::u32string::npos && at + 11 < row.size() && row[at + 11] != U' ';
}

bool MenuLit(const ScreenModel& s, int item) {
    for (int i = 1; i <= 5; ++i) {
        const int row = kFirstItemRow + i - 1;
        bool lit = s.Text(row, kLabelColumn, 24) == U32(kMenuLabels[i - 1]);
        for (int c = kLabelColumn; c < kLabelColumn + 24 && lit; ++c)
            lit = s.ForegroundAt(row, c) == kWhite;
        if (lit != (i == item)) return false;
    }
    return true;
}

bool CursorAt(const ScreenModel& s, int row, int column) {
    return s.CursorVisible() && s.CursorRow() == row && s.CursorColumn() == column;
}

class Script {
public:
    Script(Session& session, const Options& options) : s_(session), o_(options) {}

    void Expect(const std::function<bool()>& done, const std::string& what,
                std::int64_t timeout = 3 * kSecond) {
        if (!s_.PumpUntil(done, timeout)) Fail("timed out waiting for " + what, &s_);
    }

    // The program idles for the set time; so does `floor`, alongside.
    Idle IdleFor(Session& floor, Idle& floor_idle) {
        Idle idle;
        s_.Accompany(&floor);
        idle.window.begin = Now();
        const std::int64_t cpu0 = s_.CpuTime(), floor_cpu0 = floor.CpuTime();
        const long switches0 = s_.ContextSwitches(), floor_switches0 = floor.ContextSwitches();
        s_.PumpFor(o_.idle_seconds * kSecond);
        idle.cpu = s_.CpuTime() - cpu0;
        floor_idle.cpu = floor.CpuTime() - floor_cpu0;
        idle.switches = s_.ContextSwitches() - switches0;
        floor_idle.switches = floor.ContextSwitches() - floor_switches0;
        idle.window.end = Now();
        floor_idle.window = idle.window;
        s_.Accompany(nullptr);
        return idle;
    }

    // The floor program, started for one measurement.
    void StartFloor(Session& floor, const std::vector<std::string>& args,
                    const std::string& directory) {
        std::vector<std::string> argv{o_.floor};
        argv.insert(argv.end(), args.begin(), args.end());
        if (!floor.Start(argv, directory)) Fail("cannot start " + o_.floor, nullptr);
    }
    void StopFloor(Session& floor) {
        floor.Send("\x04", "end");
        if (!floor.Finish(2 * kSecond)) Fail("the floor program did not end", nullptr);
    }

    void MoveMenu(int from, int to) {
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
        s_.Accompany(&floor);
        floor.Accompany(&s_);
        for (int i = 0; i < o_.keys; ++i) {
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
                const int at = column + 9 - step;
                s_.Send("\x7f", "backspace");
                echoed = [&, at] {
                    return s_.Live().CharAt(row, at) == U' ' && CursorAt(s_.Live(), row, at);
                };
            }
            Expect(echoed, "an echo");
            latencies.push_back(s_.LastArrival() - s_.Keys().back().time);
            // The program goes back to waiting, as between keystrokes.
            s_.PumpFor(o_.key_gap_us * 1000LL);

            const std::size_t before = floor.Output().size();
            floor.Send(step < 5 ? std::string(1, static_cast<char>('a' + step)) : "\x7f", "echo");
            if (!floor.PumpUntil([&] { return floor.Output().size() > before; }, 3 * kSecond)) {
                Fail("the floor program did not echo", nullptr);
            }
            floor_latencies.push_back(floor.LastArrival() - floor.Keys().back().time);
            floor.PumpFor(o_.key_gap_us * 1000LL);
        }
        s_.Accompany(nullptr);
        floor.Accompany(nullptr);
    }

    void FillForm(int index, Run& run, bool measure, const std::string& directory) {
        const appgen::FormDefinition& form = *kForms[index];
        const auto& fields = form.fields;
        for (std::size_t f = 0; f < fields.size(); ++f) {
            const int row = fields[f].row, column = fields[f].column;
            if (f == 0 && measure) {
                Session floor;
                StartFloor(floor, {"echo"}, directory);
                MeasureEcho(row, column, floor, run.latencies, run.floor_latencies);
                run.field = IdleFor(floor, run.field_floor);
                StopFloor(floor);
            }
            Type("x", row, column);
            s_.Send("\r", "enter");
            if (f + 1 < fields.size()) {
                Expect([&] { return CursorAt(s_.Live(), fields[f + 1].row, fields[f + 1].column); },
                       "the next field");
            } else {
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
        Type("bench" + std::to_string(index + 1), 2, 3);
        s_.Send("\r", "enter");
        Expect([&] { return MenuLit(s_.Live(), 1); }, "the menu after the file was written");
    }

    Run Go(const std::string& directory) {
        Run run;
        if (!s_.Start({o_.program}, directory)) Fail("cannot start " + o_.program, nullptr);
        Expect([&] { return TitleShown(s_.Live()); }, "the title screen");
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
        MoveMenu(1, 3);
        MoveMenu(3, 1);
        for (int i = 0; i < 4; ++i) {
            MoveMenu(1, i + 1);
            s_.Send("\r", std::string("form ") + kFormNames[i]);
            const auto& first = kForms[i]->fields[0];
            Expect([&] { return CursorAt(s_.Live(), first.row, first.column); },
                   std::string("the ") + kFormNames[i] + " form");
            FillForm(i, run, i == 0, directory);
        }
        s_.Send("\x1b[A", "menu move");  // from item 1 round to Quit
        Expect([&] { return MenuLit(s_.Live(), 5); }, "Quit lit");
        s_.Send("\r", "quit");
        Expect([&] { return s_.Live().RowContains(2, U"Code By"); }, "the credits");
        run.hwm_kb = s_.PeakResidentKb();
        if (!s_.Finish(5 * kSecond)) Fail("the program did not end after Quit", &s_);
        run.maxrss_kb = s_.Usage().ru_maxrss;
        run.exit_code = WIFEXITED(s_.ExitStatus()) ? WEXITSTATUS(s_.ExitStatus()) : -1;
        for (int i = 1; i <= 4; ++i) {
            static constexpr const char* kExtensions[4] = {".ART", ".COD", ".CAR", ".DIS"};
            struct stat st;
            const std::string path = directory + "/kbench" + std::to_string(i) + kExtensions[i - 1];
            if (stat(path.c_str(), &st) == 0 && st.st_size > 0) ++run.files;
        }
        return run;
    }

private:
    Session& s_;
    const Options& o_;
};

// ---- frames ---------------------------------------------------------------

struct Frame {
    std::size_t begin, end;  // offsets into the output
    std::int64_t time;       // arrival of its first byte
    int key = -1;            // the key it answers, if it came first after one
};

std::vector<Frame> SplitFrames(const Session& s) {
    std::vector<Frame> frames;
    const auto& keys = s.Keys();
    std::size_t k = 0;
    std::int64_t last = 0;
    for (const Chunk& chunk : s.Chunks()) {
        int key = -1;
        while (k < keys.size() && keys[k].received <= chunk.offset) {
            if (keys[k].received == chunk.offset) key = static_cast<int>(k);
            ++k;
        }
        if (frames.empty() || key >= 0 || chunk.time - last >= kFrameGap) {
            frames.push_back(Frame{chunk.offset, chunk.offset, chunk.time, key});
        }
        frames.back().end = chunk.offset + chunk.length;
        last = chunk.time;
    }
    return frames;
}

// The bytes as text: escape and the control characters written out.
std::string Escaped(std::string_view bytes) {
    std::string out;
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
        if (c == 0x1b && i + 1 < b.size() && b[i + 1] == '(') {
            other += 3;  // a character set
            i += 3;
        } else if (c == 0x1b && i + 1 < b.size() && b[i + 1] == '[') {
            std::size_t j = i + 2;
            while (j < b.size() && static_cast<unsigned char>(b[j]) >= 0x20 &&
                   static_cast<unsigned char>(b[j]) < 0x40)
                ++j;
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

struct Row {
    std::string figure, appgen, reference, ratio, target, verdict;
};

std::string Fixed(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

void PrintTable(const std::vector<Row>& rows) {
    const Row header{"figure", "appgen", "reference", "ratio", "target", "verdict"};
    std::size_t w[6] = {0, 0, 0, 0, 0, 0};
    auto widen = [&](const Row& r) {
        const std::string* f[6] = {&r.figure, &r.appgen, &r.reference,
                                   &r.ratio,  &r.target, &r.verdict};
        for (int i = 0; i < 6; ++i) w[i] = std::max(w[i], f[i]->size());
    };
    widen(header);
    for (const Row& r : rows) widen(r);
    auto print = [&](const Row& r) {
        std::printf("| %-*s | %*s | %*s | %*s | %-*s | %-*s |\n", int(w[0]), r.figure.c_str(),
                    int(w[1]), r.appgen.c_str(), int(w[2]), r.reference.c_str(), int(w[3]),
                    r.ratio.c_str(), int(w[4]), r.target.c_str(), int(w[5]), r.verdict.c_str());
    };
    print(header);
    std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(w[0] + 2, '-').c_str(),
                std::string(w[1] + 2, '-').c_str(), std::string(w[2] + 2, '-').c_str(),
                std::string(w[3] + 2, '-').c_str(), std::string(w[4] + 2, '-').c_str(),
                std::string(w[5] + 2, '-').c_str());
    for (const Row& r : rows) print(r);
}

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
            header = line.rfind("name,", 0) == 0;
            continue;
        }
        // "name",iterations,real_time,cpu_time,time_unit,...
        if (line.empty() || line[0] != '"') continue;
        const auto close = line.find('"', 1);
        const std::string name = line.substr(1, close - 1);
        std::vector<std::string> fields;
        std::stringstream rest(line.substr(close + 2));
        std::string field;
        while (std::getline(rest, field, ',')) fields.push_back(field);
        if (fields.size() < 4) continue;
        double t = std::atof(fields[2].c_str());  // cpu_time
        const std::string& unit = fields[3];
        if (unit == "us") t *= 1e3;
        if (unit == "ms") t *= 1e6;
        if (unit == "s") t *= 1e9;
        std::string label = fields.size() > 6 ? fields[6] : "";
        if (label.size() >= 2 && label.front() == '"') label = label.substr(1, label.size() - 2);
        results.push_back(Micro{name, label, t});
    }
    return results;
}

std::int64_t Percentile(std::vector<std::int64_t> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // Nearest rank.
    std::size_t rank =
        static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
    rank = std::clamp<std::size_t>(rank, 1, v.size());
    return v[rank - 1];
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    using namespace bench;
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Fail("missing value for " + a, nullptr);
            return argv[++i];
        };
        if (a == "--floor")
            o.floor = value();
        else if (a == "--program")
            o.program = value();
        else if (a == "--results")
            o.results = value();
        else if (a == "--micro")
            o.micro = value();
        else if (a == "--idle")
            o.idle_seconds = std::atoi(value().c_str());
        else if (a == "--keys")
            o.keys = std::atoi(value().c_str());
        else if (a == "--key-gap-us")
            o.key_gap_us = std::atoi(value().c_str());
        else
            Fail("unknown argument " + a, nullptr);
    }
    mkdir(o.results.c_str(), 0755);
    const std::string work = o.results + "/work";
    mkdir(work.c_str(), 0755);
    for (const char* ext : {".ART", ".COD", ".CAR", ".DIS"}) {
        for (int i = 1; i <= 4; ++i) unlink((work + "/kbench" + std::to_string(i) + ext).c_str());
    }
    char cwd[4096];
    const std::string work_path =
        work[0] == '/' ? work : std::string(getcwd(cwd, sizeof cwd)) + "/" + work;

    // 1. The session.
    Session session;
    Script script(session, o);
    const Run run = script.Go(work_path);
    const std::string& out = session.Output();

    // 2. Frames and the screen states after each.
    const std::vector<Frame> frames = SplitFrames(session);
    std::vector<ScreenState> states;
    {
        ScreenModel replay;
        for (const Frame& f : frames) {
            replay.Feed(std::string_view(out).substr(f.begin, f.end - f.begin));
            states.push_back(replay.Snapshot());
        }
        if (replay.Unmapped() != 0) {
            std::fprintf(stderr, "bench: %zu cells had no code page 437 character or PC colour\n",
                         replay.Unmapped());
        }
    }

    // 3. The reference draws the same states.
    std::vector<std::string> reference;
    std::string reference_setup;
    int reference_mismatches = 0;
    std::string reference_first_mismatch;
    {
        CursesReference curses;
        if (!curses.Ready())
            Fail("the curses reference could not start on an 80x25 terminal", nullptr);
        reference_setup = curses.Setup();
        for (const ScreenState& state : states) reference.push_back(curses.Draw(state));
        reference_mismatches = curses.Mismatches();
        reference_first_mismatch = curses.FirstMismatch();
    }

    // 4. Which frames make each case.
    auto label_of = [&](const Frame& f) -> std::string {
        return f.key >= 0 ? session.Keys()[static_cast<std::size_t>(f.key)].label : "";
    };
    auto within = [&](const Frame& f, const Window& w) {
        return f.key < 0 && f.time > w.begin && f.time < w.end;
    };
    std::size_t scroll_prefix =
        0;  // the line feeds that push the shell's lines into the scrollback
    while (scroll_prefix < frames[0].end &&
           (out[scroll_prefix] == '\r' || out[scroll_prefix] == '\n'))
        ++scroll_prefix;

    struct Case {
        std::string name;
        std::vector<std::size_t> frames;
        bool per_frame;
    };
    std::vector<Case> cases;
    cases.push_back({"title screen, from a cleared terminal", {0}, false});
    for (const char* name : kFormNames) {
        Case c{std::string(name) + " form drawn over the menu", {}, false};
        for (std::size_t i = 0; i < frames.size(); ++i) {
            if (label_of(frames[i]) == std::string("form ") + name) c.frames.push_back(i);
        }
        cases.push_back(c);
    }
    Case spinner{"\"Press a Key\" spinner, per frame", {}, true};
    Case kick{"\"Kick a Key\", per frame", {}, true};
    Case move{"menu move, per frame", {}, true};
    Case echo{"echoed character, per frame", {}, true};
    Case backspace{"Backspace, per frame", {}, true};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::string label = label_of(frames[i]);
        if (within(frames[i], run.title.window)) spinner.frames.push_back(i);
        if (within(frames[i], run.kick.window)) kick.frames.push_back(i);
        if (label == "menu move") move.frames.push_back(i);
        if (label == "echo") echo.frames.push_back(i);
        if (label == "backspace") backspace.frames.push_back(i);
    }
    for (Case* c : {&spinner, &kick, &move, &echo, &backspace}) cases.push_back(*c);

    auto appgen_bytes = [&](std::size_t i) {
        return frames[i].end - frames[i].begin - (i == 0 ? scroll_prefix : 0);
    };

    // 5. The table.
    std::vector<Row> rows;
    std::ofstream compare(o.results + "/compare.txt");
    for (const Case& c : cases) {
        if (c.frames.empty()) Fail("no frames for " + c.name, nullptr);
        double a = 0, r = 0;
        std::size_t worst = c.frames[0];
        long worst_excess = -1000000000;
        for (std::size_t i : c.frames) {
            a += static_cast<double>(appgen_bytes(i));
            r += static_cast<double>(reference[i].size());
            const long excess = long(appgen_bytes(i)) - long(reference[i].size());
            if (excess > worst_excess) {
                worst_excess = excess;
                worst = i;
            }
        }
        const double n = static_cast<double>(c.frames.size());
        const double ratio = a / r;
        Row row;
        row.figure =
            c.name + (c.per_frame ? " (bytes, mean of " + std::to_string(c.frames.size()) + ")"
                                  : " (bytes)");
        row.appgen = c.per_frame ? Fixed(a / n, 1) : Fixed(a, 0);
        row.reference = c.per_frame ? Fixed(r / n, 1) : Fixed(r, 0);
        row.ratio = Fixed(ratio, 2);
        row.target = "ratio <= 1.00";
        row.verdict =
            ratio <= 1.0 + 1e-9 ? "met" : "MISSED by " + Fixed((ratio - 1.0) * 100.0, 1) + "%";
        rows.push_back(row);

        const std::size_t skip = worst == 0 ? scroll_prefix : 0;
        const std::string_view mine = std::string_view(out).substr(
            frames[worst].begin + skip, frames[worst].end - frames[worst].begin - skip);
        compare << "== " << c.name << ": session frame " << worst << ", of the case's "
                << c.frames.size() << " the one where appgen sent the most over ncurses\n"
                << "appgen  " << mine.size() << " bytes: " << Breakdown(mine) << "\n"
                << "ncurses " << reference[worst].size()
                << " bytes: " << Breakdown(reference[worst]) << "\n"
                << "appgen:  " << Escaped(mine) << "\n"
                << "ncurses: " << Escaped(reference[worst]) << "\n\n";
    }

    auto ratio_of = [](double a, double b) { return b > 0 ? Fixed(a / b, 2) : std::string("-"); };
    auto idle_row = [&](const std::string& name, const Idle& idle, const Idle& floor) {
        const double wall = static_cast<double>(idle.window.end - idle.window.begin);
        const double share = static_cast<double>(idle.cpu) / wall * 100.0;
        const double floor_share = static_cast<double>(floor.cpu) / wall * 100.0;
        auto cell = [&](const Idle& i, double pc) {
            return Fixed(static_cast<double>(i.cpu) / 1e9, 4) + " s = " + Fixed(pc, 3) + "%, " +
                   std::to_string(i.switches) + " sw";
        };
        rows.push_back({"CPU idle " + name + ", " + Fixed(wall / 1e9, 1) +
                            " s (CPU s = % of a core, context switches)",
                        cell(idle, share), cell(floor, floor_share),
                        ratio_of(static_cast<double>(idle.cpu), static_cast<double>(floor.cpu)),
                        "< 0.2% of a core",
                        share < 0.2 ? "met"
                                    : "MISSED by " + Fixed(share - 0.2, 3) + " points" +
                                          (floor_share >= 0.2 ? " (floor too)" : "")});
    };
    idle_row("in the title prompt", run.title, run.title_floor);
    idle_row("in \"Kick a Key\"", run.kick, run.kick_floor);
    idle_row("in an empty field", run.field, run.field_floor);

    const double median = static_cast<double>(Percentile(run.latencies, 50)) / 1e6;
    const double p99 = static_cast<double>(Percentile(run.latencies, 99)) / 1e6;
    const double floor_median = static_cast<double>(Percentile(run.floor_latencies, 50)) / 1e6;
    const double floor_p99 = static_cast<double>(Percentile(run.floor_latencies, 99)) / 1e6;
    const std::string n_keys = std::to_string(run.latencies.size());
    rows.push_back({"key-to-echo latency, median of " + n_keys + " keys (ms)", Fixed(median, 3),
                    Fixed(floor_median, 3), ratio_of(median, floor_median), "-", "-"});
    rows.push_back({"key-to-echo latency, 99th percentile of " + n_keys + " keys (ms)",
                    Fixed(p99, 3), Fixed(floor_p99, 3), ratio_of(p99, floor_p99), "< 1 ms",
                    p99 < 1.0 ? "met"
                              : "MISSED by " + Fixed(p99 - 1.0, 3) + " ms" +
                                    (floor_p99 >= 1.0 ? " (floor too)" : "")});
    const double first = static_cast<double>(run.first_frame) / 1e6;
    rows.push_back({"exec to the first complete title frame (ms)", Fixed(first, 2), "-", "-",
                    "< 10 ms",
                    first < 10.0 ? "met" : "MISSED by " + Fixed(first - 10.0, 2) + " ms"});
    const double rss = static_cast<double>(run.maxrss_kb) / 1024.0;
    rows.push_back({"peak RSS of the whole session, ru_maxrss (MiB)", Fixed(rss, 2), "-", "-",
                    "< 4 MiB", rss < 4.0 ? "met" : "MISSED by " + Fixed(rss - 4.0, 2) + " MiB"});

    if (!o.micro.empty()) {
        const auto micro = ReadMicro(o.micro);
        if (micro.empty()) Fail("no micro-benchmark results in " + o.micro, nullptr);
        for (const Micro& m : micro) {
            rows.push_back({m.name + (m.label.empty() ? "" : ", " + m.label) + " (ns per call)",
                            Fixed(m.ns, m.ns < 100 ? 1 : 0), "-", "-", "-", "-"});
        }
    }
    PrintTable(rows);

    // Notes that qualify the figures.
    std::printf(
        "\nreference: ncurses for bytes; for CPU and latency, a program that does only the same "
        "wake-ups and writes (or echoes keys) on its own pty at the same moments: this machine's "
        "floor\n");
    std::printf(
        "frames: %zu (split at each key sent and at %lld ms of silence); "
        "states drawn by ncurses: %zu, reproduced on a second emulator: %s\n",
        frames.size(), static_cast<long long>(kFrameGap / kMs), states.size(),
        reference_mismatches == 0
            ? "all"
            : (std::to_string(reference_mismatches) + " did not, first " + reference_first_mismatch)
                  .c_str());
    std::printf(
        "not counted above: appgen's %zu bytes of CR and line feeds before its first frame (they "
        "push the shell's lines into the scrollback); ncurses' %zu bytes of start-up (%s)\n",
        scroll_prefix, reference_setup.size(), Escaped(reference_setup).c_str());
    std::printf(
        "session: exit code %d, %d of 4 application files written, VmHWM %ld KiB at the credits, "
        "ru_maxrss %ld KiB; %zu bytes written in all (ncurses: %zu)\n",
        run.exit_code, run.files, run.hwm_kb, run.maxrss_kb, out.size(), [&] {
            std::size_t t = 0;
            for (auto& r : reference) t += r.size();
            return t;
        }());

    // The raw material, for looking at the bytes.
    {
        std::ofstream raw(o.results + "/appgen.raw", std::ios::binary);
        raw << out;
        std::ofstream ref(o.results + "/ncurses.raw", std::ios::binary);
        ref << reference_setup;
        for (auto& r : reference) ref << r;
        std::ofstream tsv(o.results + "/frames.tsv");
        tsv << "frame\ttime_ms\tkey\tappgen_bytes\tncurses_bytes\n";
        for (std::size_t i = 0; i < frames.size(); ++i) {
            tsv << i << '\t'
                << Fixed(static_cast<double>(frames[i].time - session.ExecTime()) / 1e6, 3) << '\t'
                << label_of(frames[i]) << '\t' << frames[i].end - frames[i].begin << '\t'
                << reference[i].size() << '\n';
        }
        std::ofstream lat(o.results + "/latency_ns.tsv");
        lat << "key\tappgen_ns\tfloor_ns\n";
        for (std::size_t i = 0; i < run.latencies.size(); ++i) {
            lat << i << '\t' << run.latencies[i] << '\t'
                << (i < run.floor_latencies.size() ? run.floor_latencies[i] : 0) << '\n';
        }
    }
    std::printf("byte streams, per-frame counts and the worst frame of each case: %s/\n",
                o.results.c_str());
    return run.exit_code == 0 && run.files == 4 && reference_mismatches == 0 ? 0 : 1;
}
