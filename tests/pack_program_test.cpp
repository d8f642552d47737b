// The program on a form pack: on the built-in pack written out, every frame
// and every file is the built-in program's; on a pack of a group's own (its
// .BIN menu, iCE title with SAUCE, a form drawn with cursor moves), its
// pictures, menu and kinds are the ones run and filed.
#include <gtest/gtest.h>

#include <map>

#include "console/offscreen.h"
#include "console/console.h"
#include "core/cp437.h"
#include "delivery/mail.h"
#include "packs/builtin_pack.h"
#include "packs/pack.h"
#include "packs/preview.h"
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
    const auto outcome = RunWith(pack, FullRun(tracker, 2, 6, "ZED"));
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
    const Script typed = Script{}.Bytes("tracker\r\na1bcdefghijklmnopqr\r\na2bc\r\nLINE\r\n6\r\n");
    testing::FakeTransport transport(typed);
    plain::LineSession session(transport, transport.clock, line);
    EXPECT_EQ(plain::RunLines(session, plain::RunPlainProgram).exit_code, 0) << transport.written;
    EXPECT_NE(transport.written.find("generator of Fourth Wall"), std::string::npos) << transport.written;
    EXPECT_NE(transport.written.find("1 pixeler, 2 tracker, 3 demo crew, 4 painter, 5 sysop, 6 quit"), std::string::npos) << transport.written;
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

// Each of the pack's five kinds, through the screen form and the line mode:
// its fields are the manifest's (place, limit, name, order), each answer is
// shown in its field, and the file holds the kind's title line and the
// answers in the manifest's order, the same from both ways in.
TEST(PackProgram, EveryKindOfAGroupsPackFilesWhatItsManifestSays) {
    const auto pack = PackOf(testing::FourthWallPack());
    ASSERT_TRUE(pack);
    struct Expected {
        std::string name, extension, title;
        std::vector<model::Field> fields;  // as the manifest gives them
        int label_row, label_column;       // where the picture puts `label`
        std::string label;
    };
    const std::vector<Expected> kinds = {
        {"pixeler", ".PIX", "PIXEL APP", {{10, 3, 12, "handle"}}, 3, 1, "handle:"},
        {"tracker", ".TRK", "TRACKER APP", {{8, 10, 20, "handle"}, {8, 12, 5, "age"}}, 10, 1, "name:X"},
        {"demo", ".DMO", "DEMO CREW APP", {{8, 4, 30, "crew"}, {11, 6, 3, "members"}, {11, 8, 37, "productions"}},
         6, 1, "members:"},
        {"painter", ".PNT", "PAINTER APP", {{9, 2, 25, "canvas"}, {8, 4, 30, "tools"}}, 2, 1, "canvas:"},
        {"sysop", ".SYS", "SYSOP APP",
         {{8, 5, 26, "board"}, {8, 7, 4, "nodes"}, {11, 9, 20, "software"}, {37, 9, 9, "since"}}, 9, 30, "since:"},
    };
    ASSERT_EQ(pack->Kinds().size(), kinds.size());
    ScratchDirectory dir;
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        const Expected& want = kinds[k];
        const model::Kind& kind = pack->Kinds()[k];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(kind.name, want.name);
        EXPECT_EQ(kind.extension, want.extension);
        EXPECT_EQ(kind.title, want.title);
        ASSERT_EQ(kind.fields.size(), want.fields.size());
        std::string file = want.title + "\r\n" + std::string(80, '-') + "\r\n";
        std::vector<std::string> answers;
        for (std::size_t f = 0; f < want.fields.size(); ++f) {
            const model::Field& field = kind.fields[f];
            EXPECT_EQ(field.column, want.fields[f].column);
            EXPECT_EQ(field.row, want.fields[f].row);
            EXPECT_EQ(field.limit, want.fields[f].limit);
            EXPECT_EQ(field.name, want.fields[f].name);
            // The answers FullRun types: the field's number, then letters to its limit.
            std::string answer = "a";
            answer += std::to_string(f + 1);
            answer += "bcdefghijklmnopqrstuvwxyz";
            answer.resize(std::min<std::size_t>(answer.size(), field.MostCharacters()));
            answers.push_back(answer);
            file += "\xC0\xC4\xC4\xFE" + answer + "\r\n";
        }

        const std::string screen_name = "S" + std::to_string(k);
        const auto outcome = RunWith(pack, FullRun(kind, static_cast<int>(k) + 1, 6, screen_name));
        EXPECT_EQ(outcome.exit_code, 0);
        EXPECT_EQ(ReadFileBytes(screen_name + want.extension), file);
        // Every answer was shown in its own field, all of them on one screen.
        bool filled = false;
        std::uint8_t label_attribute = 0;  // of the label's first cell, on that screen
        for (const testing::Frame& frame : outcome.frames) {
            bool all = true;
            for (std::size_t f = 0; f < answers.size(); ++f) {
                const model::Field& field = kind.fields[f];
                all = all && RowText(frame.screen, field.row, field.column,
                                     field.column + static_cast<int>(answers[f].size()) - 1) == answers[f];
            }
            all = all && RowText(frame.screen, want.label_row, want.label_column,
                                 want.label_column + static_cast<int>(want.label.size()) - 1) == want.label;
            if (all && !filled) {
                label_attribute = frame.screen[(want.label_row - 1) * 80 + want.label_column - 1].attribute;
            }
            filled = filled || all;
        }
        EXPECT_TRUE(filled) << "the answers never stood in their fields on the kind's picture";
        if (want.name == "painter") {
            // iCE colours: blink with bold on red is bright white on bright red.
            EXPECT_EQ(label_attribute, 0xCF);
        }

        // The line mode asks the same fields and files the same bytes.
        std::string typed = want.name + "\r\n";
        for (const std::string& answer : answers) typed += answer + "\r\n";
        const std::string line_name = "L" + std::to_string(k);
        typed += line_name + "\r\n6\r\n";
        plain::LineSettings line;
        line.kinds = pack->Kinds();
        line.group = pack->group;
        const Script keys = Script{}.Bytes(typed);
        testing::FakeTransport transport(keys);
        plain::LineSession session(transport, transport.clock, line);
        EXPECT_EQ(plain::RunLines(session, plain::RunPlainProgram).exit_code, 0) << transport.written;
        for (const model::Field& field : kind.fields) {
            EXPECT_NE(transport.written.find(model::FieldPrompt(field)), std::string::npos) << transport.written;
        }
        EXPECT_EQ(ReadFileBytes(line_name + want.extension), file);
    }
}

