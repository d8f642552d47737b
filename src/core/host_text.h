// Failures of the host's file system in the program's terms, and code page 437
// text as the host shows it (file names and file contents in UTF-8).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/failure.h"
#include "core/types.h"

namespace appgen {

// What went wrong when a file was to be made, as the applicant's screen
// tells it: the step (create, write or close), the run-time error code the PC
// would give, and the reason in words.
struct FileFailure {
    IoPlace place = IoPlace::kCreate;
    int code = 5;
    ShortText problem;
};

// The reason `name` cannot stand as a file name in a directory (a "/", code 0
// or another control code in it, or nothing at all), if any.
std::optional<ShortText> FileNameProblem(const ShortText& name);

// The run-time error code the PC reports for a cause.
int RunTimeErrorCode(Cause cause);
// A cause in the applicant's words for a file that could not be made.
ShortText MadeFileWords(Cause cause);
// The failure of `place` for `cause`, as the applicant's screen tells it.
FileFailure HostFailure(IoPlace place, Cause cause);

// The host's name for a file: the characters as UTF-8, so that a name with
// characters 128-255 reads on disk as it did on the screen.
std::string HostName(const ShortText& name);

// The text of code page 437 bytes in UTF-8, every code as its glyph.
std::string Cp437TextToUtf8(std::string_view bytes);

}  // namespace appgen
