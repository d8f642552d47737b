// Failures of the host's file system in the program's terms (the run-time
// error code the PC would give, and a reason in words), and the names and
// text of code page 437 bytes as the host shows them.
#include "core/host_text.h"

#include <cerrno>
#include <cstdint>

#include "core/cp437.h"

namespace appgen {
namespace {

constexpr const char* kNotRegular = "it is not a regular file";

}  // namespace

FileFailure NotARegularFile() { return FileFailure{IoPlace::kCreate, 5, FileProblem(kNotRegular)}; }

int IoErrorCode(int host_errno) {
    switch (host_errno) {
        case ENOENT: case ENOTDIR: case ENAMETOOLONG: case ELOOP: return 3;    // path not found
        case EMFILE: case ENFILE: return 4;                                    // too many open files
        case EACCES: case EPERM: case EISDIR: case ETXTBSY: return 5;          // access denied
        case EBADF: return 6;                                                  // invalid file handle
        case ENOSPC: case EFBIG: case EDQUOT: return 101;                      // disk write error
        case EROFS: return 150;                                                // write-protected
        case ENXIO: case ENODEV: return 152;                                   // drive not ready
        case EIO: return 160;                                                  // device write fault
        default: return 5;
    }
}

FileProblem DescribeHostError(int host_errno) {
    switch (host_errno) {
        case EISDIR: return "it is a directory";
        case EACCES: case EPERM: return "permission denied";
        case EROFS: return "the file system is read-only";
        case ENOSPC: case EDQUOT: return "no space left";
        case EFBIG: return "the file is too large";
        case ENAMETOOLONG: return "the name is too long";
        case ETXTBSY: case EBUSY: return "the file is in use";
        case EMFILE: case ENFILE: return "too many open files";
        case ENOENT: case ENOTDIR: return "no such directory";
        case EEXIST: return "the name is taken";
        case ELOOP: case ENXIO: return kNotRegular;
        case EIO: return "the disk reported an error";
        default: return "the system refused it";
    }
}

FileFailure HostFailure(IoPlace place, int host_errno) {
    return FileFailure{place, IoErrorCode(host_errno), DescribeHostError(host_errno)};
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

std::optional<FileProblem> FileNameProblem(const ShortText& name) {
    if (name.Empty()) return FileProblem("the name is empty");
    for (std::size_t i = 0; i < name.Length(); ++i) {
        const std::uint8_t c = name[i];
        if (c == '/') return FileProblem("a name cannot hold \"/\"");
        if ((c < 32 || c == 127) && !NameGlyph(c)) return FileProblem("a name cannot hold control characters");
    }
    return std::nullopt;
}

}  // namespace appgen
