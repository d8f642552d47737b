// The characters a staff's terminal is given from outside text: a short list
// of ranges of scripts and symbols that print in one column on every
// terminal, and code page 437's glyphs among them. Anything else is escaped
// rather than guessed at.
#include "core/shown_text.h"

#include "core/cp437.h"

#include <cstdint>

namespace appgen {
namespace {

struct Range {
    char32_t first, last;
};

// Sorted, not overlapping. Left out on purpose: U+00AD (soft hyphen), the
// combining marks, the general punctuation's invisible, separator and
// direction characters (U+2028-U+202F, U+2060-U+206F), and the symbols that
// terminals draw two columns wide.
constexpr Range kNarrow[] = {
    {0x0020, 0x007E}, {0x00A0, 0x00AC}, {0x00AE, 0x02FF},
    {0x0370, 0x0377}, {0x037A, 0x037F}, {0x0384, 0x038A}, {0x038C, 0x038C}, {0x038E, 0x03A1},
    {0x03A3, 0x0482}, {0x048A, 0x052F},
    {0x1E00, 0x1F15}, {0x1F18, 0x1F1D}, {0x1F20, 0x1F45}, {0x1F48, 0x1F4D}, {0x1F50, 0x1F57},
    {0x1F59, 0x1F59}, {0x1F5B, 0x1F5B}, {0x1F5D, 0x1F5D}, {0x1F5F, 0x1F7D}, {0x1F80, 0x1FB4},
    {0x1FB6, 0x1FC4}, {0x1FC6, 0x1FD3}, {0x1FD6, 0x1FDB}, {0x1FDD, 0x1FEF}, {0x1FF2, 0x1FF4},
    {0x1FF6, 0x1FFE},
    {0x2010, 0x2027}, {0x2030, 0x205E}, {0x2070, 0x2071}, {0x2074, 0x208E}, {0x2090, 0x209C},
    {0x20A0, 0x20C0}, {0x2100, 0x218B}, {0x2190, 0x2319}, {0x231C, 0x2328}, {0x232B, 0x23E8},
    {0x23ED, 0x23EF}, {0x23F1, 0x23F2}, {0x23F4, 0x23FF},
    {0x2500, 0x25FC}, {0x25FF, 0x2613}, {0x2616, 0x2647}, {0x2654, 0x267E}, {0x2680, 0x2692},
    {0x2694, 0x26A0}, {0x26A2, 0x26A9}, {0x26AC, 0x26BC}, {0x26BF, 0x26C3}, {0x26C6, 0x26CD},
    {0x26CF, 0x26D3}, {0x26D5, 0x26E9}, {0x26EB, 0x26F1}, {0x26F4, 0x26F4}, {0x26F6, 0x26F9},
    {0x26FB, 0x26FC}, {0x26FE, 0x26FF},
};

bool Narrow(char32_t cp) {
    for (const Range& r : kNarrow) {
        if (cp < r.first) return false;
        if (cp <= r.last) return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> ShownGlyphs(std::string_view bytes) {
    std::vector<std::string> glyphs;
    glyphs.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp = 0;
        const std::size_t length = DecodeUtf8(bytes, i, cp);
        if (length == 0) {
            glyphs.emplace_back("?");
            ++i;
            continue;
        }
        glyphs.emplace_back(Narrow(cp) ? std::string(bytes.substr(i, length)) : std::string("?"));
        i += length;
    }
    return glyphs;
}

std::string ShownText(std::string_view bytes) {
    std::string text;
    for (const std::string& glyph : ShownGlyphs(bytes)) text += glyph;
    return text;
}

std::vector<std::string> Cp437Glyphs(std::string_view codes) {
    std::vector<std::string> glyphs;
    glyphs.reserve(codes.size());
    for (const char c : codes) {
        char bytes[4];
        const int n = EncodeUtf8(Cp437ToUnicode(static_cast<std::uint8_t>(c)), bytes);
        glyphs.emplace_back(bytes, static_cast<std::size_t>(n));
    }
    return glyphs;
}

}  // namespace appgen
