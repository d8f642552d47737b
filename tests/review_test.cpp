// The staff's review: decisions typed as lines land in the decisions file
// whole and under the name the desk gives, a decision on a file that went or
// changed is refused, and a cut last line never swallows the next decision.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "model/application_file.h"
#include "model/decisions.h"
#include "model/kinds.h"
#include "staff/review.h"
#include "staff/review_screen.h"
#include "system/decisions_file.h"
#include "test_console.h"

namespace appgen::staff {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::ScratchDirectory;

// The lookup's result is dereferenced without a check, so pass only names of kinds that exist in
// the model.
const model::Kind& KindCalled(std::string_view name) { return *model::KindNamed(name); }

// An application of `kind` whose handle and age are given, every other answer "x".
void PutApplication(const fs::path& dir, const std::string& name, std::string_view kind, const char* handle,
                    const char* age, const char* when) {
    const model::Kind& k = KindCalled(kind);
    // One answer per field of the kind, since the writer is given the kind and the answers
    // together. The two assignments that follow need a kind with at least two fields, handle first
    // and age second.
    std::vector<ShortText> answers(k.fields.size(), ShortText("x"));
    answers[0] = ShortText(handle);
    answers[1] = ShortText(age);
    // Opening without the append flag replaces an earlier file of the same name. The refusal test
    // uses this to change an application after it was listed.
    std::ofstream(dir / name, std::ios::binary) << model::WriteApplication(k, answers);
    // The log is only appended to, so the test must write its header line first, and a second call
    // with the same name leaves two lines for that file. The source given here is what the mail
    // test later finds in the subject.
    std::ofstream(dir / "applications.log", std::ios::app)
        << when << '\t' << name << '\t' << kind << "\t1\tssh 192.0.2.7\n";
}

// The clock is fixed so that whole decision lines can be compared literally. Mail stays unset, so
// a desk mails nothing until a test fills in the settings.
ReviewDesk DeskFor(const fs::path& dir, const char* staff) {
    ReviewDesk desk;
    desk.directory = dir.string();
    desk.staff = staff;
    desk.now_text = [] { return std::string("2027-01-04T12:00:00Z"); };
    return desk;
}

// The conversation for `input`, as the staff's terminal shows it.
std::string Review(const ReviewDesk& desk, const std::string& input, int& exit_code) {
    // The stream reads straight from the bytes of `input`. It is opened with "r", so nothing is
    // written through the cast, and `input` has to live until the stream is closed.
    std::FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    exit_code = RunPlainReview(desk, in, out);
    std::fclose(in);
    // Closing comes before the copy because open_memstream brings `text` and `size` up to date
    // only on a flush or close. The buffer then belongs to the caller, hence the free.
    std::fclose(out);
    std::string shown(text, size);
    std::free(text);
    return shown;
}

// The list is newest first, so ZED.ART is number 2 although it was put in first. It is accepted
// and then held: the list must show only the later decision, while the file and the detail view
// keep both.
TEST(PlainReview, DecisionsTypedAsLinesLandWholeUnderTheStaffsName) {
    ScratchDirectory dir;
    std::ofstream(dir.Path() / "applications.log") << "time\tfile\tkind\tsize\tsource\n";
    PutApplication(dir.Path(), "ZED.ART", "artist", "Zed", "17", "2027-01-03T10:00:00Z");
    PutApplication(dir.Path(), "MIRA.COD", "coder", "Mira", "22", "2027-01-04T09:00:00Z");
    int exit_code = -1;
    // The two bad lines, a number past the end and an unknown command, must each get an answer
    // without ending the session. The tab inside the second note tests the column separator.
    const std::string shown = Review(DeskFor(dir.Path(), "staffer"),
                                     "accept 2 good line art\n"
                                     "decline 1 no samples\tyet\n"
                                     "hold 3\n"
                                     "frobnicate\n"
                                     "hold 2 asking the others\n"
                                     "list\n"
                                     "show 2\n"
                                     "quit\n",
                                     exit_code);
    EXPECT_EQ(exit_code, 0);
    const std::string dir_name = dir.Path().string();
    // Typed input is not echoed into the output, so each reply follows directly on its "> "
    // prompt. The tab in the note appears as "?" in the list.
    std::string expected =
        "Applications in " + dir_name + ", newest first:\n"
        "N    KIND      FILE          HANDLE           AGE  STATE     NOTE\n"
        "1    coder     MIRA.COD      Mira             22   pending\n"
        "2    artist    ZED.ART       Zed              17   pending\n"
        "Commands: show N, accept N note, decline N note, hold N note, list, quit.\n"
        "> ZED.ART accepted.\n"
        "> MIRA.COD declined.\n"
        "> No application 3: the list has 1 to 2.\n"
        "> Commands: show N, accept N note, decline N note, hold N note, list, quit.\n"
        "> ZED.ART held.\n"
        "> Applications in " + dir_name + ", newest first:\n"
        "N    KIND      FILE          HANDLE           AGE  STATE     NOTE\n"
        "1    coder     MIRA.COD      Mira             22   declined  no samples?yet\n"
        "2    artist    ZED.ART       Zed              17   held      asking the others\n"
        "> ZED.ART, artist, held\n";
    // Only the beginning is compared, because the application's own text follows the heading of
    // `show 2`; the next two checks pick out what matters there.
    EXPECT_EQ(shown.substr(0, expected.size()), expected);
    EXPECT_NE(shown.find("Handle: Zed\n"), std::string::npos);
    EXPECT_NE(shown.find("accepted by staffer at 2027-01-04T12:00:00Z: good line art\n"
                         "held by staffer at 2027-01-04T12:00:00Z: asking the others\n> "),
              std::string::npos);
    // `end` is the position of the newline, so the difference is the line's length without it. At
    // most 79 bytes are allowed per line.
    for (std::size_t from = 0, end; (end = shown.find('\n', from)) != std::string::npos; from = end + 1) {
        EXPECT_LE(end - from, 79u) << shown.substr(from, end - from);
    }
    // The tab in the note is stored as a backslash and a "t", so a line still splits into five
    // columns. The refused `hold 3` and the unknown command leave no line.
    EXPECT_EQ(ReadFileBytes(DecisionsDirectory(dir.Path().string()) + "/decisions.log"),
              "time\tfile\tdecision\tstaff\tnote\n"
              "2027-01-04T12:00:00Z\tZED.ART\taccepted\tstaffer\tgood line art\n"
              "2027-01-04T12:00:00Z\tMIRA.COD\tdeclined\tstaffer\tno samples\\tyet\n"
              "2027-01-04T12:00:00Z\tZED.ART\theld\tstaffer\tasking the others\n");
}

// With mail, each decision goes to the group as one short message (the
// application's subject with the decision, the note in its text, as a mail
// reader decodes them); a hand-off that fails is said and the decision stays.
TEST(PlainReview, EachDecisionIsMailedAndAFailedHandOffIsSaid) {
    // The message is decoded by a Python script further down, so without Python and its
    // email.policy module the test is skipped instead of failing.
    if (std::system("python3 -c 'import email.policy' >/dev/null 2>&1") != 0) GTEST_SKIP() << "Python 3 is not installed (apt-get install python3)";
    ScratchDirectory dir;
    std::ofstream(dir.Path() / "applications.log") << "time\tfile\tkind\tsize\tsource\n";
    PutApplication(dir.Path(), "ZED.ART", "artist", "Zed", "17", "2027-01-03T10:00:00Z");
    const fs::path outbox = dir.Path() / "outbox";
    fs::create_directory(outbox);
    const fs::path keeping = dir.Path() / "sendmail";
    std::ofstream(keeping) << "#!/bin/sh\nprintf '%s ' \"$@\" > \"" << (outbox / "args").string() << "\"\n"
                           << "cat > \"" << outbox.string() << "/$(date +%s%N).eml\"\n";
    const fs::path failing = dir.Path() / "fail75";
    // The input is read to its end before the script fails, so the sender sees the exit status and
    // the error text, not a broken pipe.
    std::ofstream(failing) << "#!/bin/sh\ncat >/dev/null\necho 'mail host down' >&2\nexit 75\n";
    for (const fs::path& script : {keeping, failing}) fs::permissions(script, fs::perms(0755));
    ReviewDesk desk = DeskFor(dir.Path(), "staffer");
    desk.mail = MailSettings{};
    desk.mail->to = "staff@example.org";
    desk.mail->from = "appgen@front1";
    desk.mail->sendmail = keeping.string();
    int exit_code = -1;
    // The note mixes text that looks like a MIME encoded word, a two-byte UTF-8 letter and a
    // control byte. The literal is split before "ber" because "b" and "e" are hex digits and would
    // otherwise extend the escape \xBC.
    std::string shown = Review(desk, "accept 1 From the top. =?x?= \xC3\xBC" "ber\x01" " fine\nquit\n", exit_code);
    EXPECT_EQ(exit_code, 0);
    EXPECT_NE(shown.find("> ZED.ART accepted; mailed to staff@example.org.\n"), std::string::npos) << shown;
    // With -t the recipients come from the message's headers, with -oi a lone dot does not end the
    // message, and -f sets the envelope sender.
    EXPECT_EQ(ReadFileBytes(outbox / "args"), "-t -oi -f appgen@front1 ");
    std::vector<std::string> messages;
    // The `args` file lies in the same directory, so only names ending in .eml count as messages.
    for (const auto& entry : fs::directory_iterator(outbox)) {
        if (entry.path().extension() == ".eml") messages.push_back(ReadFileBytes(entry.path()));
    }
    ASSERT_EQ(messages.size(), 1u);
    const std::optional<std::string> read = testing::RunPython("mail/read_message.py", messages[0]);
    ASSERT_TRUE(read);
    // The reader prints one item per line with line ends written as \n. The encoded-word lookalike
    // must come through undecoded, and the control byte as visible text.
    for (const char* item : {"header\tTo\tstaff@example.org\n", "header\tFrom\tappgen@front1\n",
                             "header\tSubject\tArtist application ZED.ART from ssh 192.0.2.7: accepted by staffer\n",
                             "text\tArtist application ZED.ART from ssh 192.0.2.7\\naccepted by staffer at "
                             "2027-01-04T12:00:00Z\\n\\nFrom the top. =?x?= \xC3\xBC" "ber\\\\x01 fine\\n\n"}) {
        EXPECT_NE(read->find(item), std::string::npos) << item << " not in:\n" << *read;
    }
    EXPECT_EQ(read->find("defect"), std::string::npos) << *read;
    // Mail lines end in CR LF, so the search steps over two bytes. 78 characters without them is
    // the length the mail standard recommends as a maximum.
    for (std::size_t from = 0, end; (end = messages[0].find("\r\n", from)) != std::string::npos; from = end + 2) {
        EXPECT_LE(end - from, 78u);
    }

    desk.mail->sendmail = failing.string();
    shown = Review(desk, "decline 1 no samples\nquit\n", exit_code);
    // The script's error text is quoted in the reply, which wraps onto an indented second line.
    EXPECT_NE(shown.find("> ZED.ART declined; not mailed: sendmail exited with 75 (try again later): mail\n"
                         "  host down.\n"),
              std::string::npos)
        << shown;
    // Loading afresh from disk shows that the decision was stored although the mail failed, and
    // that it replaces the acceptance from the first session.
    Result<std::vector<ReviewItem>> items = LoadReview(desk.directory);
    ASSERT_TRUE(items.ok());
    EXPECT_EQ((*items)[0].State(), model::Verdict::kDeclined);
}

TEST(PlainReview, ADecisionOnAFileThatWentOrChangedIsRefused) {
    ScratchDirectory dir;
    std::ofstream(dir.Path() / "applications.log") << "time\tfile\tkind\tsize\tsource\n";
    PutApplication(dir.Path(), "ZED.ART", "artist", "Zed", "17", "2027-01-03T10:00:00Z");
    PutApplication(dir.Path(), "MIRA.COD", "coder", "Mira", "22", "2027-01-04T09:00:00Z");
    const ReviewDesk desk = DeskFor(dir.Path(), "staffer");
    Result<std::vector<ReviewItem>> items = LoadReview(desk.directory);
    ASSERT_TRUE(items.ok());
    ASSERT_EQ(items->size(), 2u);
    // Both changes come after the list was loaded, so the items still describe the old files.
    // Newest first, item 0 is MIRA.COD, now removed, and item 1 is ZED.ART, whose age goes from 17
    // to 18.
    fs::remove(dir.Path() / "MIRA.COD");
    PutApplication(dir.Path(), "ZED.ART", "artist", "Zed", "18", "2027-01-04T10:00:00Z");
    // Decide returns an error when it refuses and nothing when it succeeds, so a true value is the
    // expected outcome here.
    const auto gone = Decide(desk, (*items)[0], model::Verdict::kAccepted, "");
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->Message(), "MIRA.COD: is no longer there");
    const auto changed = Decide(desk, (*items)[1], model::Verdict::kAccepted, "");
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->Message(), "ZED.ART: has changed since it was shown");
    // A refusal must come before anything is written: not even a file holding just the header may
    // appear.
    EXPECT_FALSE(fs::exists(DecisionsDirectory(desk.directory) + "/decisions.log"));
}

