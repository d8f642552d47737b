// Seeded key bytes for the bad-input tests: random streams of what a keyboard
// and a terminal can send, good and broken, and plain printable runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace e2e {

// Random key bytes: plain bytes of every value, printable runs, Enter and
// Backspace, and pieces of what terminals send — CSI and SS3 sequences with
// random parameters and finals (some runaway, some cut short), Linux console
// function keys, bursts of Escape — and UTF-8 whole, cut short, overlong,
// surrogate, past U+10FFFF, stray continuation bytes, 0xFE and 0xFF. Never
// Ctrl-C, Up or Down (as sequences or as the menu's H and P) and never '/':
// each menu pass chooses item 1, the whole stream goes through forms, and no
// typed file name leaves the working directory.
std::string RandomKeyBytes(std::uint32_t seed, std::size_t size);

// Seeded printable bytes.
std::string Printable(std::uint32_t seed, std::size_t size);

}  // namespace e2e