// What a terminal of `caps` shows of a screen cell: its glyph, colours and
// blink, bit 7 as a bright background with `bright_backgrounds` where the
// terminal has them (else the dark one).
::testing::AssertionResult ShowsCell(const testing::ModelCell& got, const Cell& want, const TerminalCaps& caps,
                                     bool bright_backgrounds) {
    const bool bit7 = Blinks(want.attribute);
    const bool bright_shown = caps.colours != ColourMode::kAnsi16 || caps.bright_backgrounds;
    const int bg = Background(want.attribute) + (bright_backgrounds && bit7 && bright_shown ? 8 : 0);
    const bool blank = want.character == ' ' || want.character == 0 || want.character == 255;
    const std::uint8_t code = caps.encoding == OutputEncoding::kCp437 ? Cp437Drawable(want.character) : want.character;
    const bool ok = blank ? got.glyph == U' ' && got.bg == bg
                          : got.glyph == Cp437ToUnicode(code) && got.bg == bg && got.fg == Foreground(want.attribute) &&
                                got.blink == (bit7 && !bright_backgrounds);
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "code " << int(want.character) << " attribute 0x" << std::hex
                                         << int(want.attribute) << std::dec << " shows as fg " << got.fg << " bg "
                                         << got.bg << " blink " << got.blink;
}

