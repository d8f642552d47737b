// The drop file a board writes before it runs appgen as a door: who is
// calling, on which node, over what connection and for how long. Reads
// DOOR32.SYS (11 lines) and DOOR.SYS (52 lines), whatever the case of the
// name and the line ends, and trusts no line it cannot check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/failure.h"
#include "system/handle.h"

namespace appgen::door {

enum class CommType : std::uint8_t {
    kLocal,   // the caller is on standard input and output
    kSerial,  // a serial line (on this system: standard input and output too)
    kTelnet,  // a socket, handed over by its number when it really is one
};

enum class DropFileKind : std::uint8_t { kDoor32, kDoorSys };

// What the drop file says, as far as it can be believed.
struct DropInfo {
    DropFileKind kind = DropFileKind::kDoor32;
    CommType comm = CommType::kLocal;
    // The handle as written (DOOR32.SYS line 2); nothing in DOOR.SYS.
    std::optional<long> handle;
    // The connected socket to talk over: the handle, once fstat has shown it
    // is a socket. Unset: talk over standard input and output.
    std::optional<Handle> socket;
    std::string alias;      // the caller's handle on the board
    std::string real_name;
    int node = 0;
    // Minutes the caller has left; unset when the file gives none that is
    // believable (0 or less, more than a day).
    std::optional<int> minutes_left;
    std::optional<int> screen_rows;  // DOOR.SYS only
    bool ansi = true;                // the caller's terminal takes ANSI colours
    // The line's rate in bits a second (DOOR32.SYS line 3, DOOR.SYS line 2);
    // unset for 0 (a local caller) or a figure no line runs at. Boards write
    // a made-up figure for telnet callers; on a serial line it is the modem's.
    std::optional<long> baud;
};

// A line's rate is believed from this many bits a second ...
inline constexpr long kMinBaud = 110;
// ... to this (a fast serial port).
inline constexpr long kMaxBaud = 921'600;

// A time left in minutes is believed from 1 to this (a day).
inline constexpr int kMaxMinutesLeft = 1440;

// Parses the bytes of a drop file. `name` is the file's name (any case): a
// name of DOOR.SYS reads the 52-line format, any other name the 11-line one,
// unless the first line is a `COMn:` port, which only DOOR.SYS has. Pure: the
// handle is not checked here (socket stays unset). A DORINFOn.DEF is refused
// as what it is. The failure names the file and, where one is at fault, the
// line ("drop file DOOR32.SYS, line 11 (node)"), in one line fit for a
// terminal.
Result<DropInfo> ParseDropFile(std::string_view name, std::string_view bytes);

// The drop file that `path` stands for: the file itself; a file in the same
// directory whose name differs only in case; or, for a directory, the
// DOOR32.SYS or else the DOOR.SYS in it, in any case. Empty when none is found.
std::string FindDropFile(const std::string& path);

// Finds, reads and parses the drop file, then believes the handle only when
// fstat says it is a socket (socket set); otherwise the door talks over
// standard input and output.
Result<DropInfo> ReadDropFile(const std::string& path);

}  // namespace appgen::door
