// Text files: created in the current directory under a name of code page 437
// characters, written through a 128-byte buffer, lines ended by CR LF.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "console/types.h"

namespace appgen {

struct TextFile {
    int fd = -1;
    std::array<char, 128> buffer{};
    std::size_t used = 0;
};

// Why a file could not be made, in words for the user ("it is a directory").
using FileProblem = ShortText;

// The reason `name` cannot stand as a file name in the current directory
// (a "/", code 0 or another control code in it, or nothing at all), if any.
std::optional<FileProblem> FileNameProblem(const ShortText& name);

// Creates the file in the current directory, truncating one of the same name.
// A failure is handed back with its reason, so the user can give another name.
std::optional<FileProblem> TryCreateTextFile(TextFile& file, const ShortText& name);

// These end the program with the run-time error report when the file refuses them.
void WriteText(TextFile& file, const ShortText& text);
void WriteLine(TextFile& file);
void CloseTextFile(TextFile& file);

// The run-time error code for a host error number, as the PC reports it.
int IoErrorCode(int host_errno);

}  // namespace appgen
