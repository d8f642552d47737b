// System calls per animation frame: the program run under strace on a
// pseudo-terminal of 80x25, idle for a set time at the title's prompt (the
// spinner) and at "Kick a Key"; every call made inside each window counted,
// and the frames (writes) with them.
//   appgen_bench_frames [--seconds S] [--answer] PROGRAM
// --answer: the terminal answers where its cursor is, as terminals do (the
// program then asks now and then how far the terminal has got).
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <unistd.h>

#include "forms/forms.h"
#include "session.h"

namespace {

constexpr std::int64_t kSecond = 1000000000;

double RealNow() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Window {
    const char* name;
    double begin = 0, end = 0;
    std::map<std::string, int> calls;
};

[[noreturn]] void Fail(const std::string& what, const bench::Session& s) {
    std::fprintf(stderr, "frames: %s (%zu bytes of output)\n", what.c_str(), s.Output().size());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 3;
    bool answer = false;
    std::string program;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--answer") == 0) {
            answer = true;
        } else {
            // strace runs the program from /tmp: a relative path is made whole.
            char* whole = ::realpath(argv[i], nullptr);
            program = whole ? whole : argv[i];
            std::free(whole);
        }
    }
    if (program.empty()) {
        std::fprintf(stderr, "usage: appgen_bench_frames [--seconds S] [--answer] PROGRAM\n");
        return 2;
    }
    char trace[] = "/tmp/appgen-frames-XXXXXX";
    const int fd = mkstemp(trace);
    if (fd < 0) return 1;
    close(fd);

    bench::Session s;
    std::size_t scanned = 0;
    int answers = 0;
    // A terminal's answer to where its cursor is, from the screen right after the question.
    auto answer_questions = [&] {
        const std::string& out = s.Output();
        for (auto at = out.find("\x1b[6n", scanned); at != std::string::npos; at = out.find("\x1b[6n", scanned)) {
            scanned = at + 4;
            bench::ScreenModel model;
            model.Feed(std::string_view(out).substr(0, scanned));
            s.Send("\x1b[" + std::to_string(model.CursorRow()) + ";" + std::to_string(model.CursorColumn()) + "R",
                   "answer");
            ++answers;
        }
        if (out.size() >= 4) scanned = std::max(scanned, out.size() - 3);
    };
    if (!s.Start({"/usr/bin/strace", "-ttt", "-o", trace, program}, "/tmp")) {
        std::fprintf(stderr, "frames: cannot start strace\n");
        return 1;
    }
    auto expect = [&](const std::function<bool()>& done, const std::string& what) {
        if (!s.PumpUntil([&] {
                if (answer) answer_questions();
                return done();
            }, 5 * kSecond)) {
            Fail("timed out waiting for " + what, s);
        }
    };
    auto idle = [&](Window& w) {
        w.begin = RealNow();
        const std::int64_t until = bench::Now() + static_cast<std::int64_t>(seconds * kSecond);
        s.PumpUntil([&] {
            if (answer) answer_questions();
            return bench::Now() >= until;
        }, static_cast<std::int64_t>(seconds * kSecond) + kSecond);
        w.end = RealNow();
    };

    Window title{"title prompt (spinner, 50 ms)", 0, 0, {}}, kick{"\"Kick a Key\" (30 ms)", 0, 0, {}};
    expect([&] { return s.Live().RowContains(1, U"Press a Key To Continue"); }, "the title");
    idle(title);
    s.Send(" ", "title key");
    // The menu has no animation: its output stops.
    s.Settle(300 * 1000000LL, 3 * kSecond);
    s.Send("\r", "artist form");
    const auto& fields = appgen::kArtistForm.fields;
    expect([&] {
        return s.Live().CursorRow() == fields[0].row && s.Live().CursorColumn() == fields[0].column;
    }, "the form");
    for (std::size_t f = 0; f < fields.size(); ++f) s.Send("x\r", "field");
    expect([&] { return s.Live().Text(24, 33, 10) == U"Kick a Key"; }, "Kick a Key");
    idle(kick);
    s.Send("\x03", "break");
    s.Finish(5 * kSecond);

    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields_in(line);
        double t = 0;
        std::string call;
        if (!(fields_in >> t >> call)) continue;
        call = call.substr(0, call.find('('));
        for (Window* w : {&title, &kick}) {
            if (t >= w->begin && t < w->end) ++w->calls[call];
        }
    }
    unlink(trace);
    std::printf("system calls while idle, %.1f s each%s\n", seconds,
                answer ? ", the terminal answering where its cursor is" : "");
    for (Window* w : {&title, &kick}) {
        int all = 0;
        std::string detail;
        for (const auto& [call, n] : w->calls) {
            all += n;
            detail += " " + call + " " + std::to_string(n);
        }
        const int writes = w->calls["write"];
        const double span = w->end - w->begin;
        std::printf("  %-32s %5.1f frames/s, %5.1f calls/s, %.2f calls per frame (%s )\n", w->name, writes / span,
                    all / span, writes ? static_cast<double>(all) / writes : 0.0, detail.c_str());
    }
    if (answer) std::printf("  %d answers\n", answers);
    return 0;
}