TEST(DecisionsFile, ALastLineCutByACrashDoesNotSwallowTheNextDecision) {
    ScratchDirectory dir;
    const std::string spool = dir.Path().string();
    const model::Decision first{"2027-01-04T12:00:00Z", "A.ART", model::Verdict::kHeld, "mira", "wait"};
    // This first append also has to come first because it creates the directory and file; the
    // plain stream below would not create a missing directory.
    ASSERT_FALSE(AppendDecision(spool, model::FormatDecisionLine(first)));
    // The line stops inside its third column and has no newline. Were the next decision simply
    // appended, it would run on from "acc" and be lost as a line of its own.
    std::ofstream(DecisionsDirectory(spool) + "/decisions.log", std::ios::app) << "2027-01-04T12:00:01Z\tA.ART\tacc";
    const model::Decision second{"2027-01-04T12:00:02Z", "A.ART", model::Verdict::kAccepted, "zed", "ok"};
    ASSERT_FALSE(AppendDecision(spool, model::FormatDecisionLine(second)));
    Result<std::string> text = ReadDecisionsText(spool);
    ASSERT_TRUE(text.ok());
    const model::DecisionHistory history = model::ReadDecisions(*text);
    // The two whole decisions count and the cut one does not.
    ASSERT_EQ(history.at("A.ART").size(), 2u);
    EXPECT_EQ(model::LastDecision(history, "A.ART")->staff, "zed");
}

