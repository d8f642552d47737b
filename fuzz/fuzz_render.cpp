// Fuzzes the renderer with screens changing in arbitrary ways.
//
// The input drives a session: the kind of terminal (the xterm family in each
// colour mode, with or without REP, a VT100 without colours, a VT220, a BBS
// client in code page 437), the terminal size, whether the terminal takes
// cursor shapes, then a series of screen changes (fills, runs of one cell, runs
// of arbitrary cells, invalidations, resizes, bit 7 turned from blink to a
// bright background and back), each followed by a frame with an arbitrary
// cursor and bells; the exit sequence at the end.
//
// Every frame must be well formed: each ESC starts one of the control
// sequences the renderer is meant to send to that terminal, complete, with its
// numbers in range; no C0 control but ESC, CR, LF, BS and BEL (a BBS client
// also draws the glyphs of the codes it does not act on), no DEL and no C1
// control; valid UTF-8 where the terminal takes UTF-8; the synchronized-output
// brackets around the whole frame exactly when it is large and the terminal
// has them. Rendering the same screen again must send nothing. Where the tests'
// terminal model is built in, the frames are replayed on it too, and after each
// the terminal must show exactly the screen and the cursor.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/cp437.h"
#include "core/render.h"
#if APPGEN_FUZZ_TERMINAL_MODEL
#include "terminal_model.h"
#endif

