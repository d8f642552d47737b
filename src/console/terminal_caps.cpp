// Terminal capabilities: the BBS profile, the TERM names that get it, and the
// reading of terminfo entries.
#include "console/terminal_caps.h"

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
    caps.attributes_off = false;
    caps.erase_characters = false;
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

bool InsideMultiplexer() {
    for (const char* name : {"TMUX", "STY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

OutputEncoding DefaultEncodingFor(const char* term) {
    return IsBbsTerminal(term) ? OutputEncoding::kCp437 : OutputEncoding::kUtf8;
}

}  // namespace appgen

// ---------------------------------------------------------------- terminfo
//
// The few calls of the terminfo library (libtinfo) this needs, declared here
// so that the library itself is all the build needs, not its development
// header: libtinfo is on every Debian system, its header is not.
extern "C" {
struct term;
extern struct term* cur_term;
int setupterm(const char* name, int fd, int* status);
int del_curterm(struct term* terminal);
char* tigetstr(const char* name);
int tigetnum(const char* name);
int tigetflag(const char* name);
}

namespace appgen {
namespace {

// A capability string without its padding ($<5>), or "" when the entry lacks it.
std::string StringCap(const char* name) {
    const char* s = tigetstr(name);
    if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return "";
    std::string value;
    for (std::size_t i = 0; s[i] != '\0'; ++i) {
        if (s[i] == '$' && s[i + 1] == '<') {
            while (s[i] != '\0' && s[i] != '>') ++i;
            if (s[i] == '\0') break;
            continue;
        }
        value += s[i];
    }
    return value;
}

struct Entry {
    bool has_cup = false;
    bool ansi_cup = false;  // the cursor is placed with CSI row;column H, as the renderer does
    bool hardcopy = false;
    bool generic = false;
    int colours = 0;
    bool setaf = false;
    bool bold = false, blink = false;
    bool ech = false, rep = false, hpa = false;
    bool cuu = false, cud = false, cuf = false, cub = false;
    bool civis = false, cnorm = false;
    bool ss = false;
    bool sync = false;
    bool am = false, xenl = false;
};

// Reads the entry of `name`; false when the database has none. `no_database`
// is set when there is no terminfo database at all.
bool ReadEntry(const char* name, Entry& e, bool& no_database) {
    int status = 0;
    // A descriptor of -1: the entry is only read, no terminal's modes are looked at.
    if (setupterm(name, -1, &status) != 0) {  // 0 is OK, -1 ERR
        no_database = status == -1;
        return false;
    }
    const std::string cup = StringCap("cup");
    e.has_cup = !cup.empty();
    e.ansi_cup = cup.starts_with("\x1b[") && cup.ends_with("H") && cup.find("%p1") != std::string::npos &&
                 cup.find("%p2") != std::string::npos;
    e.hardcopy = tigetflag("hc") > 0;
    e.generic = tigetflag("gn") > 0;
    const int colours = tigetnum("colors");
    e.colours = colours > 0 ? colours : 0;
    e.setaf = !StringCap("setaf").empty();
    e.bold = StringCap("bold") == "\x1b[1m";
    e.blink = StringCap("blink") == "\x1b[5m";
    e.ech = StringCap("ech") == "\x1b[%p1%dX";
    // xterm's entries write it as the character, then CSI n-1 b.
    const std::string rep = StringCap("rep");
    e.rep = rep.size() > 3 && rep.find("\x1b[") != std::string::npos && rep.back() == 'b';
    e.hpa = StringCap("hpa") == "\x1b[%i%p1%dG";
    e.cuu = StringCap("cuu") == "\x1b[%p1%dA";
    e.cud = StringCap("cud") == "\x1b[%p1%dB";
    e.cuf = StringCap("cuf") == "\x1b[%p1%dC";
    e.cub = StringCap("cub") == "\x1b[%p1%dD";
    e.civis = StringCap("civis").find("\x1b[?25l") != std::string::npos;
    e.cnorm = StringCap("cnorm").find("\x1b[?25h") != std::string::npos;
    e.ss = StringCap("Ss") == "\x1b[%p1%d q";
    e.sync = !StringCap("Sync").empty();
    e.am = tigetflag("am") > 0;
    e.xenl = tigetflag("xenl") > 0;
    del_curterm(cur_term);
    return true;
}

// TERM as it may be shown on standard error: printable ASCII, anything else
// as \xNN (a TERM is no place for a terminal's control sequences), at most 64.
std::string Shown(const std::string& name) {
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

bool IsTrueColour(const char* colorterm) {
    const std::string_view ct = colorterm ? colorterm : "";
    return ct == "truecolor" || ct == "24bit";
}

TerminalCaps CapsOf(const Entry& e, const char* colorterm) {
    TerminalCaps caps;
    const bool colour = e.setaf && e.colours >= 8;
    if (!colour) {
        caps.colours = ColourMode::kMonochrome;
    } else if (IsTrueColour(colorterm)) {
        caps.colours = ColourMode::kTrueColour;
    } else if (e.colours >= 256) {
        caps.colours = ColourMode::kIndexed256;
    } else {
        // Eight-colour entries (linux, screen, xterm) stand for terminals that
        // all take 90-97 for the bright foregrounds.
        caps.colours = ColourMode::kAnsi16;
    }
    caps.bold = e.bold;
    caps.blink = e.blink;
    // Colour terminals all take 22 and 25; of the others a VT100 does not.
    caps.attributes_off = colour;
    caps.erase_characters = e.ech;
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

}  // namespace

CapsDetection DetectCaps(const char* term, const char* colorterm, bool multiplexed) {
    CapsDetection result;
    if (IsBbsTerminal(term)) {
        result.usable = true;
        result.caps = BbsCaps();
        return result;
    }
    if (term == nullptr || *term == '\0') {
        result.problem = "TERM is not set; a terminal that can place the cursor is needed";
        return result;
    }
    const std::string name = term;
    Entry entry;
    bool no_database = false;
    // An unknown TERM is read as the entry of its family: xterm-foo as xterm.
    std::string tried = name;
    bool found = false;
    for (;;) {
        if (ReadEntry(tried.c_str(), entry, no_database)) {
            found = true;
            break;
        }
        const std::size_t dash = tried.rfind('-');
        if (dash == std::string::npos || dash == 0 || no_database) break;
        tried.resize(dash);
    }
    if (!found) {
        result.problem = no_database ? "no terminfo database to describe the terminal \"" + Shown(name) + "\""
                                     : "the terminal type \"" + Shown(name) + "\" is unknown (no terminfo entry)";
        return result;
    }
    if (!entry.has_cup || entry.hardcopy || entry.generic) {
        result.problem = "the terminal type \"" + Shown(name) + "\" cannot place the cursor";
        return result;
    }
    // Every frame is drawn in ANSI sequences: a terminal whose entry places
    // the cursor otherwise (a VT52, an ADM-3A) would show them as text.
    if (!entry.ansi_cup) {
        result.problem = "the terminal type \"" + Shown(name) +
                         "\" places the cursor without ANSI sequences, which appgen cannot draw with";
        return result;
    }
    result.usable = true;
    result.caps = CapsOf(entry, colorterm);
    if (multiplexed) result.caps.repeat = false;
    result.caps.encoding = DefaultEncodingFor(term);
    return result;
}

}  // namespace appgen
