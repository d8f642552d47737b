/*
 * Makes repeatable streams of bad and good key bytes from a seed. RandomKeyBytes works in two
 * passes: the first strings together random pieces until the size is reached, and the second walks
 * the finished bytes with a small state machine and swaps those that would leave the forms or end
 * the program. The second pass replaces bytes one for one, so the size holds. Printable is a plain
 * run without that filter.
 */
#include "random_keys.h"

#include <random>

#include "core/cp437.h"

namespace e2e {
namespace {

constexpr char kEsc = '\x1b';

std::string Utf8(char32_t cp) {
    char bytes[4];
    const int n = appgen::EncodeUtf8(cp, bytes);
    return std::string(bytes, static_cast<std::size_t>(n));
}

}  // namespace

std::string RandomKeyBytes(std::uint32_t seed, std::size_t size) {
    // The standard fixes the output of mt19937 but not that of the library's distributions, so
    // taking remainders gives the same bytes for a seed on every platform.
    std::mt19937 rng(seed);
    // Gives 0 to n - 1; n must not be 0.
    auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    auto cont = [&] { return static_cast<char>(0x80 | pick(64)); };
    std::string s;
    while (s.size() < size) {
        // Shares of the pieces in percent: raw bytes 30, printable runs 18, CSI 10, SS3 5, Linux
        // console keys 3, bursts of Escape 5, UTF-8 20, Enter 6 and Backspace 3.
        const std::uint32_t kind = pick(100);
        if (kind < 30) {
            for (std::uint32_t n = 1 + pick(64); n > 0; --n) s += static_cast<char>(pick(256));
        } else if (kind < 48) {
            for (std::uint32_t n = 1 + pick(40); n > 0; --n) s += static_cast<char>(0x20 + pick(95));
        } else if (kind < 58) {
            s += "\x1b[";
            if (pick(5) == 0) s += '?';
            // Mostly 0 to 5 parameter bytes, but one time in four up to 45, which makes the
            // runaway sequences.
            for (std::uint32_t n = pick(pick(4) == 0 ? 46 : 6); n > 0; --n) s += "0123456789;"[pick(11)];
            // One time in ten the final byte is left out, so whatever piece comes next is read as
            // the rest of the sequence.
            if (pick(10) != 0) s += static_cast<char>(0x40 + pick(63));
        } else if (kind < 63) {
            s += "\x1bO";
            if (pick(3) != 0) s += static_cast<char>(0x20 + pick(95));
        } else if (kind < 66) {
            s += "\x1b[[";
            s += static_cast<char>(0x20 + pick(95));
        } else if (kind < 71) {
            s.append(1 + pick(12), kEsc);
        } else if (kind < 91) {
            switch (pick(9)) {
                case 0: {  // a glyph of the code page
                    // Codes 1 to 31 and 128 to 255 are drawn; 0 and the codes from 32 to 127 are
                    // passed over.
                    const auto code = static_cast<std::uint8_t>(pick(2) ? 128 + pick(128) : 1 + pick(31));
                    s += Utf8(appgen::Cp437ToUnicode(code));
                    break;
                }
                case 1: {  // a character the code page does not have
                    char32_t cp = 0x100 + pick(0x10FFFF - 0x100);
                    // Surrogates are not characters, so a draw from that range is replaced by an
                    // ordinary one.
                    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0x4E2D;
                    s += Utf8(cp);
                    break;
                }
                case 2: {  // cut short
                    const std::string whole = Utf8(0x800 + pick(0x10FFFF - 0x800));
                    // Keeps at least one byte and drops at least one: a three-byte character
                    // leaves one or two.
                    s += whole.substr(0, 1 + pick(static_cast<std::uint32_t>(whole.size() - 1)));
                    break;
                }
                case 3:  // overlong
                    if (pick(3) == 0) {
                        // C0 and C1 could only encode values below 0x80; C1 81, for instance,
                        // would be 'A'.
                        s += static_cast<char>(0xC0 | pick(2));
                        s += cont();
                    } else if (pick(2) == 0) {
                        s += '\xE0';
                        // After E0 a second byte below A0 means a value under 0x800, which fits in
                        // two bytes. After F0, below, one under 90 means a value that fits in
                        // three.
                        s += static_cast<char>(0x80 | pick(32));
                        s += cont();
                    } else {
                        s += '\xF0';
                        s += static_cast<char>(0x80 | pick(16));
                        s += cont();
                        s += cont();
                    }
                    break;
                case 4:  // a surrogate
                    s += '\xED';
                    // ED followed by A0 to BF covers U+D800 to U+DFFF; ED A0 80 is the first of
                    // them.
                    s += static_cast<char>(0xA0 | pick(32));
                    s += cont();
                    break;
                case 5:  // past U+10FFFF
                    // F4 90 80 80 would be U+110000, the first value past the end; F5 to F7 are
                    // past it whatever follows.
                    s += static_cast<char>(pick(2) ? 0xF4 : 0xF5 + pick(3));
                    s += static_cast<char>(0x90 | pick(16));
                    s += cont();
                    s += cont();
                    break;
                case 6:  // stray continuation bytes
                    for (std::uint32_t n = 1 + pick(3); n > 0; --n) s += cont();
                    break;
                case 7:
                    s += pick(2) ? '\xFE' : '\xFF';
                    break;
                default:  // a lead byte, then no continuation
                    // The lead runs from C2 to F4, the range that can begin valid UTF-8, and the
                    // byte after it is printable ASCII.
                    s += static_cast<char>(0xC2 + pick(0x33));
                    s += static_cast<char>(0x20 + pick(95));
                    break;
            }
        } else if (kind < 97) {
            s += '\r';
        } else {
            s += pick(2) ? '\x7f' : '\b';
        }
    }
    // The last piece may overshoot, so this only ever cuts, perhaps in the middle of a sequence.
    s.resize(size);

    // Kept out: Ctrl-C (it ends the program); Up and Down (as sequences or as
    // the menu's H and P), so that every later menu pass chooses item 1 and
    // never Quit, and the whole stream goes through forms; and '/' (also the
    // keypad's ESC O o), so that no typed file name leaves the working directory.
    enum class State { kGround, kEscape, kCsiStart, kCsi, kSs3, kLinux } state = State::kGround;
    // The filter must see the joined stream, because pieces can form a key between them: a lone
    // Escape at the end of one and "[A" at the start of the next make an Up.
    for (char& c : s) {
        if (c == '\x03') c = '\x04';
        if (c == 'H' || c == 'P') c = static_cast<char>(c + 32);
        if (c == '/') c = '\\';
        // Taken after the swaps above, so the state follows the bytes that will be sent.
        const auto b = static_cast<unsigned char>(c);
        switch (state) {
            case State::kGround:
                state = b == 0x1b ? State::kEscape : State::kGround;
                break;
            case State::kEscape:
                // A second Escape keeps this state, since it can itself begin a sequence: in ESC
                // ESC [ A the Up must still be found.
                state = b == '[' ? State::kCsiStart : b == 'O' ? State::kSs3 : b == 0x1b ? State::kEscape : State::kGround;
                break;
            case State::kCsiStart:
            case State::kCsi:
                // Only a '[' right after the first one starts a Linux console key. After a
                // parameter, '[' is an ordinary final byte and ends the sequence.
                if (state == State::kCsiStart && b == '[') {
                    state = State::kLinux;
                } else if (b >= 0x20 && b <= 0x3F) {
                    state = State::kCsi;
                } else if (b >= 0x40 && b <= 0x7E) {
                    // Parameters don't matter here, so ESC [ 1;5A is changed as well as ESC [ A.
                    // The 'D' makes it a Left.
                    if (c == 'A' || c == 'B') c = 'D';
                    state = State::kGround;
                } else {
                    state = b == 0x1b ? State::kEscape : State::kGround;
                }
                break;
            case State::kSs3:
                if (c == 'A' || c == 'B') c = 'D';
                if (c == 'o') c = 'n';
                state = b == 0x1b ? State::kEscape : State::kGround;
                break;
            case State::kLinux:
                // The byte after ESC [[ is passed unchanged even when it is 'A' or 'B', since
                // there it names a function key and not an arrow.
                state = b == 0x1b ? State::kEscape : State::kGround;
                break;
        }
    }
    return s;
}

// Covers 0x20 to 0x7E with nothing kept out, so '/', 'H' and 'P' can all appear.
std::string Printable(std::uint32_t seed, std::size_t size) {
    std::mt19937 rng(seed);
    std::string s;
    for (std::size_t i = 0; i < size; ++i) s += static_cast<char>(0x20 + rng() % 95);
    return s;
}

}  // namespace e2e