namespace {

using appgen::Cell;
using appgen::ColourMode;
using appgen::OutputEncoding;
using appgen::TerminalCaps;
using appgen::kScreenCells;
using appgen::kScreenColumns;
using appgen::kScreenRows;
using appgen::Renderer;
using appgen::ScreenBuffer;
using appgen::TextAttribute;
using appgen::console::CursorState;

// Frames per input: enough for every kind of change to follow every other,
// few enough to keep the runs many.
constexpr int kFrames = 12;

constexpr std::string_view kSyncBegin = "\x1b[?2026h";
constexpr std::string_view kSyncEnd = "\x1b[?2026l";

[[noreturn]] void Fail(const char* what, std::string_view out, std::size_t at) {
    std::fprintf(stderr, "fuzz_render: %s at byte %zu of a %zu-byte frame\n  around:", what, at,
                 out.size());
    const std::size_t from = at > 24 ? at - 24 : 0;
    for (std::size_t i = from; i < out.size() && i < at + 24; ++i) {
        const auto b = static_cast<unsigned char>(out[i]);
        if (b >= 0x20 && b < 0x7F) {
            std::fprintf(stderr, i == at ? " [%c]" : " %c", b);
        } else {
            std::fprintf(stderr, i == at ? " [%02X]" : " %02X", b);
        }
    }
    std::fprintf(stderr, "\n");
    std::abort();
}

struct Terminal {
    TerminalCaps caps;
    int columns;
    int rows;
};

// The kinds of terminal the renderer draws for.
TerminalCaps AnyCaps(int kind) {
    TerminalCaps caps;
    switch (kind) {
        case 0: return TerminalCaps::Xterm(ColourMode::kAnsi16);
        case 1: return TerminalCaps::Xterm(ColourMode::kIndexed256);
        case 2: return TerminalCaps::Xterm(ColourMode::kTrueColour);
        case 3:
            caps = TerminalCaps::Xterm(ColourMode::kIndexed256);
            caps.repeat = true;
            return caps;
        case 4:  // a VT100
            caps.colours = ColourMode::kMonochrome;
            caps.attributes_off = false;
            caps.erase_characters = false;
            caps.column_absolute = false;
            caps.cursor_visibility = false;
            caps.cursor_shape = false;
            caps.synchronized_output = false;
            return caps;
        case 5:  // a VT220
            caps.colours = ColourMode::kMonochrome;
            caps.attributes_off = false;
            caps.column_absolute = false;
            caps.cursor_shape = false;
            return caps;
        default: return appgen::BbsCaps();
    }
}

// The numbers of a parameter string of digits and semicolons; an empty one
// is -1 (the terminal's default).
bool Numbers(std::string_view params, std::vector<int>& n) {
    n.clear();
    if (params.empty()) return true;
    int value = -1;
    for (char c : params) {
        if (c == ';') {
            n.push_back(value);
            value = -1;
        } else if (c >= '0' && c <= '9') {
            value = (value < 0 ? 0 : value * 10) + (c - '0');
            if (value > 100000) return false;
        } else {
            return false;
        }
    }
    n.push_back(value);
    return true;
}

// SGR parameters: a reset first if any, then blink, bold where brightness is
// bold, reverse video where the terminal has it, and colours in the
// terminal's colour mode, nothing else.
bool GoodSgr(const std::vector<int>& n, const TerminalCaps& caps) {
    if (n.empty()) return false;  // a bare SGR resets the colours
    std::size_t i = 0;
    if (n[0] == 0) ++i;
    const bool mono = caps.colours == ColourMode::kMonochrome;
    const bool bold = caps.bright_as_bold || (mono && caps.bold);
    while (i < n.size()) {
        const int p = n[i];
        if ((p == 5 && (!mono || caps.blink)) || (p == 25 && (!mono || caps.blink) && caps.attributes_off) ||
            (p == 1 && bold) || (p == 22 && bold && caps.attributes_off) || (p == 7 && caps.reverse) ||
            (p == 27 && caps.reverse && caps.attributes_off)) {
            ++i;
            continue;
        }
        switch (caps.colours) {
            case ColourMode::kMonochrome:
                return false;
            case ColourMode::kAnsi16:
                if (!((p >= 30 && p <= 37) || (!caps.bright_as_bold && p >= 90 && p <= 97) ||
                      (p >= 40 && p <= 47) || (caps.bright_backgrounds && p >= 100 && p <= 107))) {
                    return false;
                }
                ++i;
                break;
            case ColourMode::kIndexed256:
                if ((p != 38 && p != 48) || i + 2 >= n.size() || n[i + 1] != 5) return false;
                if (n[i + 2] < 16 || n[i + 2] > 255) return false;
                i += 3;
                break;
            case ColourMode::kTrueColour:
                if ((p != 38 && p != 48) || i + 4 >= n.size() || n[i + 1] != 2) return false;
                for (std::size_t k = i + 2; k <= i + 4; ++k) {
                    if (n[k] < 0 || n[k] > 255) return false;
                }
                i += 5;
                break;
        }
    }
    return true;
}

// A count that is left out means one; an explicit 0 also means one to a
// terminal, so the renderer must never send it.
bool GoodCount(const std::vector<int>& n, int max) {
    if (n.empty()) return true;
    return n.size() == 1 && n[0] >= 1 && n[0] <= max;
}

// Checks one control sequence starting at `at` (the ESC); returns its length.
std::size_t CheckSequence(std::string_view out, std::size_t at, std::size_t end, const Terminal& t) {
    std::size_t i = at + 1;
    if (i >= end) Fail("ESC at the end of the frame", out, at);
    if (out[i] != '[') Fail("ESC not followed by [", out, at);
    ++i;
    const bool is_private = i < end && out[i] == '?';
    if (is_private) ++i;
    const std::size_t params_begin = i;
    while (i < end && out[i] >= 0x30 && out[i] <= 0x3F) ++i;
    const std::string_view params = out.substr(params_begin, i - params_begin);
    const std::size_t intermediates_begin = i;
    while (i < end && out[i] >= 0x20 && out[i] <= 0x2F) ++i;
    const std::string_view intermediates = out.substr(intermediates_begin, i - intermediates_begin);
    if (i >= end) Fail("control sequence cut off at the end of the frame", out, at);
    const char final = out[i];
    if (final < 0x40 || final > 0x7E) Fail("control sequence without a final byte", out, at);
    const std::size_t length = i + 1 - at;

    const TerminalCaps& caps = t.caps;
    if (is_private) {
        if (!intermediates.empty() || (final != 'h' && final != 'l') ||
            !((params == "25" && caps.cursor_visibility) || (params == "2026" && caps.synchronized_output) ||
              (params == "7" && caps.immediate_wrap))) {
            Fail("unexpected private control sequence", out, at);
        }
        return length;
    }
    if (!intermediates.empty()) {
        if (intermediates != " " || final != 'q' || (params != "0" && params != "3") || !caps.cursor_shape) {
            Fail("unexpected control sequence with an intermediate byte", out, at);
        }
        return length;
    }
    std::vector<int> n;
    if (!Numbers(params, n)) Fail("control sequence with odd parameters", out, at);
    bool ok = false;
    switch (final) {
        case 'H': {
            // The cursor goes only inside the 80 columns, on the terminal's
            // rows; a number left out is 1.
            const int row = n.empty() || n[0] < 0 ? 1 : n[0];
            const int column = n.size() < 2 || n[1] < 0 ? 1 : n[1];
            ok = n.size() <= 2 && row >= 1 && row <= t.rows && column >= 1 && column <= kScreenColumns;
            break;
        }
        case 'A': case 'B': ok = caps.relative_moves && GoodCount(n, kScreenRows); break;
        case 'C': case 'D': ok = caps.relative_moves && GoodCount(n, kScreenColumns); break;
        case 'G': ok = caps.column_absolute && GoodCount(n, kScreenColumns); break;
        case 'X': ok = caps.erase_characters && GoodCount(n, kScreenColumns); break;
        case 'b': ok = caps.repeat && GoodCount(n, kScreenColumns - 1); break;
        case 'K': ok = n.empty(); break;
        case 'J': ok = (n.size() == 1 && n[0] == 2) || (n.empty() && caps.erase_below); break;
        case 'm': ok = GoodSgr(n, caps); break;
        default: Fail("unexpected control sequence", out, at);
    }
    if (!ok) Fail("control sequence with parameters out of range", out, at);
    return length;
}

// Checks the UTF-8 character starting at `at`; returns its length.
std::size_t CheckUtf8(std::string_view out, std::size_t at, std::size_t end) {
    const auto lead = static_cast<unsigned char>(out[at]);
    std::size_t n;
    char32_t cp, min;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        Fail("invalid UTF-8 lead byte", out, at);
    }
    if (at + n > end) Fail("UTF-8 character cut off at the end of the frame", out, at);
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(out[at + k]);
        if ((b & 0xC0) != 0x80) Fail("UTF-8 character with a missing continuation byte", out, at);
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min) Fail("overlong UTF-8", out, at);
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) Fail("UTF-8 of no character", out, at);
    if (cp >= 0x80 && cp <= 0x9F) Fail("a C1 control character", out, at);
    return n;
}

