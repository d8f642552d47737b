// Delivery to the current directory: a file handed over whole, so that a file
// of its name is either the old one or the complete new one, never a part.
#pragma once

#include <optional>
#include <string_view>

#include "core/host_text.h"
#include "core/types.h"

namespace appgen {

// Puts `bytes` in the current directory under `name`. An existing regular file
// of that name keeps its contents until the new one is complete and takes its
// place; anything else of that name (a directory, a pipe, a device, a socket,
// a symbolic link) is refused. Nothing of a failed attempt is left behind.
std::optional<FileFailure> ReplaceTextFile(const ShortText& name, std::string_view bytes);

}  // namespace appgen
