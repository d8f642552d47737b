// Terminal capabilities: the BBS profile, the TERM names that get it, and the
// reading of terminfo entries.
#include "core/terminal_caps.h"

#include <cctype>
#include <cstdlib>
#include <string_view>

namespace appgen {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool StartsWithIgnoringCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && EqualsIgnoringCase(s.substr(0, prefix.size()), prefix);
}

}  // namespace

TerminalCaps TerminalCaps::Xterm(ColourMode mode) {
    TerminalCaps caps;
    caps.colours = mode;
    return caps;
}

TerminalCaps BbsCaps() {
    TerminalCaps caps;
    caps.colours = ColourMode::kAnsi16;
    caps.encoding = OutputEncoding::kCp437;
    caps.bright_as_bold = true;
    caps.bright_backgrounds = false;
    caps.attributes_off = false;
    caps.reverse = false;
    caps.erase_characters = false;
    caps.erase_below = false;
    caps.tabs = false;
    caps.repeat = false;
    caps.column_absolute = false;
    caps.line_feed_keeps_column = false;
    caps.cursor_shape = false;
    caps.synchronized_output = false;
    caps.immediate_wrap = true;
    caps.clear_homes = true;
    return caps;
}

bool IsBbsTerminal(const char* term) {
    if (term == nullptr) return false;
    const std::string_view t = term;
    for (std::string_view name : {"ansi", "ansi-bbs", "pc-ansi", "qansi", "scoansi", "pc3", "cons25",
                                  "ansi-256color"}) {
        if (EqualsIgnoringCase(t, name)) return true;
    }
    for (std::string_view prefix : {"pcansi", "ansi.sys", "syncterm"}) {
        if (StartsWithIgnoringCase(t, prefix)) return true;
    }
    return false;
}

OutputEncoding DefaultEncodingFor(const char* term) {
    return IsBbsTerminal(term) ? OutputEncoding::kCp437 : OutputEncoding::kUtf8;
}

std::string ShownTerminalName(const std::string& name) {
    std::string shown;
    for (std::size_t i = 0; i < name.size() && i < 64; ++i) {
        const auto b = static_cast<unsigned char>(name[i]);
        if (b >= 0x20 && b < 0x7f && b != '\\' && b != '"') {
            shown += static_cast<char>(b);
        } else {
            static constexpr char kHex[] = "0123456789abcdef";
            shown += "\\x";
            shown += kHex[b >> 4];
            shown += kHex[b & 15];
        }
    }
    if (name.size() > 64) shown += "...";
    return shown;
}

TerminalCaps CapsOfEntry(const TerminfoEntry& e, bool true_colour) {
    TerminalCaps caps;
    const bool colour = e.setaf && e.colours >= 8;
    if (!colour) {
        caps.colours = ColourMode::kMonochrome;
    } else if (true_colour) {
        caps.colours = ColourMode::kTrueColour;
    } else if (e.colours >= 256) {
        caps.colours = ColourMode::kIndexed256;
    } else {
        // Eight-colour entries (linux, screen, xterm) stand for terminals that
        // all take 90-97 for the bright foregrounds.
        caps.colours = ColourMode::kAnsi16;
    }
    // Bright backgrounds as 100-107: a 16-colour entry's setab sends them for
    // 8-15, and the terminals of the eight-colour entries take them as they
    // take 90-97 (the Linux console, which has no bright backgrounds of its
    // own, shows the dark one, as a terminal without them would be sent).
    caps.bright_backgrounds = colour;
    caps.bold = e.bold;
    caps.blink = e.blink;
    // Colour terminals all take 22 and 25; of the others a VT100 does not.
    caps.attributes_off = colour;
    // Reverse video is turned off with 27, which those colour terminals take too.
    caps.reverse = colour && e.rev;
    caps.erase_characters = e.ech;
    caps.erase_below = e.ed;
    caps.tabs = e.tabs;
    caps.repeat = e.rep;
    caps.column_absolute = e.hpa;
    caps.relative_moves = e.cuu && e.cud && e.cuf && e.cub;
    caps.cursor_visibility = e.civis && e.cnorm;
    caps.cursor_shape = e.ss;
    // A terminal whose own entry uses DEC private modes parses them, and such
    // a parser passes over the modes it does not know: the brackets are safe
    // there, and the terminals that have them show a large frame at once.
    caps.synchronized_output = e.sync || e.civis;
    // No deferred wrap: the renderer turns wrapping off with CSI ?7l (DECAWM,
    // which such entries' terminals have, though few entries say so).
    caps.immediate_wrap = e.am && !e.xenl;
    return caps;
}

}  // namespace appgen