// Checks a whole frame; returns the number of bells in it.
int CheckFrame(std::string_view out, const Terminal& t) {
    const bool synced = out.substr(0, kSyncBegin.size()) == kSyncBegin;
    if (!t.caps.synchronized_output) {
        if (synced) Fail("synchronized output to a terminal without it", out, 0);
    } else if (synced) {
        if (out.size() < kSyncBegin.size() + kSyncEnd.size() ||
            out.substr(out.size() - kSyncEnd.size()) != kSyncEnd) {
            Fail("synchronized output begun and not ended", out, 0);
        }
        if (out.size() - kSyncBegin.size() - kSyncEnd.size() <= Renderer::kSyncThreshold) {
            Fail("a small frame in synchronized-output brackets", out, 0);
        }
    } else if (out.size() > Renderer::kSyncThreshold) {
        Fail("a large frame without synchronized-output brackets", out, 0);
    }
    const std::size_t body_begin = synced ? kSyncBegin.size() : 0;
    const std::size_t body_end = synced ? out.size() - kSyncEnd.size() : out.size();

    const bool cp437 = t.caps.encoding == OutputEncoding::kCp437;
    int bells = 0;
    std::size_t i = body_begin;
    while (i < body_end) {
        const auto b = static_cast<unsigned char>(out[i]);
        if (b == 0x1b) {
            const std::size_t n = CheckSequence(out, i, body_end, t);
            const std::string_view seq = out.substr(i, n);
            if (seq == kSyncBegin || seq == kSyncEnd) Fail("synchronized output inside a frame", out, i);
            i += n;
        } else if (b < 0x20) {
            if (b == '\a') {
                ++bells;
            } else if (b != '\r' && b != '\n' && b != '\b' && !(b == '\t' && t.caps.tabs) &&
                       !(cp437 && !appgen::IsCp437ControlCode(b))) {
                Fail("a control byte", out, i);
            }
            ++i;
        } else if (b == 0x7F) {
            Fail("DEL", out, i);
        } else if (b < 0x80 || cp437) {
            ++i;
        } else {
            i += CheckUtf8(out, i, body_end);
        }
    }
    return bells;
}

