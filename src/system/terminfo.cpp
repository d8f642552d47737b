// Reading what a terminal can do from its terminfo entry, through libtinfo,
// and what the environment says about the terminal around the program.
#include "system/terminfo.h"

#include <cstdlib>
#include <string_view>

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

// The longest name of a terminal the library looks up.
constexpr std::size_t kLongestTerminalName = 512;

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

// Reads the entry of `name`; false when the database has none. `no_database`
// is set when there is no terminfo database at all.
bool ReadEntry(const char* name, TerminfoEntry& e, bool& no_database) {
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
    e.rev = StringCap("rev") == "\x1b[7m";
    e.ech = StringCap("ech") == "\x1b[%p1%dX";
    // xterm's entries write it as the character, then CSI n-1 b.
    const std::string rep = StringCap("rep");
    e.rep = rep.size() > 3 && rep.find("\x1b[") != std::string::npos && rep.back() == 'b';
    e.ed = StringCap("ed") == "\x1b[J";
    e.tabs = StringCap("ht") == "\t" && tigetnum("it") == 8;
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

bool IsTrueColour(const char* colorterm) {
    const std::string_view ct = colorterm ? colorterm : "";
    return ct == "truecolor" || ct == "24bit";
}

}  // namespace

bool InsideMultiplexer() {
    for (const char* name : {"TMUX", "STY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

Result<TerminalCaps> DetectCaps(const char* term, const char* colorterm, bool multiplexed) {
    if (IsBbsTerminal(term)) return BbsCaps();
    if (term == nullptr || *term == '\0') {
        return Failure{"", "TERM is not set; a terminal that can place the cursor is needed", Cause::kMissing};
    }
    const std::string name = term;
    const auto refused = [&](std::string why, Cause cause) {
        return Failure{"", "the terminal type \"" + ShownTerminalName(name) + "\" " + why, cause};
    };
    // The database names no terminal longer than this; the library takes a
    // longer name for a database it cannot find.
    if (name.size() > kLongestTerminalName) return refused("has too long a name (more than " + std::to_string(kLongestTerminalName) + " characters)",
                                                               Cause::kNameTooLong);
    TerminfoEntry entry;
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
        if (no_database) {
            return Failure{"", "no terminfo database to describe the terminal \"" + ShownTerminalName(name) + "\"",
                           Cause::kMissing};
        }
        return refused("is unknown (no terminfo entry)", Cause::kMissing);
    }
    if (!entry.has_cup || entry.hardcopy || entry.generic) return refused("cannot place the cursor", Cause::kUnsupported);
    // Every frame is drawn in ANSI sequences: a terminal whose entry places
    // the cursor otherwise (a VT52, an ADM-3A) would show them as text.
    if (!entry.ansi_cup) {
        return refused("places the cursor without ANSI sequences, which appgen cannot draw with", Cause::kUnsupported);
    }
    TerminalCaps caps = CapsOfEntry(entry, IsTrueColour(colorterm));
    if (multiplexed) caps.repeat = false;
    caps.encoding = DefaultEncodingFor(term);
    return caps;
}

}  // namespace appgen
