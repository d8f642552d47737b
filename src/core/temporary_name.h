// The names of the temporary files a delivery writes before it moves them
// into place: what the name says (the process that made it, a count, a random
// part) written and read back side by side, so that a clean-up can tell a
// temporary of a session that has ended from any other file.
//
// A temporary's name is any prefix, then "PID.N.XXXXXXXX": the maker's process
// id in decimal (at most 9 digits), a count in decimal, and 8 lower-case hex
// digits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace appgen {

// The end of a temporary's name made by process `pid` as its `count`th, with
// the random part `random`.
std::string TemporarySuffix(long pid, unsigned count, std::uint32_t random);

// The process that made a temporary file, from its name; nothing for a name
// that does not end as TemporarySuffix ends one.
std::optional<long> TemporaryOwner(std::string_view name);

}  // namespace appgen