#if APPGEN_FUZZ_TERMINAL_MODEL
// Replays a frame on the model and checks what the terminal shows: every cell
// of the screen (a blank shows only its background), the default colours
// beyond it, and the cursor. With `bright_backgrounds`, bit 7 shows as the
// bright background where the terminal has them (else the dark one), never
// as blink.
void Replay(appgen::testing::TerminalModel& model, std::string_view out, const Terminal& t,
            const ScreenBuffer& screen, const CursorState& cursor, bool bright_backgrounds) {
    std::string error;
    if (!model.Feed(out, error)) {
        std::fprintf(stderr, "fuzz_render: the terminal model rejects the frame: %s\n", error.c_str());
        Fail("a frame the terminal model does not take", out, 0);
    }
    const int rows = t.rows < kScreenRows ? t.rows : kScreenRows;
    const bool mono = t.caps.colours == ColourMode::kMonochrome;
    const bool bright_shown = t.caps.colours != ColourMode::kAnsi16 || t.caps.bright_backgrounds;
    for (int r = 1; r <= t.rows; ++r) {
        for (int c = 1; c <= t.columns; ++c) {
            const auto& got = model.At(r, c);
            bool ok;
            if (r > rows || c > kScreenColumns) {
                ok = got.bg == -1;
            } else {
                const Cell& want = screen[(r - 1) * kScreenColumns + c - 1];
                const bool bit7 = want.attribute & 0x80;
                const int bg = mono ? -1 : ((want.attribute >> 4) & 7) + (bright_backgrounds && bright_shown && bit7 ? 8 : 0);
                const bool blank = want.character == ' ' || want.character == 0 || want.character == 255;
                const std::uint8_t code = t.caps.encoding == OutputEncoding::kCp437
                                              ? appgen::Cp437Drawable(want.character)
                                              : want.character;
                const bool bright = want.attribute & 0x08, blink = bit7 && !bright_backgrounds;
                ok = blank ? got.glyph == U' ' && got.bg == bg
                           : got.glyph == appgen::Cp437ToUnicode(code) && got.bg == bg &&
                                 (mono ? got.fg == -1 && got.bold == (t.caps.bold && bright) &&
                                             got.blink == (t.caps.blink && blink)
                                       : got.fg == (want.attribute & 15) && got.blink == blink);
            }
            if (!ok) {
                std::fprintf(stderr,
                             "fuzz_render: terminal %dx%d, row %d column %d shows U+%04X fg %d bg %d "
                             "blink %d\n",
                             t.columns, t.rows, r, c, unsigned(got.glyph), got.fg, got.bg, int(got.blink));
                if (r <= rows && c <= kScreenColumns) {
                    const Cell& want = screen[(r - 1) * kScreenColumns + c - 1];
                    std::fprintf(stderr, "  the screen has code %d attribute 0x%02X there\n",
                                 want.character, want.attribute);
                }
                Fail("the terminal does not show the screen", out, 0);
            }
        }
    }
    if (t.caps.cursor_visibility && model.CursorVisible() != cursor.visible) {
        Fail("the cursor's visibility is wrong", out, 0);
    }
    if (cursor.visible && (model.CursorColumn() != cursor.column ||
                           model.CursorRow() != (cursor.row < rows ? cursor.row : rows))) {
        std::fprintf(stderr, "fuzz_render: cursor at row %d column %d, want row %d column %d\n",
                     model.CursorRow(), model.CursorColumn(), cursor.row, cursor.column);
        Fail("the cursor is not where the screen has it", out, 0);
    }
}
#endif

