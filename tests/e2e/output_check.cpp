/*
 * Checks the program's whole output stream as text, then the screen it left behind. The byte walk
 * steps over control sequences, decodes each character by hand and asks for a code page 437 glyph.
 * The final check adds the terminal model's own error and a scan of its 25 by 80 cells.
 */
#include "output_check.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/cp437.h"
#include "screen_reader.h"

namespace e2e {

// The way back must give the same character, so a code point that only maps onto another glyph's
// code is refused.
bool IsCp437Glyph(char32_t glyph) {
    const auto code = appgen::UnicodeToCp437(glyph);
    return code && appgen::Cp437ToUnicode(*code) == glyph;
}

std::string OutputTextProblem(std::string_view out) {
    for (std::size_t i = 0; i < out.size();) {
        const auto b = static_cast<unsigned char>(out[i]);
        if (b == 0x1b && i + 1 < out.size() && out[i + 1] == '[') {
            std::size_t j = i + 2;
            while (j < out.size() && !(out[j] >= 0x40 && out[j] <= 0x7E)) ++j;
            i = j + 1;
            continue;
        }
        if (b < 0x80) {
            ++i;
            continue;
        }
        const int extra = b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : -1;
        auto problem = [&](std::string_view what) {
            return std::string(what) + " at byte " + std::to_string(i) + ": " +
                   appgen::testing::EscapedBytes(out.substr(i >= 16 ? i - 16 : 0, 40));
        };
        // A sequence cut short by the end of the output is reported here too, which keeps the
        // reads below inside the buffer.
        if (extra < 0 || i + static_cast<std::size_t>(extra) >= out.size()) return problem("bad UTF-8 lead byte");
        // The lead byte gives its low bits and each further byte six more: E2 94 80 starts as 2,
        // becomes 0x94, then 0x2500.
        char32_t cp = b & (extra == 1 ? 0x1F : extra == 2 ? 0x0F : 0x07);
        for (int k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(out[i + static_cast<std::size_t>(k)]);
            if ((c & 0xC0) != 0x80) return problem("bad UTF-8 continuation");
            cp = (cp << 6) | (c & 0x3F);
        }
        const char32_t least = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
        // E0 80 80 decodes to 0, under the 0x800 that three bytes need, so it fails as overlong.
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return problem("overlong or invalid UTF-8");
        if (!IsCp437Glyph(cp)) return problem("a character that is no code page 437 glyph");
        i += static_cast<std::size_t>(extra) + 1;
    }
    return {};
}

void ExpectWellFormed(PtyRun& run) {
    EXPECT_EQ(run.model_error(), "") << "the output holds what a terminal would not take";
    EXPECT_EQ(OutputTextProblem(run.output()), "");
    int bad = 0;
    std::ostringstream cells;
    for (int r = 1; r <= 25; ++r) {
        for (int c = 1; c <= 80; ++c) {
            const char32_t glyph = run.model().At(r, c).glyph;
            // Every bad cell is counted, but only the first eight are listed.
            if (!IsCp437Glyph(glyph) && ++bad <= 8) {
                cells << "\n  column " << c << " row " << r << ": U+" << std::hex
                      << static_cast<std::uint32_t>(glyph) << std::dec;
            }
        }
    }
    EXPECT_EQ(bad, 0) << "cells that hold no code page 437 glyph:" << cells.str() << "\n" << appgen::testing::ModelDump(run.model());
}

}  // namespace e2e
