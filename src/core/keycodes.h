// The PC's key codes, as ReadKeyCode gives them: a character key gives its code
// page 437 code; a key without a character gives 0, then its scan code.
#pragma once

#include <cstdint>

namespace appgen::keys {

// Codes of character keys the program acts on.
inline constexpr std::uint8_t kBackspace = 8;
inline constexpr std::uint8_t kEnter = 13;
inline constexpr std::uint8_t kEscape = 27;

// The first code of an extended key.
inline constexpr std::uint8_t kExtended = 0;

// Scan codes of the keys without a character.
inline constexpr std::uint8_t kCtrlAt = 3;
inline constexpr std::uint8_t kShiftTab = 15;
inline constexpr std::uint8_t kF1 = 59;
inline constexpr std::uint8_t kHome = 71;
inline constexpr std::uint8_t kUp = 72;
inline constexpr std::uint8_t kPageUp = 73;
inline constexpr std::uint8_t kLeft = 75;
inline constexpr std::uint8_t kRight = 77;
inline constexpr std::uint8_t kEnd = 79;
inline constexpr std::uint8_t kDown = 80;
inline constexpr std::uint8_t kPageDown = 81;
inline constexpr std::uint8_t kInsert = 82;
inline constexpr std::uint8_t kDelete = 83;
inline constexpr std::uint8_t kF11 = 133;
inline constexpr std::uint8_t kF12 = 134;

}  // namespace appgen::keys