// The console: the list as it stands, the note of a decision being typed, and
// the list once it is made, as golden screens; the file holds the decision.
TEST(ReviewScreen, TheListAndADecisionInTheProgramsOwnLook) {
    ScratchDirectory dir;
    std::ofstream(dir.Path() / "applications.log") << "time\tfile\tkind\tsize\tsource\n";
    PutApplication(dir.Path(), "ZED.ART", "artist", "Zed", "17", "2027-01-03T10:00:00Z");
    PutApplication(dir.Path(), "MIRA.COD", "coder", "Mira", "22", "2027-01-04T09:00:00Z");
    PutApplication(dir.Path(), "OLD.CAR", "carrier", "Oldtimer", "41", "2027-01-02T09:00:00Z");
    const ReviewDesk desk = DeskFor(dir.Path(), "staffer");
    // OLD.CAR is already held before the screen opens, so the list shows a decided row beside
    // pending ones, and the file must keep this line ahead of the new one.
    ASSERT_FALSE(AppendDecision(desk.directory, model::FormatDecisionLine({"2027-01-04T11:00:00Z", "OLD.CAR",
                                                                            model::Verdict::kHeld, "mira",
                                                                            "ask about the modem"})));
    // Each run opens a new review on the same directory, so a decision made in one run is there
    // for the next.
    const auto run = [&](const testing::Script& keys) {
        return testing::RunScripted([&] { RunReviewScreen(desk); }, keys);
    };
    // Extended key 80 is the down arrow, which moves from MIRA.COD to ZED.ART. The keys end before
    // Enter, so the golden screen catches the note while it is still open.
    const testing::Outcome typing = run(testing::Script{}.Extended(80).Type("d").Type("no samples"));
    EXPECT_TRUE(testing::MatchesGolden("review-note", testing::ScreenText(typing.screen, typing.cursor)));
    const testing::Outcome decided =
        run(testing::Script{}.Extended(80).Type("d").Type("no samples").Enter().Extended(80).Type("q"));
    EXPECT_TRUE(testing::MatchesGolden("review-list", testing::ScreenText(decided.screen, decided.cursor)));
    // Just one new line is expected: the first run, which never pressed Enter, must not have
    // stored its note.
    EXPECT_EQ(ReadFileBytes(DecisionsDirectory(desk.directory) + "/decisions.log"),
              "time\tfile\tdecision\tstaff\tnote\n"
              "2027-01-04T11:00:00Z\tOLD.CAR\theld\tmira\task about the modem\n"
              "2027-01-04T12:00:00Z\tZED.ART\tdeclined\tstaffer\tno samples\n");
    // A note of Escape alone decides nothing; Q ends the review.
    const testing::Outcome cancelled = run(testing::Script{}.Type("a").Key(27).Enter().Type("q"));
    EXPECT_EQ(cancelled.exit_code, 0);
    // The 17 characters are the message with its closing space; whatever follows on that row is
    // left unchecked.
    EXPECT_EQ(testing::RowText(cancelled.screen, 23).substr(0, 17), "Nothing decided. ");
}

}  // namespace
}  // namespace appgen::staff
