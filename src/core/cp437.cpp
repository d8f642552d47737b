// Code page 437 glyph tables.
#include "core/cp437.h"

#include <array>

namespace appgen {
namespace {

// The glyphs of codes 0-31, 127 and 128-255; 32-126 are ASCII.
constexpr char32_t kLow[32] = {
    U' ',    U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC'};

// Indexed by code minus 128, so the order of the entries is the mapping itself: code 176 is entry
// 48, U+2591. An entry added, dropped or moved shifts the glyph of every code after it.
constexpr char32_t kHigh[128] = {
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0'};

// Runs at compile time to join the two glyph lists and the ASCII range into one table indexed by
// code, which both directions of the conversion read.
constexpr std::array<char32_t, 256> MakeTable() {
    std::array<char32_t, 256> t{};
    for (int i = 0; i < 32; ++i) t[i] = kLow[i];
    for (int i = 32; i < 127; ++i) t[i] = static_cast<char32_t>(i);
    // Code 127 falls between the ASCII loop and kHigh; without this line its entry would stay
    // zero.
    t[127] = U'\u2302';
    for (int i = 0; i < 128; ++i) t[128 + i] = kHigh[i];
    return t;
}

constexpr std::array<char32_t, 256> kTable = MakeTable();

}  // namespace

char32_t Cp437ToUnicode(std::uint8_t code) { return kTable[code]; }

// Code points below 128 return before the table is searched, so a blank gives 32 and not 0, whose
// entry is also a blank, and U+000A gives 10 though the table shows U+25D9 there. The rest is a
// linear scan where the lowest matching code wins: U+263A gives 1, U+2302 gives 127.
std::optional<std::uint8_t> UnicodeToCp437(char32_t cp) {
    if (cp < 128) return static_cast<std::uint8_t>(cp);
    for (int i = 1; i < 256; ++i) {
        if (kTable[i] == cp && (i < 32 || i >= 127)) return static_cast<std::uint8_t>(i);
    }
    return std::nullopt;
}

// These are the same codes that Cp437Drawable replaces; a code added to one switch belongs in the
// other too.
bool IsCp437ControlCode(std::uint8_t code) {
    switch (code) {
        case 0: case 7: case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15:
        case 24: case 26: case 27: case 127:
            return true;
        default:
            return false;
    }
}

// No replacement is itself in IsCp437ControlCode's list, so applying this twice changes nothing
// more. Code 30, given for 127, is below 32 but not in that list.
std::uint8_t Cp437Drawable(std::uint8_t code) {
    switch (code) {
        case 0: return ' ';     // blank
        case 7: return 249;     // • as ∙, a centred dot
        case 8: return 219;     // ◘ (a block with a hole) as █
        case 9: return 'o';     // ○ as o
        case 10: return 219;    // ◙ (a block with a ring cut out) as █
        case 11: return 235;    // ♂ as δ, a ring with a stroke rising from it
        case 12: return 'Q';    // ♀ as Q, a ring with a stroke below
        case 13: return 'd';    // ♪ as d, a note head beside its stem
        case 14: return 'd';    // ♫ as d
        case 15: return '*';    // ☼ as *
        case 24: return '^';    // ↑ as ^
        case 26: return '>';    // → as >
        case 27: return '<';    // ← as <
        case 127: return 30;    // ⌂ as ▲
        default: return code;
    }
}

// Writes from out[0] and adds no terminating NUL; the caller provides room for up to 4 bytes.
int EncodeUtf8(char32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    // U+2588 becomes E2 96 88: the top 4 bits go in the lead byte, then 6 bits in each following
    // byte.
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// `at` must be less than text.size(), as the first byte is read unchecked. On a return of 0, `cp`
// may hold a partial value and means nothing.
std::size_t DecodeUtf8(std::string_view text, std::size_t at, char32_t& cp) {
    const auto b = static_cast<std::uint8_t>(text[at]);
    std::size_t length = 0;
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    // C0 and C1 could only start overlong forms, so leads begin at C2 and the two-byte case needs
    // no range check below.
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3, cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4, cp = b & 0x07;
    } else {
        return 0;
    }
    // Tested before the following bytes are read, so a sequence cut off by the end of the text
    // gives 0.
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto c = static_cast<std::uint8_t>(text[at + i]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    // The lead byte alone does not rule these out: E0 80 80 decodes to 0, ED A0 80 to the
    // surrogate U+D800, and F4 90 80 80 to 0x110000.
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return length;
}

Cp437Text TextToCp437(std::string_view utf8, const Cp437Rule& rule, std::optional<char> stand_in) {
    Cp437Text text;
    for (std::size_t at = 0; at < utf8.size();) {
        char32_t cp = 0;
        const std::size_t length = DecodeUtf8(utf8, at, cp);
        const std::optional<std::uint8_t> code = length > 0 ? UnicodeToCp437(cp) : std::nullopt;
        const std::optional<std::uint8_t> written = code ? rule(*code) : std::nullopt;
        if (written) {
            text.codes += static_cast<char>(*written);
        } else if (stand_in) {
            text.codes += *stand_in;
        } else {
            // A code that was found but not written means the rule refused it; malformed UTF-8 and
            // a character with no code both end as kNoCode.
            text.stop = code ? Cp437Text::Stop::kRefused : Cp437Text::Stop::kNoCode;
            return text;
        }
        at += length > 0 ? length : 1;
    }
    return text;
}

}  // namespace appgen
