// The program on a form pack: on the built-in pack written out, every frame
// and every file is the built-in program's; on a pack of a group's own (its
// .BIN menu, iCE title with SAUCE, a form drawn with cursor moves), its
// pictures, menu and kinds are the ones run and filed.
#include <gtest/gtest.h>

#include <map>

#include "delivery/mail.h"
#include "packs/builtin_pack.h"
#include "packs/pack.h"
#include "plain/line_session.h"
#include "plain/plain_program.h"
#include "shell/program.h"
#include "staff/list.h"
#include "staff/show.h"
#include "fourth_wall_pack.h"
#include "test_console.h"

namespace appgen {
namespace {

using testing::ReadFileBytes;
using testing::RowText;
using testing::RunScripted;
using testing::ScratchDirectory;
using testing::Script;

std::shared_ptr<const packs::Pack> PackOf(const std::map<std::string, std::string>& files) {
    const packs::PackCheck check = packs::CheckPack(files.at("forms.toml"), [&](const std::string& path, std::size_t) -> Result<std::string> {
        const auto found = files.find(path);
        if (found == files.end()) return FailureOf(path, Cause::kMissing);
        return found->second;
    });
    for (const Failure& f : check.faults) ADD_FAILURE() << f.Message();
    return check.pack;
}

std::shared_ptr<const packs::Pack> BuiltInPack() {
    std::map<std::string, std::string> files;
    const auto written = packs::BuiltInPackFiles("20270104");
    for (const packs::PackFile& f : *written) files[f.path] = f.bytes;
    return PackOf(files);
}

testing::Outcome RunWith(std::shared_ptr<const packs::Pack> pack, const Script& script) {
    return RunScripted(
        [&] {
            ProgramState program;
            program.pack = pack;
            RunProgram(program);
        },
        script);
}

// Past the title, kind `item` chosen, every field answered, the file named,
// then Quit.
Script FullRun(const model::Kind& kind, int item, int items, const std::string& name) {
    Script s = Script{}.After(100).Type("k").After(300);
    for (int i = 1; i < item; ++i) s.Extended(80);
    s.After(100).Enter().After(100);
    for (std::size_t f = 0; f < kind.fields.size(); ++f) {
        std::string answer = "a";
        answer += std::to_string(f + 1);
        answer += "bcdefghijklmnopqrstuvwxyz";
        answer.resize(std::min<std::size_t>(answer.size(), kind.fields[f].MostCharacters()));
        s.Type(answer).Enter();
    }
    s.After(100).Type(name).Enter().After(100);
    for (int i = 0; i < items - 1; ++i) s.Extended(80);
    return s.Enter();
}

TEST(PackProgram, TheBuiltInPackRunsAsTheBuiltInProgramFrameForFrame) {
    const auto pack = BuiltInPack();
    ASSERT_TRUE(pack);
    const auto kinds = model::Kinds();
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        SCOPED_TRACE(std::string(kinds[k].name));
        const Script script = FullRun(kinds[k], static_cast<int>(k) + 1, static_cast<int>(kinds.size()) + 1, "SAME");
        testing::Outcome built_in, packed;
        std::string built_in_file, packed_file;
        const std::string name = "SAME" + std::string(kinds[k].extension);
        {
            ScratchDirectory dir;
            built_in = RunWith(nullptr, script);
            built_in_file = ReadFileBytes(name);
        }
        {
            ScratchDirectory dir;
            packed = RunWith(pack, script);
            packed_file = ReadFileBytes(name);
        }
        EXPECT_EQ(packed.exit_code, 0);
        EXPECT_EQ(packed.exit_code, built_in.exit_code);
        EXPECT_EQ(packed.end_time, built_in.end_time);
        EXPECT_EQ(packed_file, built_in_file);
        ASSERT_EQ(packed.frames.size(), built_in.frames.size());
        for (std::size_t i = 0; i < packed.frames.size(); ++i) {
            ASSERT_EQ(packed.frames[i].screen, built_in.frames[i].screen) << "frame " << i;
            ASSERT_EQ(packed.frames[i].cursor.column, built_in.frames[i].cursor.column) << "frame " << i;
            ASSERT_EQ(packed.frames[i].cursor.row, built_in.frames[i].cursor.row) << "frame " << i;
            ASSERT_EQ(packed.frames[i].cursor.visible, built_in.frames[i].cursor.visible) << "frame " << i;
        }
    }
}

TEST(PackProgram, AGroupsOwnPackIsWhatRunsAndIsFiled) {
    const std::map<std::string, std::string> files = testing::FourthWallPack();
    const auto pack = PackOf(files);
    ASSERT_TRUE(pack);
    EXPECT_TRUE(pack->title.ice);
    ScratchDirectory dir;
    const model::Kind& tracker = pack->Kinds()[1];
    const auto outcome = RunWith(pack, FullRun(tracker, 2, 3, "ZED"));
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(ReadFileBytes("ZED.TRK"), "TRACKER APP\r\n" + std::string(80, '-') +
                                             "\r\n\xC0\xC4\xC4\xFE" "a1bcdefghijklmnopqr\r\n\xC0\xC4\xC4\xFE" "a2bc\r\n");

    bool title = false, lit = false, form = false;
    for (const testing::Frame& f : outcome.frames) {
        title = title || (RowText(f.screen, 2, 1, 11) == "FOURTH WALL" && f.screen[80].attribute == 0x9E);
        if (RowText(f.screen, 5, 10, 15) == "Tracks" && f.screen[4 * 80 + 9].attribute == 0x1E &&
            f.screen[0].character == 0xB0) {
            lit = true;
        }
        form = form || (RowText(f.screen, 10, 1, 6) == "name:X" && RowText(f.screen, 12, 1, 4) == "age:");
    }
    EXPECT_TRUE(title) << "the pack's title was never shown";
    EXPECT_TRUE(lit) << "the pack's menu never lit Tracks";
    EXPECT_TRUE(form) << "the tracker form was never drawn";
    EXPECT_EQ(RowText(outcome.screen, 1, 1, 7), "so long");

    // --show with the pack reads the file by the pack's kinds; without it, it is no application.
    staff::ShowOptions show;
    show.kinds = pack->Kinds();
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    EXPECT_EQ(staff::RunShow("ZED.TRK", show, out, err), 0);
    EXPECT_GT(std::ftell(out), 0);
    EXPECT_EQ(staff::RunShow("ZED.TRK", staff::ShowOptions{}, out, err), 2);
    std::fclose(out);
    std::fclose(err);
    const auto parsed = staff::LoadApplication("ZED.TRK", pack->Kinds());
    ASSERT_TRUE(std::holds_alternative<staff::Application>(parsed));
    const auto& application = std::get<staff::Application>(parsed);
    EXPECT_EQ(application.kind, &tracker);
    EXPECT_EQ(application.answers[1].View(), "a2bc");

    // The mail of a pack's application gives its answers by the pack's field names.
    MailSettings mail;
    mail.to = "staff@example.org";
    mail.from = "appgen@example.org";
    mail.kinds = pack->Kinds();
    const std::string bytes = ReadFileBytes("ZED.TRK");
    const std::string message = ApplicationMessage(mail, "ZED.TRK", "tracker", bytes, "local");
    EXPECT_NE(message.find("Tracker"), std::string::npos) << message;
    EXPECT_NE(message.find("Age"), std::string::npos) << message;
    EXPECT_NE(message.find("a2bc"), std::string::npos) << message;
    MailSettings built_in = mail;
    built_in.kinds = model::Kinds();
    EXPECT_EQ(ApplicationMessage(built_in, "ZED.TRK", "tracker", bytes, "local").find("a2bc"), std::string::npos);

    // The line mode asks the pack's kinds and files the same bytes.
    plain::LineSettings line;
    line.kinds = pack->Kinds();
    line.group = pack->group;
    const Script typed = Script{}.Bytes("tracker\r\na1bcdefghijklmnopqr\r\na2bc\r\nLINE\r\n3\r\n");
    testing::FakeTransport transport(typed);
    plain::LineSession session(transport, transport.clock, line);
    EXPECT_EQ(plain::RunLines(session, plain::RunPlainProgram).exit_code, 0) << transport.written;
    EXPECT_NE(transport.written.find("generator of Fourth Wall"), std::string::npos) << transport.written;
    EXPECT_NE(transport.written.find("1 pixeler, 2 tracker, 3 quit"), std::string::npos) << transport.written;
    EXPECT_EQ(ReadFileBytes("LINE.TRK"), bytes);

    // --list reads the directory by the pack's kinds.
    const Result<std::string> table = staff::ListApplications(".", 100, nullptr, std::nullopt, false, {}, pack->Kinds());
    ASSERT_TRUE(table.ok()) << table.failure().Message();
    EXPECT_NE(table->find("tracker"), std::string::npos) << *table;
    EXPECT_NE(table->find("a1bcdefghijk"), std::string::npos) << *table;
    const Result<std::string> built_in_table = staff::ListApplications(".", 100);
    ASSERT_TRUE(built_in_table.ok());
    EXPECT_EQ(built_in_table->find("a1bcdefghijk"), std::string::npos) << *built_in_table;
}

}  // namespace
}  // namespace appgen
