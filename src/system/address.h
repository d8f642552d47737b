// Network addresses as text, read with the host's own parser.
#pragma once

#include <string>
#include <string_view>

namespace appgen {

// Who an address is for a count per source: an IPv6 address stands for its
// /64 (one site's network, as the firewall counts it), written as that
// prefix ("2001:db8:1:2::/64"); an IPv4 address, or one mapped into IPv6,
// stands for itself (in dotted form); any other text for itself.
std::string AddressKey(std::string_view address);

}  // namespace appgen
