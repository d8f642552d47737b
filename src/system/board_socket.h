// The connection of a door to its board's caller, the two ways a board gives
// one: a socket it hands over by number in the drop file, or a port it waits
// on for the door to connect back.
#pragma once

#include <optional>
#include <string>

#include "core/failure.h"
#include "system/handle.h"

namespace appgen {

// Connects to `host` (a numeric IPv4 or IPv6 address, never a name to look
// up) at `port`, giving up after `timeout_ms` without an answer. The failure's
// words say why there is no connection ("connection refused").
Result<Handle> ConnectToBoard(const std::string& host, int port, int timeout_ms);

// The connected stream socket that a board handed over as the descriptor
// numbered `handle` (the board closes it); nothing when that is no open
// stream socket.
std::optional<Handle> HandedSocket(long handle);

}  // namespace appgen
