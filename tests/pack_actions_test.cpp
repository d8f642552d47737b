// --write-forms and --check-forms on real directories: the built-in pack
// written and checked, the example pack checked, a broken one refused with
// its place, a picture that leads out of the pack refused.
#include "shell/pack_actions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "test_console.h"

namespace appgen {
namespace {

using appgen::testing::ScratchDirectory;

// What a stream was given.
std::string Contents(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    return text;
}

struct Ran {
    int status = -1;
    std::string out, err;
};

template <class F>
Ran Capture(F&& action) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Ran ran;
    ran.status = action(out, err);
    ran.out = Contents(out);
    ran.err = Contents(err);
    std::fclose(out);
    std::fclose(err);
    return ran;
}

Ran Check(const std::string& dir, std::optional<std::string> preview = std::nullopt) {
    return Capture([&](std::FILE* out, std::FILE* err) {
        return RunCheckForms(dir, preview, TerminalCaps::Xterm(ColourMode::kAnsi16), out, err);
    });
}

TEST(PackActions, WrittenPackChecksSoundAndIsNeverWrittenOver) {
    ScratchDirectory scratch;
    const Ran written = Capture([](std::FILE* out, std::FILE* err) { return RunWriteForms("pack", out, err); });
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_TRUE(std::filesystem::exists("pack/forms.toml"));
    EXPECT_TRUE(std::filesystem::exists("pack/bbs-site.ans"));

    const Ran check = Check("pack");
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_NE(check.out.find("a sound form pack of Neon Xeno Sketches, 4 kinds"), std::string::npos) << check.out;

    const Ran preview = Check("pack", "coder");
    EXPECT_EQ(preview.status, 0) << preview.err;
    EXPECT_NE(preview.out.find("1\xC2\xB7\xC2\xB7"), std::string::npos);  // "1··"
    EXPECT_EQ(Check("pack", "painter").status, 2);

    const Ran again = Capture([](std::FILE* out, std::FILE* err) { return RunWriteForms("pack", out, err); });
    EXPECT_EQ(again.status, 2);
    EXPECT_NE(again.err.find("pack/forms.toml: the name is taken"), std::string::npos) << again.err;
}

// The example pack the README shows is sound, its forms preview, and the
// musician's is in iCE colours (its bars bright cyan and bright magenta).
TEST(PackActions, TheExamplePackChecksSound) {
    // Checked in a copy: a sound pack's check writes into its directory.
    ScratchDirectory scratch;
    const std::string dir = "night-owls";
    std::filesystem::copy(std::string(APPGEN_SOURCE_DIR) + "/examples/night-owls", dir);
    const Ran check = Check(dir);
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_NE(check.out.find("a sound form pack of Night Owls, 2 kinds"), std::string::npos) << check.out;
    EXPECT_EQ(check.err, "");
    const Ran musician = Check(dir, "musician");
    EXPECT_EQ(musician.status, 0) << musician.err;
    EXPECT_NE(musician.out.find("\x1b[0;30;106m"), std::string::npos) << musician.out;
    EXPECT_NE(musician.out.find(";105m"), std::string::npos) << musician.out;
    EXPECT_EQ(Check(dir, "writer").status, 0);
}

TEST(PackActions, ASoundPackGetsItsCheckedCopyAndAnEditIsSeenAtOnce) {
    ScratchDirectory scratch;
    ASSERT_EQ(Capture([](std::FILE* out, std::FILE* err) { return RunWriteForms("pack", out, err); }).status, 0);
    EXPECT_FALSE(std::filesystem::exists("pack/forms.checked"));  // --write-forms writes the pack alone
    const Ran check = Check("pack");
    ASSERT_EQ(check.status, 0) << check.err;
    EXPECT_NE(check.out.find("pack/forms.checked written"), std::string::npos) << check.out;
    const auto cached = CheckedPack("pack");
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->Kinds().size(), 4u);

    // A picture drawn anew after the check: the next start shows the new one.
    { std::ofstream art("pack/coder.ans", std::ios::binary | std::ios::trunc); art << "NEW CODER FORM"; }
    const auto edited = CheckedPack("pack");
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->FormPicture(1).cells[0].character, 'N');
    EXPECT_NE(edited->FormPicture(1), cached->FormPicture(1));

    // Where the copy cannot be written, the check still passes and says so.
    std::filesystem::remove("pack/forms.checked");
    std::filesystem::create_directory("pack/forms.checked");
    const Ran unwritten = Check("pack");
    EXPECT_EQ(unwritten.status, 0) << unwritten.err;
    EXPECT_NE(unwritten.out.find("pack/forms.checked not written"), std::string::npos) << unwritten.out;
    EXPECT_TRUE(CheckedPack("pack"));
}

TEST(PackActions, BrokenPacksAreRefusedWithThePlace) {
    ScratchDirectory scratch;
    ASSERT_EQ(Capture([](std::FILE* out, std::FILE* err) { return RunWriteForms("pack", out, err); }).status, 0);
    {
        std::ofstream art("pack/coder.ans", std::ios::binary | std::ios::trunc);
        art << std::string(25, '\n') << "X";
    }
    const Ran tall = Check("pack");
    EXPECT_EQ(tall.status, 2);
    EXPECT_NE(tall.err.find("appgen: coder.ans, row 26, column 1: the picture runs past row 25"), std::string::npos) << tall.err;

    // A picture that is a link out of the pack.
    { std::ofstream outside("outside.ans", std::ios::binary); outside << "X"; }
    std::filesystem::remove("pack/coder.ans");
    std::filesystem::create_symlink("../outside.ans", "pack/coder.ans");
    const Ran linked = Check("pack");
    EXPECT_EQ(linked.status, 2);
    EXPECT_NE(linked.err.find("coder.ans: it leads out of the pack's directory"), std::string::npos) << linked.err;

    const Ran missing = Check("nowhere");
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("nowhere"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace appgen
