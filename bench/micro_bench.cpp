// Micro-benchmarks of the image decoder (each of the six packed screens) and
// of the renderer on single frames: a menu move, one echoed character, the
// frames of the "Kick a Key" prompt in their cycle, and a full repaint of the
// title screen.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "core/console_state.h"
#include "console/offscreen.h"
#include "core/render.h"
#include "screens/images.h"
#include "shell/menu.h"

namespace {

using appgen::PackedScreen;
using appgen::ScreenBuffer;

void Unpack(benchmark::State& state, const PackedScreen* image) {
    ScreenBuffer screen{};
    for (auto _ : state) {
        appgen::UnpackScreen(*image, screen);
        benchmark::DoNotOptimize(screen.data());
        benchmark::ClobberMemory();
    }
}

// The menu as the program shows it with `item` lit, drawn by the program's own code.
ScreenBuffer MenuWith(int item) {
    return appgen::DrawOffscreen([&] {
        appgen::ClearScreen();
        appgen::HighlightMenuItem(item);
    });
}

// One frame's diff each call: the two screens shown in turn (the echo below
// alternates a character and its erasure the same way).
void RenderAlternating(benchmark::State& state, const ScreenBuffer& a, const ScreenBuffer& b,
                       const appgen::console::CursorState& cursor) {
    appgen::Renderer renderer(appgen::ColourMode::kIndexed256, 80, 25);
    std::string out;
    renderer.Render(a, cursor, 0, out);
    bool flip = false;
    std::size_t bytes = 0;
    for (auto _ : state) {
        out.clear();
        renderer.Render(flip ? a : b, cursor, 0, out);
        flip = !flip;
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(std::to_string(bytes / state.iterations()) + " bytes per frame");
}

void RenderMenuMove(benchmark::State& state) {
    const ScreenBuffer one = MenuWith(1), two = MenuWith(2);
    RenderAlternating(state, one, two, appgen::console::CursorState{1, 13, false});
}

void RenderEcho(benchmark::State& state) {
    // The artist form's first field, empty and then with one character.
    const ScreenBuffer empty = appgen::DrawOffscreen([] {
        appgen::ClearScreen();
        appgen::DrawPicture(appgen::kArtistImage);
    });
    ScreenBuffer typed = empty;
    typed[2 * 80 + 10] = appgen::Cell{'a', 0x0B};
    appgen::Renderer renderer(appgen::ColourMode::kIndexed256, 80, 25);
    std::string out;
    renderer.Render(empty, appgen::console::CursorState{11, 3, true}, 0, out);
    bool flip = false;
    std::size_t bytes = 0;
    for (auto _ : state) {
        out.clear();
        if (flip) {
            renderer.Render(empty, appgen::console::CursorState{11, 3, true}, 0, out);
        } else {
            renderer.Render(typed, appgen::console::CursorState{12, 3, true}, 0, out);
        }
        flip = !flip;
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(std::to_string(bytes / state.iterations()) + " bytes per frame");
}

// The "Kick a Key" prompt under the artist form, its moving colour stepping
// to and fro over the ten characters as the prompt draws it: 18 frames a cycle.
void RenderKickAKey(benchmark::State& state) {
    const ScreenBuffer form = appgen::DrawOffscreen([] {
        appgen::ClearScreen();
        appgen::DrawPicture(appgen::kArtistImage);
    });
    const std::string text = "Kick a Key";
    std::vector<ScreenBuffer> cycle;
    for (int step = 0; step < 18; ++step) {
        const int lit = step < 10 ? step : 18 - step;
        ScreenBuffer screen = form;
        for (int i = 0; i < 10; ++i) {
            const int colour = i == lit ? appgen::kDarkGrey : appgen::kLightGrey;
            screen[23 * 80 + 32 + i] = appgen::Cell{static_cast<std::uint8_t>(text[static_cast<std::size_t>(i)]),
                                                    static_cast<std::uint8_t>(colour)};
        }
        cycle.push_back(screen);
    }
    const appgen::console::CursorState cursor{33, 24, false};
    appgen::Renderer renderer(appgen::ColourMode::kIndexed256, 80, 25);
    std::string out;
    renderer.Render(cycle.back(), cursor, 0, out);
    std::size_t at = 0, bytes = 0;
    for (auto _ : state) {
        out.clear();
        renderer.Render(cycle[at], cursor, 0, out);
        at = (at + 1) % cycle.size();
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(std::to_string(bytes / state.iterations()) + " bytes per frame");
}

void RenderTitleRepaint(benchmark::State& state) {
    ScreenBuffer title{};
    appgen::UnpackScreen(appgen::kTitleImage, title);
    appgen::Renderer renderer(appgen::ColourMode::kIndexed256, 80, 25);
    std::string out;
    for (auto _ : state) {
        out.clear();
        renderer.Invalidate();
        renderer.Render(title, appgen::console::CursorState{1, 1, false}, 0, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(std::to_string(out.size()) + " bytes per frame");
}

}  // namespace

int main(int argc, char** argv) {
    const struct {
        const char* name;
        const PackedScreen* image;
    } images[] = {{"title", &appgen::kTitleImage},     {"menu", &appgen::kMenuImage},
                  {"artist", &appgen::kArtistImage},   {"coder", &appgen::kCoderImage},
                  {"carrier", &appgen::kCarrierImage}, {"bbssite", &appgen::kBbsSiteImage}};
    for (const auto& image : images) {
        benchmark::RegisterBenchmark((std::string("UnpackScreen/") + image.name).c_str(), Unpack,
                                     image.image);
    }
    benchmark::RegisterBenchmark("Renderer::Render/menu move", RenderMenuMove);
    benchmark::RegisterBenchmark("Renderer::Render/echoed character", RenderEcho);
    benchmark::RegisterBenchmark("Renderer::Render/Kick a Key", RenderKickAKey);
    benchmark::RegisterBenchmark("Renderer::Render/title repaint", RenderTitleRepaint);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
