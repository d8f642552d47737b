// Failures of the host's file system in the program's terms, and code page 437
// text as the host shows it (file names and file contents in UTF-8).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/types.h"

namespace appgen {

// Why a file could not be made, in words for the user ("it is a directory").
using FileProblem = ShortText;

// What went wrong when a file was to be made: the step (create, write or
// close), the run-time error code the PC would give, and the reason in words.
struct FileFailure {
    IoPlace place = IoPlace::kCreate;
    int code = 5;
    FileProblem problem;
};

// The reason `name` cannot stand as a file name in a directory (a "/", code 0
// or another control code in it, or nothing at all), if any.
std::optional<FileProblem> FileNameProblem(const ShortText& name);

// The run-time error code for a host error number, as the PC reports it.
int IoErrorCode(int host_errno);
// A host error number in words for the user.
FileProblem DescribeHostError(int host_errno);
// The failure of `place` for the host error number `host_errno`.
FileFailure HostFailure(IoPlace place, int host_errno);

// The host's name for a file: the characters as UTF-8, so that a name with
// characters 128-255 reads on disk as it did on the screen.
std::string HostName(const ShortText& name);

// The text of code page 437 bytes in UTF-8, every code as its glyph.
std::string Cp437TextToUtf8(std::string_view bytes);

// A file that is something other than a regular file, refused.
FileFailure NotARegularFile();

}  // namespace appgen
