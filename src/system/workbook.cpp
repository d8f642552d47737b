// The workbook made through the helper program, in a temporary file.
#include "system/workbook.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "system/child.h"
#include "system/files.h"
#include "system/host_error.h"

// Where the helper is installed, from the directory of the installed program.
#ifndef APPGEN_HELPER_FROM_BIN
#define APPGEN_HELPER_FROM_BIN "../libexec/appgen"
#endif

namespace appgen {
namespace {

constexpr char kHelperName[] = "appgen-workbook";
// No spool's workbook comes near this; a larger one is refused, not read.
constexpr std::size_t kWorkbookLimit = std::size_t{1} << 30;
// The helper's time for a large spool.
constexpr int kHelperTimeoutMs = 120'000;

}  // namespace

std::string WorkbookHelperPath() {
    std::vector<char> self(4096);
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n <= 0) return std::string("/usr/bin/" APPGEN_HELPER_FROM_BIN "/") + kHelperName;
    std::string directory(self.data(), static_cast<std::size_t>(n));
    directory.resize(directory.rfind('/') + 1);
    const std::string beside = directory + kHelperName;
    if (::access(beside.c_str(), X_OK) == 0) return beside;
    return directory + APPGEN_HELPER_FROM_BIN "/" + kHelperName;
}

Result<std::string> MakeWorkbook(std::string_view sheets) {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string path = std::string(tmpdir && tmpdir[0] == '/' ? tmpdir : "/tmp") + "/appgen-workbook.XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0) return HostFailureOf("a temporary file for the workbook", errno);
    ::close(fd);
    const std::string helper = WorkbookHelperPath();
    const ChildResult run = RunChild({helper, path}, sheets, HelperEnvironment(), kHelperTimeoutMs);
    Result<std::string> result = Failure{"the workbook helper " + helper, "", Cause::kOther};
    if (run.outcome == ChildResult::Outcome::kNotStarted) {
        result = HostFailureOf("the workbook helper " + helper, run.error);
    } else if (run.outcome == ChildResult::Outcome::kTimedOut) {
        result = FailureOf("the workbook helper " + helper, Cause::kTimedOut);
    } else if (run.outcome != ChildResult::Outcome::kExited || run.exit_code != 0) {
        std::string said = run.output.substr(0, run.output.find('\n'));
        result = Failure{"the workbook helper " + helper,
                         said.empty() ? "it failed (status " + std::to_string(run.exit_code) + ")" : said, Cause::kOther};
    } else {
        WholeFile read = ReadWholeFile(path, kWorkbookLimit);
        if (read.fault != WholeFileFault::kNone) {
            result = HostFailureOf("the workbook " + path, read.error);
        } else {
            result = std::move(read.bytes);
        }
    }
    ::unlink(path.c_str());
    return result;
}

}  // namespace appgen
