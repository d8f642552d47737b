/*
 * Parses IPv6 text to binary and prints it back, so that different spellings of one address end in
 * one key; text that does not parse comes back unchanged.
 */
#include "system/address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace appgen {

std::string AddressKey(std::string_view address) {
    const std::string text(address);
    in6_addr six {};
    if (text.find(':') == std::string::npos || ::inet_pton(AF_INET6, text.c_str(), &six) != 1) return text;
    char shown[INET6_ADDRSTRLEN] = {};
    if (IN6_IS_ADDR_V4MAPPED(&six)) {
        in_addr four {};
        std::memcpy(&four, &six.s6_addr[12], sizeof four);
        return ::inet_ntop(AF_INET, &four, shown, sizeof shown) ? std::string(shown) : text;
    }
    // The last 8 of the 16 bytes pick the host within the /64; with them zeroed, 2001:db8:1:2::5
    // and 2001:db8:1:2::9 give the same key.
    std::memset(&six.s6_addr[8], 0, 8);
    if (!::inet_ntop(AF_INET6, &six, shown, sizeof shown)) return text;
    return std::string(shown) + "/64";
}

}  // namespace appgen
