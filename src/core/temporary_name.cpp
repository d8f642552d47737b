// The temporary names of a delivery, written and read.
#include "core/temporary_name.h"

namespace appgen {

std::string TemporarySuffix(long pid, unsigned count, std::uint32_t random) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text = std::to_string(pid) + "." + std::to_string(count) + ".";
    // Highest nibble first and zeros kept, so 0x1f gives "0000001f", the fixed width
    // TemporaryOwner insists on.
    for (int shift = 28; shift >= 0; shift -= 4) text += kHex[(random >> shift) & 0xF];
    return text;
}

std::optional<long> TemporaryOwner(std::string_view name) {
    // From the end: eight hex digits, a dot, the counter, a dot, the process.
    const auto digits = [](std::string_view text, bool hex) {
        if (text.empty()) return false;
        for (char c : text) {
            const bool ok = (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f')));
            if (!ok) return false;
        }
        return true;
    };
    const std::size_t random_dot = name.rfind('.');
    if (random_dot == std::string_view::npos || !digits(name.substr(random_dot + 1), true) ||
        name.size() - random_dot - 1 != 8) {
        return std::nullopt;
    }
    const std::size_t counter_dot = name.rfind('.', random_dot - 1);
    if (counter_dot == std::string_view::npos || !digits(name.substr(counter_dot + 1, random_dot - counter_dot - 1), false)) {
        return std::nullopt;
    }
    // With the counter's dot at 0, counter_dot - 1 would wrap round and search the whole name;
    // instead the process part comes out empty and is refused below.
    const std::size_t pid_start = counter_dot == 0 ? std::string_view::npos : name.rfind('.', counter_dot - 1);
    // The process part runs back to the previous dot or the start of the name: "a.1234.7.0000001f"
    // gives 1234, but "a1234.7.0000001f" gives nothing, as "a1234" is not all digits.
    const std::string_view pid = pid_start == std::string_view::npos ? name.substr(0, counter_dot)
                                                                     : name.substr(pid_start + 1, counter_dot - pid_start - 1);
    // Nine digits reach at most 999,999,999, which fits even a 32-bit long, so the sum below
    // cannot overflow.
    if (!digits(pid, false) || pid.size() > 9) return std::nullopt;
    long value = 0;
    for (char c : pid) value = value * 10 + (c - '0');
    return value;
}

}  // namespace appgen
