// Shared types of appgen: the counted text, the cell attribute and the screen.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace appgen {

// A counted string of single-byte characters (code page 437), at most 255.
// A value longer than the capacity it is stored into is cut at that capacity.
class ShortText {
public:
    static constexpr std::size_t kMaxLength = 255;

    constexpr ShortText() = default;
    constexpr ShortText(std::string_view text) { Assign(text); }  // NOLINT: texts convert freely
    constexpr ShortText(const char* text) { Assign(text); }       // NOLINT

    constexpr void Assign(std::string_view text, std::size_t capacity = kMaxLength) {
        length_ = static_cast<std::uint8_t>(text.size() < capacity ? text.size() : capacity);
        for (std::size_t i = 0; i < length_; ++i) chars_[i] = text[i];
    }
    constexpr std::size_t Length() const { return length_; }
    constexpr bool Empty() const { return length_ == 0; }
    constexpr std::uint8_t operator[](std::size_t i) const {
        return static_cast<std::uint8_t>(chars_[i]);
    }
    constexpr std::string_view View() const { return {chars_.data(), length_}; }

    friend constexpr bool operator==(const ShortText& a, const ShortText& b) {
        return a.View() == b.View();
    }

private:
    std::array<char, kMaxLength> chars_{};
    std::uint8_t length_ = 0;
};

// One byte per cell: bits 0-3 foreground, bits 4-6 background, bit 7 blink.
using TextAttribute = std::uint8_t;

constexpr int Foreground(TextAttribute a) { return a & 0x0F; }
constexpr int Background(TextAttribute a) { return (a >> 4) & 0x07; }
constexpr bool Blinks(TextAttribute a) { return (a & 0x80) != 0; }
// Colours 8-15 are the bright ones.
constexpr bool Bright(TextAttribute a) { return (a & 0x08) != 0; }
constexpr TextAttribute MakeAttribute(int foreground, int background, bool blink) {
    return static_cast<TextAttribute>((foreground & 0x0F) | ((background & 0x07) << 4) | (blink ? 0x80 : 0));
}
constexpr TextAttribute WithForeground(TextAttribute a, int foreground) {
    return MakeAttribute(foreground, Background(a), Blinks(a));
}
constexpr TextAttribute WithBackground(TextAttribute a, int background) {
    return MakeAttribute(Foreground(a), background, Blinks(a));
}
constexpr TextAttribute WithBlink(TextAttribute a, bool blink) {
    return MakeAttribute(Foreground(a), Background(a), blink);
}
// The colour number SetTextColor takes for an attribute's foreground and blink.
constexpr int TextColourOf(TextAttribute a) { return Foreground(a) | (Blinks(a) ? 16 : 0); }

struct Cell {
    std::uint8_t character = ' ';
    TextAttribute attribute = 0x07;
    friend constexpr bool operator==(const Cell&, const Cell&) = default;
};

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;
inline constexpr int kScreenCells = kScreenColumns * kScreenRows;

// The visible text screen: 2000 cells, row by row; row r starts at 80 * (r - 1).
using ScreenBuffer = std::array<Cell, kScreenCells>;

enum Colour : std::uint8_t {
    kBlack = 0, kBlue, kGreen, kCyan, kRed, kMagenta, kBrown, kLightGrey,
    kDarkGrey, kLightBlue, kLightGreen, kLightCyan, kLightRed, kLightMagenta,
    kYellow, kWhite
};

// A terminal's size in character cells.
struct TerminalSize {
    int columns = 80;
    int rows = 25;
};

// A key as ReadKey gives it: its code, and whether it is a character typed as
// text whose code page 437 code is also a control code (1-31, 127). Typed,
// the glyph ◘ is code 8 but not Backspace, ♪ is 13 but not Enter.
struct KeyPress {
    std::uint8_t code = 0;
    bool glyph = false;
};

// Places reported by the run-time error message, one per kind of operation.
enum class IoPlace : std::uint16_t {
    kCreate = 0x0010,
    kWrite = 0x0020,
    kClose = 0x0030,
};

// How the program ends: thrown by EndProgram, IoFailure and Ctrl-Break, and by
// the services that wait once the session's wait says it is over (its time
// is up, a signal ended it); caught by RunOnConsole, which gives the terminal
// back, and handed to the entry point, which prints the report.
struct ProgramEnd {
    int exit_code;
    std::string report;  // printed on standard output after the terminal is restored
    int signal = 0;      // a signal that ended the session, to end the process by once restored
};

// Runs a session's program from `begin` to its end: `end` is called (the
// terminal given back) whichever way the program ends, with the way it ended,
// which it may change, and that is returned (exit code 0 when the program
// returns). What is not a ProgramEnd
// goes on up once the session has ended.
template <class Begin, class Program, class End>
ProgramEnd RunToEnd(const Begin& begin, const Program& program, const End& end) {
    ProgramEnd how{0, {}};
    try {
        begin();
        program();
    } catch (const ProgramEnd& e) {
        how = e;
    } catch (...) {
        end(how);
        throw;
    }
    end(how);
    return how;
}

}  // namespace appgen
