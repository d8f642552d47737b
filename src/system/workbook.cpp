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

// Prefers a helper beside the running program to the installed one. With the default macro,
// /usr/bin/appgen gives /usr/bin/appgen-workbook if that is executable, else
// /usr/bin/../libexec/appgen/appgen-workbook, which is returned without a check.
std::string WorkbookHelperPath() {
    std::vector<char> self(4096);
    // readlink writes no terminating zero, so the string below is built from the length n.
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n <= 0) return std::string("/usr/bin/" APPGEN_HELPER_FROM_BIN "/") + kHelperName;
    std::string directory(self.data(), static_cast<std::size_t>(n));
    directory.resize(directory.rfind('/') + 1);
    const std::string beside = directory + kHelperName;
    if (::access(beside.c_str(), X_OK) == 0) return beside;
    return directory + APPGEN_HELPER_FROM_BIN "/" + kHelperName;
}

// The helper gets the path of an empty temporary file as its argument, and the workbook is read
// back from there once it has exited with 0. After mkstemp has succeeded, each outcome is stored
// in `result` rather than returned, so that the unlink at the end is reached; an early return in
// between would leave the file behind.
Result<std::string> MakeWorkbook(std::string_view sheets) {
    const char* tmpdir = std::getenv("TMPDIR");
    // A relative TMPDIR is passed over for /tmp.
    std::string path = std::string(tmpdir && tmpdir[0] == '/' ? tmpdir : "/tmp") + "/appgen-workbook.XXXXXX";
    // mkstemp writes the chosen name over the X's in `path`, so from here on it names the real
    // file.
    const int fd = ::mkstemp(path.data());
    if (fd < 0) return HostFailureOf("a temporary file for the workbook", errno);
    ::close(fd);
    const std::string helper = WorkbookHelperPath();
    const Result<ChildResult> ran = RunChild({helper, path}, sheets, HelperEnvironment(), kHelperTimeoutMs);
    Result<std::string> result = Failure{"the workbook helper " + helper, "", Cause::kOther};
    if (!ran) {
        result = FailureOf("the workbook helper " + helper, ran.failure().cause);
    } else if (ran->outcome == ChildResult::Outcome::kTimedOut) {
        result = FailureOf("the workbook helper " + helper, Cause::kTimedOut);
    } else if (ran->outcome != ChildResult::Outcome::kExited || ran->exit_code != 0) {
        // Only the first line of the output goes into the failure; without a newline, find gives
        // npos and substr keeps it all.
        std::string said = ran->output.substr(0, ran->output.find('\n'));
        result = Failure{"the workbook helper " + helper,
                         said.empty() ? "it failed (status " + std::to_string(ran->exit_code) + ")" : said, Cause::kOther};
    } else {
        Result<FileContents> read = ReadWholeFile(path, kWorkbookLimit);
        if (!read) {
            result = FailureOf("the workbook " + path, read.failure().cause);
        } else {
            result = std::move(read->bytes);
        }
    }
    ::unlink(path.c_str());
    return result;
}

}  // namespace appgen