// APPGEN_FUZZ_VERBOSE=1 in the environment prints every frame: for replaying
// a failing input by hand.
bool Verbose() {
    static const bool verbose = std::getenv("APPGEN_FUZZ_VERBOSE") != nullptr;
    return verbose;
}

void Print(const char* what, int frame, std::string_view out) {
    std::fprintf(stderr, "%s %d (%zu bytes): ", what, frame, out.size());
    for (char ch : out) {
        const auto b = static_cast<unsigned char>(ch);
        std::fprintf(stderr, b >= 0x20 && b < 0x7F ? "%c" : "<%02X>", b);
    }
    std::fprintf(stderr, "\n");
}

Cell AnyCell(FuzzedDataProvider& in) {
    const auto character = in.ConsumeIntegral<std::uint8_t>();
    const auto attribute = in.ConsumeIntegral<TextAttribute>();
    return Cell{character, attribute};
}

Terminal AnySize(FuzzedDataProvider& in, const TerminalCaps& caps) {
    // Sizes the program draws on (below 80x24 it shows a notice instead).
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: return {caps, 80, 25};
        case 1: return {caps, 80, 24};
        default:
            return {caps, in.ConsumeIntegralInRange<int>(80, 300), in.ConsumeIntegralInRange<int>(24, 100)};
    }
}

