// The staff's side of a group's own form pack, through the program itself:
// --list and --show with --forms read a directory of the pack's files by its
// kinds, in every format, the columns named as its manifest names the fields,
// and --kind names one of its kinds.
#include <gtest/gtest.h>

#include "fourth_wall_pack.h"
#include "support.h"

namespace e2e {
namespace {

// A tracker's file of the pack, as its form files it.
const std::string kTrackerFile = "TRACKER APP\r\n" + std::string(80, '-') +
                                 "\r\n\xC0\xC4\xC4\xFE" "Kestrel\r\n\xC0\xC4\xC4\xFE" "19\r\n";

class PackStaff : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(dir / "pack");
        for (const auto& [path, bytes] : appgen::testing::FourthWallPack()) WriteFile(dir / "pack" / path, bytes);
        std::filesystem::create_directory(dir / "in");
        WriteFile(dir / "in" / "ZED.TRK", kTrackerFile);
    }
    CommandResult Run(std::vector<std::string> args) const {
        args.insert(args.begin(), AppgenPath());
        return RunCommand(args);
    }
    std::string Pack() const { return (dir / "pack").string(); }
    std::string In() const { return (dir / "in").string(); }
    std::string File() const { return (dir / "in" / "ZED.TRK").string(); }
    ScratchDir dir;
};

TEST_F(PackStaff, ExportsNameThePacksKindsAndFields) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> holds;
    };
    const std::vector<Case> cases = {
        {{"--list", In(), "--forms", Pack(), "--format", "json"},
         {"\"kind\":\"tracker\"", "\"handle\":\"Kestrel\"", "\"age\":\"19\""}},
        {{"--show", File(), "--forms", Pack(), "--format", "json"}, {"\"handle\":\"Kestrel\"", "\"age\":\"19\""}},
        // Both kinds' sections, the tracker's header naming its fields.
        {{"--list", In(), "--forms", Pack(), "--format", "csv"},
         {R"("mailed","handle","state")", R"("mailed","handle","age","state")", R"("ZED.TRK","tracker",)"}},
        {{"--list", In(), "--forms", Pack(), "--format", "csv", "--kind", "tracker"}, {R"("handle","age")", R"("Kestrel","19","pending")"}},
        {{"--list", In(), "--forms", Pack(), "--kind", "tracker"}, {"tracker", "ZED.TRK", "Kestrel"}},
        {{"--show", File(), "--forms", Pack(), "--plain"}, {"Tracker application ZED.TRK", "Handle: Kestrel", "Age: 19"}},
        {{"--list", In(), "--forms", Pack(), "--format", "xlsx"}, {"PK"}},
    };
    for (const Case& c : cases) {
        const CommandResult run = Run(c.args);
        EXPECT_EQ(run.status, 0) << c.args[0] << " " << c.args.back() << ": " << run.output;
        for (const std::string& held : c.holds) {
            EXPECT_NE(run.output.find(held), std::string::npos) << c.args.back() << " lacks " << held << ":\n"
                                                                << run.output;
        }
    }
    // --kind pixeler leaves the tracker out; the CSV is the pixeler's section alone.
    const CommandResult pixeler = Run({"--list", In(), "--forms", Pack(), "--format", "csv", "--kind", "pixeler"});
    EXPECT_EQ(pixeler.status, 0) << pixeler.output;
    EXPECT_EQ(pixeler.output.find("ZED.TRK"), std::string::npos) << pixeler.output;
    EXPECT_EQ(pixeler.output.find("\"age\""), std::string::npos) << pixeler.output;
}

TEST_F(PackStaff, KindIsCheckedAgainstThePack) {
    // A kind of the pack is no built-in kind, and a built-in kind is none of the pack's.
    const CommandResult built_in = Run({"--list", In(), "--kind", "tracker"});
    EXPECT_EQ(built_in.status, 2);
    EXPECT_EQ(built_in.output,
              "appgen: --kind takes artist, coder, carrier, bbs-site, not 'tracker'; see 'appgen --help'\n");
    const CommandResult packed = Run({"--list", In(), "--kind", "artist", "--forms", Pack(), "--format", "json"});
    EXPECT_EQ(packed.status, 2);
    EXPECT_EQ(packed.output,
              "appgen: --kind takes pixeler, tracker, demo, painter, sysop (the kinds of the pack in " + Pack() + "), not 'artist'\n");
    // Without the pack, the file is no application.
    EXPECT_EQ(Run({"--show", File(), "--format", "json"}).status, 2);
}

// An application of the pack, delivered to a spool with --mail, is mailed
// with its answers under the pack's field names and its kind's own name.
TEST_F(PackStaff, AnApplicationOfThePackIsMailedWithItsAnswers) {
    std::filesystem::create_directory(dir / "spool");
    const std::filesystem::path sendmail = dir / "sendmail";
    WriteFile(sendmail, "#!/bin/sh\ncat > " + ShellQuote((dir / "mail.txt").string()) + "\n");
    std::filesystem::permissions(sendmail, std::filesystem::perms::owner_all);
    const std::string command = "printf 'tracker\\nKestrel\\n19\\nZED\\nquit\\n' | " + ShellQuote(AppgenPath()) +
                                " --plain --forms " + ShellQuote(Pack()) + " --spool " +
                                ShellQuote((dir / "spool").string()) + " --mail staff@example.org --sendmail " +
                                ShellQuote(sendmail.string()) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto message = ReadFile(dir / "mail.txt");
    ASSERT_TRUE(message) << "nothing was mailed";
    EXPECT_NE(message->find("Handle: Kestrel"), std::string::npos) << *message;
    EXPECT_NE(message->find("Age: 19"), std::string::npos) << *message;
    EXPECT_NE(message->find("ZED.TRK"), std::string::npos) << *message;
}

}  // namespace
}  // namespace e2e
