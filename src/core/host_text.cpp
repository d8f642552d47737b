// Failures of the host's file system in the program's terms (the run-time
// error code the PC would give, and a reason in words), and the names and
// text of code page 437 bytes as the host shows them.
#include "core/host_text.h"

#include <cstdint>

#include "core/cp437.h"

namespace appgen {

int RunTimeErrorCode(Cause cause) {
    switch (cause) {
        case Cause::kMissing: case Cause::kNotADirectory: case Cause::kNameTooLong: case Cause::kBadName:
            return 3;  // path not found
        case Cause::kTooManyOpen: return 4;                                     // too many open files
        case Cause::kNoSpace: case Cause::kTooLarge: return 101;                // disk write error
        case Cause::kReadOnly: return 150;                                      // write-protected
        case Cause::kNoDevice: return 152;                                      // drive not ready
        case Cause::kDeviceError: return 160;                                   // device write fault
        default: return 5;                                                      // access denied
    }
}

ShortText MadeFileWords(Cause cause) {
    switch (cause) {
        // A file is made in a directory that is there or not: a missing part
        // of the path is the directory.
        case Cause::kMissing: case Cause::kNotADirectory: return "no such directory";
        case Cause::kInUse: return "the file is in use";
        case Cause::kLinkLoop: case Cause::kNoDevice: case Cause::kNotRegular: return "it is not a regular file";
        case Cause::kIsDirectory: case Cause::kDenied: case Cause::kReadOnly: case Cause::kNoSpace:
        case Cause::kTooLarge: case Cause::kNameTooLong: case Cause::kTooManyOpen: case Cause::kExists:
        case Cause::kDeviceError: case Cause::kBadName:
            return ShortText(CauseWords(cause));
        default: return "the system refused it";
    }
}

FileFailure HostFailure(IoPlace place, Cause cause) {
    return FileFailure{place, RunTimeErrorCode(cause), MadeFileWords(cause)};
}

namespace {

// The characters below 32 and 127 that a name can hold: the glyphs ¶ § ⌂.
bool NameGlyph(std::uint8_t c) { return c == 20 || c == 21 || c == 127; }

}  // namespace

// The characters as UTF-8, so that a name with characters 128-255 (or ¶ § ⌂)
// reads on disk as it did on the screen.
std::string HostName(const ShortText& name) {
    std::string host;
    for (std::size_t i = 0; i < name.Length(); ++i) {
        char bytes[4];
        const std::uint8_t c = name[i];
        const int n = c < 128 && !NameGlyph(c) ? (bytes[0] = static_cast<char>(c), 1)
                                               : EncodeUtf8(Cp437ToUnicode(c), bytes);
        host.append(bytes, static_cast<std::size_t>(n));
    }
    return host;
}

std::string Cp437TextToUtf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char b : bytes) {
        char utf8[4];
        const int n = EncodeUtf8(Cp437ToUnicode(static_cast<std::uint8_t>(b)), utf8);
        text.append(utf8, static_cast<std::size_t>(n));
    }
    return text;
}

std::optional<ShortText> FileNameProblem(const ShortText& name) {
    if (name.Empty()) return ShortText("the name is empty");
    for (std::size_t i = 0; i < name.Length(); ++i) {
        const std::uint8_t c = name[i];
        if (c == '/') return ShortText("a name cannot hold \"/\"");
        if ((c < 32 || c == 127) && !NameGlyph(c)) return ShortText("a name cannot hold control characters");
    }
    return std::nullopt;
}

}  // namespace appgen