// A picture in iCE colours (the pack's title and the painter's form) shows
// bit 7 as bright backgrounds in every colour tier for as long as it is on
// the screen, on a BBS client as the dark ones; a picture without them (the
// pixeler's form here) keeps bit 7 as blink. Every frame is replayed on the
// terminal model, and every cell of it must show as the screen and the switch say.
TEST(PackProgram, PicturesInIceColoursShowBrightBackgroundsInEveryTier) {
    std::map<std::string, std::string> files = testing::FourthWallPack();
    files["pix.ans"] = "\x1b[2J\x1b[3;1H\x1b[5;44mhandle:";  // no SAUCE: blink on blue
    const auto pack = PackOf(files);
    ASSERT_TRUE(pack);
    ASSERT_TRUE(pack->title.ice);
    ASSERT_FALSE(pack->FormPicture(0).ice);
    TerminalCaps dark16 = TerminalCaps::Xterm(ColourMode::kAnsi16);
    dark16.bright_backgrounds = false;
    testing::Profile cterm = testing::Profile::Cterm();
    struct Tier {
        const char* name;
        TerminalCaps caps;
        testing::Profile profile;
        int title_bg, canvas_bg;  // blue and red with bit 7
    };
    const Tier tiers[] = {
        {"24-bit", TerminalCaps::Xterm(ColourMode::kTrueColour), testing::Profile::Xterm(), kLightBlue, kLightRed},
        {"256", TerminalCaps::Xterm(ColourMode::kIndexed256), testing::Profile::Xterm(), kLightBlue, kLightRed},
        {"16", TerminalCaps::Xterm(ColourMode::kAnsi16), testing::Profile::Xterm(), kLightBlue, kLightRed},
        {"16 without 100-107", dark16, testing::Profile::Xterm(), kBlue, kRed},
        {"bbs", BbsCaps(), cterm, kBlue, kRed},
    };
    ScratchDirectory dir;
    for (const Tier& tier : tiers) {
        SCOPED_TRACE(tier.name);
        for (const int item : {1, 4}) {
            const model::Kind& kind = pack->Kinds()[static_cast<std::size_t>(item) - 1];
            const Script script = FullRun(kind, item, 6, "ICE" + std::to_string(item));
            testing::FakeTransport transport(script);
            transport.model = testing::TerminalModel(80, 25, tier.profile);
            SessionSettings settings;
            settings.caps = tier.caps;
            Session session(transport, transport.clock, settings);
            bool title = false, canvas = false, handle = false, wrong = false;
            transport.on_write = [&] {
                const console::State& state = session.State();
                for (int i = 0; i < kScreenCells && !wrong; ++i) {
                    const auto shows = ShowsCell(transport.model.At(i / 80 + 1, i % 80 + 1), state.screen[i], tier.caps,
                                                 state.bright_backgrounds);
                    if (!shows) {
                        ADD_FAILURE() << "at " << transport.clock.now << " ms, " << CellPlace(i) << ": " << shows.message();
                        wrong = true;
                    }
                }
                const auto& first = transport.model.At(2, 1);
                if (RowText(state.screen, 2, 1, 11) == "FOURTH WALL") {
                    title = first.bg == tier.title_bg && first.fg == kYellow && !first.blink;
                }
                if (RowText(state.screen, 2, 1, 7) == "canvas:") {
                    canvas = first.bg == tier.canvas_bg && first.fg == kWhite && !first.blink;
                }
                if (RowText(state.screen, 3, 1, 7) == "handle:") {
                    const auto& h = transport.model.At(3, 1);
                    handle = h.bg == kBlue && h.blink;
                }
            };
            const ProgramEnd end = RunOnConsole(session, [&] {
                ProgramState program;
                program.pack = pack;
                RunProgram(program);
            });
            EXPECT_EQ(end.exit_code, 0);
            EXPECT_TRUE(title) << "the title's bright background";
            EXPECT_EQ(canvas, item == 4) << "the painter's bright background";
            EXPECT_EQ(handle, item == 1) << "the pixeler's blink";
        }
    }
}

// --check-forms --preview and --show draw a form in iCE colours the same way.
TEST(PackProgram, ThePreviewAndShowOfAFormInIceColoursShowBrightBackgrounds) {
    const auto pack = PackOf(testing::FourthWallPack());
    ASSERT_TRUE(pack);
    const auto& painter = pack->Kinds()[3];
    for (const ColourMode mode : {ColourMode::kIndexed256, ColourMode::kAnsi16}) {
        Renderer renderer(mode, 80, 25);
        renderer.SetBrightBackgrounds(pack->FormPicture(3).ice);
        std::string text;
        renderer.RenderText(packs::PreviewForm(painter.fields, pack->FormPicture(3)), text);
        // "canvas:" bright white on bright red, no blink.
        const std::string want = mode == ColourMode::kAnsi16 ? "\x1b[0;97;101mcanvas:" : "\x1b[0;38;5;231;48;5;203mcanvas:";
        EXPECT_NE(text.find("\n" + want), std::string::npos) << text;
    }
    ScratchDirectory dir;
    const auto outcome = RunWith(pack, FullRun(painter, 4, 6, "SHOWN"));
    ASSERT_EQ(outcome.exit_code, 0);
    staff::ShowOptions show;
    show.kinds = pack->Kinds();
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_EQ(staff::RunShow("SHOWN.PNT", show, out, err), 0);
    std::string text(static_cast<std::size_t>(std::ftell(out)), '\0');
    std::rewind(out);
    ASSERT_EQ(std::fread(text.data(), 1, text.size(), out), text.size());
    std::fclose(out);
    std::fclose(err);
    EXPECT_NE(text.find("\x1b[0;97;101mcanvas:"), std::string::npos) << text;
}

}  // namespace
}  // namespace appgen
