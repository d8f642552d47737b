// Failures in the program's terms: the host's error numbers as causes, a
// cause as the applicant's screen tells it, the names of a delivery's
// temporary files, and the one walk over a directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/host_text.h"
#include "core/temporary_name.h"
#include "system/directory.h"
#include "system/host_error.h"
#include "test_console.h"

namespace appgen {
namespace {

namespace fs = std::filesystem;

// What the screen said for a file that could not be made, error number by
// error number, before the causes stood between: the run-time error code and
// the words must not change.
TEST(MadeFileFailure, EachHostErrorGivesTheCodeAndWordsTheScreenShows) {
    const struct {
        int error;
        int code;
        const char* words;
    } cases[] = {
        {ENOENT, 3, "no such directory"},
        {ENOTDIR, 3, "no such directory"},
        {ENAMETOOLONG, 3, "the name is too long"},
        {EMFILE, 4, "too many open files"},
        {ENFILE, 4, "too many open files"},
        {EACCES, 5, "permission denied"},
        {EPERM, 5, "permission denied"},
        {EISDIR, 5, "it is a directory"},
        {ETXTBSY, 5, "the file is in use"},
        {EBUSY, 5, "the file is in use"},
        {EEXIST, 5, "the name is taken"},
        {ENOSPC, 101, "no space left"},
        {EDQUOT, 101, "no space left"},
        {EFBIG, 101, "the file is too large"},
        {EROFS, 150, "the file system is read-only"},
        {ENODEV, 152, "it is not a regular file"},
        {EIO, 160, "the disk reported an error"},
        {EINVAL, 5, "the system refused it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const FileFailure failure = HostFailure(IoPlace::kWrite, CauseOf(c.error));
        EXPECT_EQ(failure.place, IoPlace::kWrite);
        EXPECT_EQ(failure.code, c.code);
        EXPECT_EQ(failure.problem.View(), c.words);
    }
    // A link or a pipe in the name's place (ELOOP, ENXIO of a refused open)
    // is no regular file, as the check before the create has always said.
    EXPECT_EQ(HostFailure(IoPlace::kCreate, CauseOf(ELOOP)).code, 5);
    EXPECT_EQ(HostFailure(IoPlace::kCreate, CauseOf(ENXIO)).problem.View(), "it is not a regular file");
    // A name that cannot be a file's is "path not found", as it always was.
    EXPECT_EQ(RunTimeErrorCode(Cause::kBadName), 3);
    EXPECT_EQ(HostFailure(IoPlace::kCreate, Cause::kNotRegular).problem.View(), "it is not a regular file");
}

// Everywhere else a missing file is a missing file: the words of a cause name
// no directory unless a directory is what is missing.
TEST(HostFailure, AMissingFileIsToldAsAMissingFile) {
    errno = ENOENT;
    const Failure failure = LastFailure("sendmail /usr/sbin/sendmail");
    EXPECT_EQ(failure.cause, Cause::kMissing);
    EXPECT_EQ(failure.Message(), "sendmail /usr/sbin/sendmail: no such file or directory");
    EXPECT_EQ(FailureOf("", CauseOf(ECONNREFUSED)).Message(), "connection refused");
}

TEST(TemporaryName, TheOwnerIsReadBackFromWhatTheWriterMade) {
    for (const long pid : {1L, 4242L, 999999999L}) {
        for (const char* prefix : {"", ".ZED.ART.", "check."}) {
            const std::string name = prefix + TemporarySuffix(pid, 7, 0x0123abcdu);
            EXPECT_EQ(TemporaryOwner(name), pid) << name;
        }
    }
    EXPECT_EQ(TemporarySuffix(12, 3, 0xabu), "12.3.000000ab");
    // Names that only look like one: no owner.
    for (const char* name : {"ZED.ART", ".bashrc", "1.2.0123abc", "1.2.0123ABCD", "1.x.0123abcd", "1..0123abcd",
                             ".0123abcd", "a.1234567890.1.0123abcd", "1.2.0123abcd0"}) {
        EXPECT_FALSE(TemporaryOwner(name)) << name;
    }
}

// More names than one read of the directory takes: each is met once.
TEST(Directory, TheWalkMeetsEveryNameOnceAndTellsADirectoryItCannotRead) {
    testing::ScratchDirectory dir;
    std::set<std::string> made;
    for (int i = 0; i < 300; ++i) {
        const std::string name = "file-with-a-long-name-" + std::to_string(i) + ".ART";
        std::ofstream(name) << "x";
        made.insert(name);
    }
    fs::create_directory("sub");
    made.insert("sub");
    std::map<std::string, int> met;
    EXPECT_FALSE(ForEachName(".", [&](std::string_view name) { ++met[std::string(name)]; }));
    EXPECT_EQ(met.size(), made.size());
    for (const auto& [name, times] : met) {
        EXPECT_TRUE(made.count(name)) << name;
        EXPECT_EQ(times, 1) << name;
    }

    int regular = 0;
    EXPECT_FALSE(ForEachRegularFile(".", [&](FoundFile& found) {
        EXPECT_TRUE(found.file.IsOpen());
        EXPECT_NE(found.name, "sub");
        ++regular;
    }));
    EXPECT_EQ(regular, 300);

    const auto missing = ForEachName("missing", [](std::string_view) {});
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->cause, Cause::kMissing);
    const auto not_a_directory = ForEachRegularFile("file-with-a-long-name-1.ART", [](FoundFile&) {});
    ASSERT_TRUE(not_a_directory);
    EXPECT_EQ(not_a_directory->cause, Cause::kNotADirectory);
}

}  // namespace
}  // namespace appgen
