// Two members of the staff reviewing the same spool at once, as two real
// processes: every decision of both is in the decisions file, each line whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

TEST(Review, TwoStaffDecidingAtOnceBothKeepEveryDecision) {
    const fs::path spool = fs::temp_directory_path() / ("appgen-review-" + std::to_string(::getpid()));
    fs::remove_all(spool);
    fs::create_directories(spool);
    fs::copy_file(SourceDir() / "tests" / "golden" / "FULL.ART", spool / "FULL.ART");
    fs::copy_file(SourceDir() / "tests" / "golden" / "FULL.COD", spool / "FULL.COD");
    constexpr int kRounds = 100;
    std::FILE* staff[2];
    for (int s = 0; s < 2; ++s) {
        const std::string command = ShellQuote(AppgenPath()) + " --review " + ShellQuote(spool.string()) +
                                    " --plain >/dev/null 2>&1";
        staff[s] = ::popen(command.c_str(), "w");
        ASSERT_NE(staff[s], nullptr);
    }
    // Both deciding on the same file, round by round, each line sent at once.
    for (int round = 0; round < kRounds; ++round) {
        for (int s = 0; s < 2; ++s) {
            std::fprintf(staff[s], "%s 1 staff %d round %d\n", s == 0 ? "accept" : "decline", s, round);
            std::fflush(staff[s]);
        }
    }
    for (std::FILE* f : staff) {
        std::fputs("quit\n", f);
        EXPECT_EQ(::pclose(f), 0);
    }
    const auto text = ReadFile(spool / "decisions" / "decisions.log");
    ASSERT_TRUE(text);
    int lines = 0, accepted = 0, declined = 0;
    std::size_t from = 0;
    for (std::size_t end; (end = text->find('\n', from)) != std::string::npos; from = end + 1, ++lines) {
        const std::string line = text->substr(from, end - from);
        if (lines == 0) continue;  // the header
        accepted += line.find("\taccepted\t") != std::string::npos && line.find("\tstaff 0 round ") != std::string::npos;
        declined += line.find("\tdeclined\t") != std::string::npos && line.find("\tstaff 1 round ") != std::string::npos;
    }
    EXPECT_EQ(from, text->size()) << "the file ends with a whole line";
    EXPECT_EQ(accepted, kRounds);
    EXPECT_EQ(declined, kRounds);
    EXPECT_EQ(lines, 1 + 2 * kRounds);
    // The last line holds: --list --state finds the file under its verdict
    // alone.
    const std::string last = text->substr(text->rfind('\n', text->size() - 2) + 1);
    const std::string file = last.substr(last.find('\t') + 1, last.find('\t', last.find('\t') + 1) - last.find('\t') - 1);
    const bool accepted_last = last.find("\taccepted\t") != std::string::npos;
    const CommandResult held_by =
        RunCommand({AppgenPath(), "--list", spool.string(), "--state", accepted_last ? "accepted" : "declined"});
    EXPECT_NE(held_by.output.find(file), std::string::npos) << held_by.output;
    const CommandResult earlier =
        RunCommand({AppgenPath(), "--list", spool.string(), "--state", accepted_last ? "declined" : "accepted"});
    EXPECT_EQ(earlier.output.find(file), std::string::npos) << earlier.output;
    fs::remove_all(spool);
}

}  // namespace
}  // namespace e2e