#if APPGEN_FUZZ_TERMINAL_MODEL
// The model of a terminal that has just what `caps` says.
appgen::testing::Profile ProfileFor(const TerminalCaps& caps) {
    if (caps.encoding == OutputEncoding::kCp437) {
        // cterm, but with the line feed of the older clients (to column 1 too).
        appgen::testing::Profile p = appgen::testing::Profile::Cterm();
        p.line_feed_to_column_one = true;
        return p;
    }
    appgen::testing::Profile p;
    p.colours = caps.colours != ColourMode::kMonochrome;
    p.extended_colours = p.colours;
    p.attributes_off = caps.attributes_off;
    p.ech = caps.erase_characters;
    p.rep = caps.repeat;
    p.cha = caps.column_absolute;
    p.relative_moves = caps.relative_moves;
    p.cursor_visibility = caps.cursor_visibility;
    p.cursor_shape = caps.cursor_shape;
    p.synchronized_output = caps.synchronized_output;
    return p;
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    TerminalCaps caps = AnyCaps(in.ConsumeIntegralInRange<int>(0, 6));
    if (caps.cursor_shape) caps.cursor_shape = in.ConsumeBool();
    Terminal terminal = AnySize(in, caps);
    Renderer renderer(caps, terminal.columns, terminal.rows);

#if APPGEN_FUZZ_TERMINAL_MODEL
    const appgen::testing::Profile profile = ProfileFor(caps);
    auto model = std::make_unique<appgen::testing::TerminalModel>(terminal.columns, terminal.rows, profile);
#endif
    ScreenBuffer screen;
    screen.fill(Cell{' ', 0x07});
    CursorState cursor;
    std::string out;
    bool bright_backgrounds = false;

    for (int frame = 0; frame < kFrames && in.remaining_bytes() > 0; ++frame) {
        bool repaint = frame == 0;
        const int op = in.ConsumeIntegralInRange<int>(0, 10);
        switch (op) {
            case 0:
                screen.fill(AnyCell(in));
                break;
            case 1: case 2: case 3: {
                const int at = in.ConsumeIntegralInRange<int>(0, kScreenCells - 1);
                const int n = in.ConsumeIntegralInRange<int>(1, 240);
                const Cell cell = AnyCell(in);
                for (int i = at; i < at + n && i < kScreenCells; ++i) screen[i] = cell;
                break;
            }
            case 4: case 5: case 6: {
                const int at = in.ConsumeIntegralInRange<int>(0, kScreenCells - 1);
                const auto bytes = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<int>(2, 320));
                for (std::size_t k = 0; k + 1 < bytes.size() && at + k / 2 < kScreenCells; k += 2) {
                    screen[at + k / 2] = Cell{bytes[k], bytes[k + 1]};
                }
                break;
            }
            case 7:
                renderer.Invalidate();
                repaint = true;
                break;
            case 8:
                terminal = AnySize(in, caps);
                renderer.Resize(terminal.columns, terminal.rows);
#if APPGEN_FUZZ_TERMINAL_MODEL
                {
                    // The host resizes after SIGWINCH and after SIGCONT. Before
                    // a stop it reset the colours and moved to a new line; while
                    // stopped the shell wrote what it liked; a resized terminal
                    // moves its cursor as it reflows. So a new terminal stands
                    // in: default colours, the cursor anywhere.
                    model = std::make_unique<appgen::testing::TerminalModel>(terminal.columns, terminal.rows,
                                                                             profile);
                    std::string move = "\x1b[" + std::to_string(in.ConsumeIntegralInRange<int>(1, terminal.rows)) +
                                       ";" + std::to_string(in.ConsumeIntegralInRange<int>(1, terminal.columns)) + "H";
                    std::string error;
                    model->Feed(move, error);
                }
#endif
                repaint = true;
                break;
            case 10:
                bright_backgrounds = !bright_backgrounds;
                renderer.SetBrightBackgrounds(bright_backgrounds);
                break;
            default:
                break;  // only the cursor or the bells change
        }
        cursor.column = in.ConsumeIntegralInRange<int>(1, kScreenColumns);
        cursor.row = in.ConsumeIntegralInRange<int>(1, kScreenRows);
        cursor.visible = in.ConsumeBool();
        const int bells = in.ConsumeIntegralInRange<int>(0, 4);

        out.clear();
        renderer.Render(screen, cursor, bells, out);
        if (Verbose()) {
            std::fprintf(stderr, "frame %d: op %d, terminal %dx%d, cursor row %d column %d%s, %d bells\n",
                         frame, op, terminal.columns, terminal.rows, cursor.row, cursor.column,
                         cursor.visible ? "" : " hidden", bells);
            Print("frame", frame, out);
        }
        const int sent_bells = CheckFrame(out, terminal);
        if ((bells == 0) != (sent_bells == 0) || sent_bells > bells) {
            Fail("bells sent do not match the bells rung", out, 0);
        }
        if (repaint && out.find("\x1b[2J") == std::string::npos) {
            Fail("a frame after an invalidation that does not erase the terminal", out, 0);
        }
#if APPGEN_FUZZ_TERMINAL_MODEL
        Replay(*model, out, terminal, screen, cursor, bright_backgrounds);
#endif

        out.clear();
        renderer.Render(screen, cursor, 0, out);
        if (!out.empty()) Fail("the same screen rendered again sends something", out, 0);
    }

    out.clear();
    renderer.RenderExit(screen, cursor, out);
    if (Verbose()) Print("exit after frame", kFrames, out);
    CheckFrame(out, terminal);
    return 0;
}
