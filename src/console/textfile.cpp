// Text files on the host file system. Every operation checks its result at
// once; a failure ends the program with the run-time error report, except for
// TryCreateTextFile, whose caller offers the user another name.
#include "console/textfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "console/console.h"
#include "console/cp437.h"

namespace appgen {
namespace {

// The characters below 32 and 127 that a name can hold: the glyphs ¶ § ⌂.
bool NameGlyph(std::uint8_t c) { return c == 20 || c == 21 || c == 127; }

// The host's name for a file: the characters as UTF-8, so that a name with
// characters 128-255 (or ¶ § ⌂) reads on disk as it did on the screen.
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

FileProblem Describe(int host_errno) {
    switch (host_errno) {
        case EISDIR: return "it is a directory";
        case EACCES: case EPERM: return "permission denied";
        case EROFS: return "the file system is read-only";
        case ENOSPC: case EDQUOT: return "no space left";
        case ENAMETOOLONG: return "the name is too long";
        case ETXTBSY: return "the file is in use";
        case EMFILE: case ENFILE: return "too many open files";
        case ENOENT: case ENOTDIR: return "no such directory";
        default: return "the system refused it";
    }
}

// Sends the buffered bytes to the file; false with errno set on failure.
bool Drain(TextFile& file) {
    std::size_t done = 0;
    while (done < file.used) {
        const ssize_t n = ::write(file.fd, file.buffer.data() + done, file.used - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n == 0) errno = ENOSPC;
            return false;
        }
    }
    file.used = 0;
    return true;
}

[[noreturn]] void Fail(TextFile& file, IoPlace place) {
    const int code = IoErrorCode(errno);
    if (file.fd >= 0) ::close(file.fd);
    file.fd = -1;
    file.used = 0;  // buffered text is lost
    IoFailure(code, place);
}

void Put(TextFile& file, char byte) {
    if (file.used == file.buffer.size() && !Drain(file)) Fail(file, IoPlace::kWrite);
    file.buffer[file.used++] = byte;
}

}  // namespace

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

std::optional<FileProblem> FileNameProblem(const ShortText& name) {
    if (name.Empty()) return FileProblem("the name is empty");
    for (std::size_t i = 0; i < name.Length(); ++i) {
        const std::uint8_t c = name[i];
        if (c == '/') return FileProblem("a name cannot hold \"/\"");
        if ((c < 32 || c == 127) && !NameGlyph(c)) return FileProblem("a name cannot hold control characters");
    }
    return std::nullopt;
}

std::optional<FileProblem> TryCreateTextFile(TextFile& file, const ShortText& name) {
    if (auto problem = FileNameProblem(name)) return problem;
    const std::string host = HostName(name);
    const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return Describe(errno);
    file.fd = fd;
    file.used = 0;
    return std::nullopt;
}

void WriteText(TextFile& file, const ShortText& text) {
    for (std::size_t i = 0; i < text.Length(); ++i) Put(file, static_cast<char>(text[i]));
}

void WriteLine(TextFile& file) {
    Put(file, '\r');
    Put(file, '\n');
}

void CloseTextFile(TextFile& file) {
    if (!Drain(file)) Fail(file, IoPlace::kClose);
    if (::close(file.fd) != 0) {
        file.fd = -1;
        Fail(file, IoPlace::kClose);
    }
    file.fd = -1;
}

}  // namespace appgen
