// The row-order lower bound of a recorded session: reads the program's bytes
// and the frame sizes the session benchmark wrote (appgen.raw, frames.tsv),
// and prints, per frame, what the program sent and the least that would do.
//   appgen_lower_bound DIR [16|256|24] [--no-rep] [--two-sweeps | --any-order] [--palette] [--chain] [--show FRAME]
// --palette lets the 24-bit limit name colours by palette index where the
// standard palette has them exactly. --chain starts each frame where the
// limit's own last frame left the terminal, instead of where the program's did.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lower_bound.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string dir = argv[1];
    appgen::ColourMode mode = appgen::ColourMode::kIndexed256;
    bool rep = true, chain = false, palette = false;
    bench::LowerBound::Order order = bench::LowerBound::Order::kRows;
    long show = -1;  // a frame whose bytes are printed
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "16") == 0) mode = appgen::ColourMode::kAnsi16;
        if (std::strcmp(argv[i], "24") == 0) mode = appgen::ColourMode::kTrueColour;
        if (std::strcmp(argv[i], "--no-rep") == 0) rep = false;
        if (std::strcmp(argv[i], "--two-sweeps") == 0) order = bench::LowerBound::Order::kTwoSweeps;
        if (std::strcmp(argv[i], "--any-order") == 0) order = bench::LowerBound::Order::kAnyOrder;
        if (std::strcmp(argv[i], "--palette") == 0) palette = true;
        if (std::strcmp(argv[i], "--chain") == 0) chain = true;
        if (std::strcmp(argv[i], "--show") == 0 && i + 1 < argc) show = std::atol(argv[++i]);
    }
    std::ifstream raw_in(dir + "/appgen.raw", std::ios::binary);
    std::stringstream raw_text;
    raw_text << raw_in.rdbuf();
    const std::string raw = raw_text.str();
    std::ifstream tsv(dir + "/frames.tsv");
    std::string line;
    std::getline(tsv, line);
    struct Frame { std::size_t size; std::string key; };
    std::vector<Frame> frames;
    while (std::getline(tsv, line)) {
        std::stringstream fields(line);
        std::string f[5];
        for (auto& x : f) std::getline(fields, x, '\t');
        frames.push_back({static_cast<std::size_t>(std::atol(f[3].c_str())), f[2]});
    }
    std::size_t prefix = 0;
    while (prefix < raw.size() && (raw[prefix] == '\r' || raw[prefix] == '\n')) ++prefix;
    bench::ScreenModel replay;
    replay.Feed(std::string_view(raw).substr(0, prefix));
    bench::LowerBound limit(mode, rep, order, palette);
    limit.Begin(std::string_view(raw).substr(0, prefix));
    std::size_t at = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::size_t skip = i == 0 ? prefix : 0;
        if (i > 0 && !chain) limit.From(replay);
        replay.Feed(std::string_view(raw).substr(at + skip, frames[i].size - skip));
        at += frames[i].size;
        const auto t0 = std::chrono::steady_clock::now();
        const std::string best = limit.Draw(replay.Snapshot());
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%zu\t%s\t%zu\t%zu\t%.1f ms\n", i, frames[i].key.c_str(), frames[i].size - skip,
                    best.size(), ms);
        if (static_cast<long>(i) == show) {
            for (unsigned char c : best) {
                if (c == 0x1b) std::printf("\\e");
                else if (c < 0x20) std::printf("\\x%02X", c);
                else std::putchar(c);
            }
            std::printf("\n");
        }
    }
    std::printf("mismatches %d %s\n", limit.Mismatches(), limit.FirstMismatch().c_str());
    return limit.Mismatches() == 0 ? 0 : 1;
}
