// Reading a pack's pictures from inside its directory, and writing a pack.
#include "system/pack_files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "system/files.h"
#include "system/host_error.h"

namespace appgen {
namespace {

// The real path of `path`, links followed, or the error number.
std::optional<std::string> RealPath(const std::string& path, int& error) {
    char* real = realpath(path.c_str(), nullptr);
    if (!real) {
        error = errno;
        return std::nullopt;
    }
    std::string out(real);
    std::free(real);
    return out;
}

}  // namespace

Result<std::string> ReadFileInside(const std::string& dir, const std::string& relative, std::size_t limit) {
    int error = 0;
    const auto root = RealPath(dir, error);
    if (!root) return FailureOf(dir, CauseOf(error));
    const auto real = RealPath(dir + "/" + relative, error);
    if (!real) return FailureOf(relative, CauseOf(error));
    const std::string inside = *root == "/" ? *root : *root + "/";
    if (real->compare(0, inside.size(), inside) != 0) {
        return Failure{relative, "it leads out of the pack's directory", Cause::kDenied};
    }
    Result<FileContents> file = ReadWholeFile(*real, limit);
    if (!file) return FailureOf(relative, file.failure().cause);
    return std::move(file->bytes);
}

std::optional<Failure> WriteNewFiles(const std::string& dir,
                                     const std::vector<std::pair<std::string, std::string>>& files) {
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return FailureOf(dir, CauseOf(errno));
    for (const auto& [name, bytes] : files) {
        const std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0) return FailureOf(path, Cause::kExists);
        const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir_fd < 0) return FailureOf(dir, CauseOf(errno));
        std::string made;
        const int fd = files::CreateUniqueFile(dir_fd, "." + name + ".", made);
        if (fd < 0) {
            const int e = errno;
            close(dir_fd);
            return FailureOf(path, CauseOf(e));
        }
        if (auto failure = files::FinishFile(fd, bytes)) {
            unlinkat(dir_fd, made.c_str(), 0);
            close(dir_fd);
            return Failure{path, std::string(failure->problem.View()), Cause::kOther};
        }
        // A name taken meanwhile is not written over.
        const int linked = linkat(dir_fd, made.c_str(), dir_fd, name.c_str(), 0);
        const int e = errno;
        unlinkat(dir_fd, made.c_str(), 0);
        if (linked != 0) {
            close(dir_fd);
            return FailureOf(path, CauseOf(e));
        }
        fsync(dir_fd);
        close(dir_fd);
    }
    return std::nullopt;
}

std::string LocalDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local)) return "";
    char text[16];
    if (std::strftime(text, sizeof text, "%Y%m%d", &local) != 8) return "";
    return text;
}

}  // namespace appgen
