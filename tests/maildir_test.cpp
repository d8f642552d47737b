// A Maildir that the fronts' mail fills: appgen's messages read back (as
// built, and as a mail system delivers them), and the staff's list, export
// and review over such a Maildir, its decisions beside new/ and cur/.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "delivery/mail.h"
#include "delivery/mail_message.h"
#include "delivery/mail_read.h"
#include "model/application_file.h"
#include "model/kinds.h"
#include "staff/export.h"
#include "staff/list.h"
#include "staff/review.h"
#include "staff/show.h"
#include "system/decisions_file.h"
#include "test_console.h"

namespace appgen {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::ScratchDirectory;

std::string Application(std::string_view kind, const char* handle) {
    const model::Kind& k = *model::KindNamed(kind);
    std::vector<ShortText> answers(k.fields.size(), ShortText("x"));
    answers[0] = ShortText(handle);
    answers[1] = ShortText("17");
    return model::WriteApplication(k, answers);
}

// The message as built, and as a mail system delivers it into a Maildir:
// its own headers on top, LF line ends.
std::string Relayed(std::string message) {
    std::erase(message, '\r');
    std::string relayed =
        "Return-Path: <appgen@front1>\nDelivered-To: staff@example.org\n"
        "Received: from front1 (front1 [192.0.2.1])\n\tby mailhost (Postfix) with ESMTP id 4F2\n\tfor "
        "<staff@example.org>; Mon,  4 Jan 2027 12:00:01 +0000 (UTC)\n";
    relayed.append(message);
    return relayed;
}

MailEnvelope Envelope(std::int64_t when, const std::string& source) {
    return MailEnvelope{"appgen@front1", "staff@example.org", when, std::to_string(when) + ".1.1.appgen@front1",
                        source};
}

MailedApplication Mailed(const std::string& kind, const std::string& file, const std::string& bytes) {
    return MailedApplication{kind, file, bytes, {{"handle", "x"}}};
}

TEST(MailRead, AppgensOwnMessageGivesBackTheFileItsTimeAndSource) {
    const std::string bytes = Application("coder", "Zed\x01\xB0");
    struct Case {
        std::string file, source;
    };
    // A plain name and source; a name past ASCII (RFC 2231) and a source whose
    // length and "=?" put it in encoded words.
    const Case cases[] = {
        {"ZED.COD", "ssh 203.0.113.7"},
        {"Z\xC3\x89" "D.COD", "web 2001:db8::1 =?not-a-word?= " + std::string(60, 'w')},
        // Two blanks where the Subject is folded: the first ends a line.
        {"F.COD", "application  <2.cppgZE" + std::string(40, 'x')},
    };
    for (const Case& c : cases) {
        const std::string built = BuildApplicationMessage(Envelope(1767225600, c.source), Mailed("Coder", c.file, bytes));
        for (const std::string& message : {built, Relayed(built)}) {
            const auto read = ReadApplicationMessage(message);
            ASSERT_TRUE(read) << message;
            EXPECT_EQ(read->file_name, c.file);
            EXPECT_EQ(read->bytes, bytes);
            EXPECT_EQ(read->unix_time, 1767225600);
            EXPECT_EQ(read->source, c.source);
        }
    }
    // Any other zone of the Date; a message that is not appgen's, or lost its
    // attachment or part of it, is none.
    std::string zoned = BuildApplicationMessage(Envelope(1767225600, "door 1"), Mailed("Coder", "A.COD", bytes));
    zoned.replace(zoned.find("00:00:00 +0000"), 14, "02:30:00 +0230");
    EXPECT_EQ(ReadApplicationMessage(zoned)->unix_time, 1767225600);
    const std::string good = BuildApplicationMessage(Envelope(1767225600, "door 1"), Mailed("Coder", "A.COD", bytes));
    const std::string others[] = {
        "From: someone@example.org\r\nSubject: hello\r\n\r\nhi\r\n",
        std::string(good).replace(good.find(".appgen@"), 8, ".other@"),
        good.substr(0, good.find("Content-Disposition")),
        good.substr(0, good.rfind("--=_appgen_") - 3),
    };
    for (const std::string& other : others) EXPECT_FALSE(ReadApplicationMessage(other)) << other;
}

// A Maildir written by the test: two fronts' messages in new/ and cur/ (one
// file name twice), one message of another program, a message still in tmp/.
class FilledMaildir : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* sub : {"new", "cur", "tmp"}) fs::create_directories(fs::path("box") / sub);
        MailSettings settings;
        settings.to = "staff@example.org";
        settings.from = "appgen@front1";
        Put("new/1767225600.M1P1.mailhost", Application("artist", "Zed"), "ZED.ART", "artist", "ssh 203.0.113.7");
        Put("cur/1767225700.M2P2.mailhost:2,S", Application("coder", "Mira"), "MIRA.COD", "coder", "telnet 192.0.2.9");
        Put("new/1767225800.M3P3.mailhost", Application("artist", "Other Zed"), "ZED.ART", "artist", "web 192.0.2.10");
        std::ofstream("box/new/1767225900.M4P4.mailhost") << "From: cron@mailhost\nSubject: disk full\n\nhelp\n";
        Put("tmp/1767226000.M5P5.mailhost", Application("coder", "Late"), "LATE.COD", "coder", "ssh 192.0.2.11");
    }
    void Put(const std::string& at, const std::string& bytes, const std::string& file, const std::string& kind,
             const std::string& source) {
        const std::int64_t when = std::stoll(fs::path(at).filename().string().substr(0, 10));
        const std::string display(model::KindNamed(kind)->display_name);
        std::ofstream(fs::path("box") / at, std::ios::binary)
            << Relayed(BuildApplicationMessage(Envelope(when, source), Mailed(display, file, bytes)));
    }
    ScratchDirectory dir_;
};

TEST_F(FilledMaildir, ListedExportedAndReviewedLikeASpool) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    std::vector<std::string> skipped_listing;
    const Result<std::string> listed = staff::ListApplications(
        "box", 200, nullptr, std::nullopt, true, [&](const std::string& line) { skipped_listing.push_back(line); });
    ASSERT_TRUE(listed) << listed.failure().Message();
    EXPECT_EQ(*listed,
              "TIME              KIND    FILE                              HANDLE     AGE  SOURCE\n"
              "2026-01-01 00:03  artist  ZED.ART@1767225800.M3P3.mailhost  Other Zed  17   web 192.0.2.10\n"
              "2026-01-01 00:01  coder   MIRA.COD                          Mira       17   telnet 192.0.2.9\n"
              "2026-01-01 00:00  artist  ZED.ART                           Zed        17   ssh 203.0.113.7\n");
    ASSERT_EQ(skipped_listing.size(), 1u);
    EXPECT_EQ(skipped_listing[0], "box/new/1767225900.M4P4.mailhost: skipped: no application of appgen's");

    // The review decides on one of them; its decision lands beside new/ and
    // cur/, and the list and the export read it.
    staff::ReviewDesk desk;
    desk.directory = "box";
    desk.staff = "mara";
    desk.now_text = [] { return std::string("2027-01-04T12:00:00Z"); };
    desk.maildir = true;
    std::vector<std::string> skipped;
    desk.skipped = [&](const std::string& line) { skipped.push_back(line); };
    const std::string input = "accept 2 a fine coder\nquit\n";
    std::FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    EXPECT_EQ(staff::RunPlainReview(desk, in, out), 0);
    std::fclose(in);
    std::fclose(out);
    const std::string shown(text, size);
    std::free(text);
    EXPECT_NE(shown.find("> MIRA.COD accepted.\n"), std::string::npos) << shown;
    EXPECT_EQ(skipped.size(), 1u);
    EXPECT_EQ(ReadFileBytes("box/decisions/decisions.log"),
              "time\tfile\tdecision\tstaff\tnote\n2027-01-04T12:00:00Z\tMIRA.COD\taccepted\tmara\ta fine coder\n");

    const std::string accepted = *staff::ListApplications("box", 200, nullptr, model::Verdict::kAccepted, true);
    EXPECT_EQ(accepted,
              "TIME              KIND   FILE      HANDLE  AGE  STATE     SOURCE\n"
              "2026-01-01 00:01  coder  MIRA.COD  Mira    17   accepted  telnet 192.0.2.9\n");
    staff::ExportOptions options;
    options.format = exporting::Format::kJson;
    options.state = model::Verdict::kAccepted;
    const Result<staff::Exported> exported = staff::ExportDirectory("box", options, true);
    ASSERT_TRUE(exported) << exported.failure().Message();
    ASSERT_TRUE(exported->text);
    const std::string& json = *exported->text;
    EXPECT_EQ(json,
              "{\"file\":\"MIRA.COD\",\"kind\":\"coder\",\"time\":\"2026-01-01T00:01:40Z\",\"size\":" +
                  std::to_string(Application("coder", "Mira").size()) +
                  ",\"source\":\"telnet 192.0.2.9\",\"mailed\":true,\"answers\":{" +
                  json.substr(json.find("\"answers\":{") + 11));
    EXPECT_NE(json.find("\"state\":\"accepted\",\"decided_by\":\"mara\",\"decided_at\":"
                                  "\"2027-01-04T12:00:00Z\",\"note\":\"a fine coder\"}\n"),
              std::string::npos)
        << json;
    EXPECT_EQ(exported->problems, skipped_listing);

    // --show DIR/NAME: the one application, as lines and as JSON, its time,
    // source and decision as the list gives them.
    int exit_code = -1;
    std::string err;
    const std::string lines = testing::Captured(
        [](std::FILE* o, std::FILE* e) { return staff::RunShowLines("box/MIRA.COD", "", o, e, true); }, exit_code, err);
    EXPECT_EQ(exit_code, 0) << err;
    EXPECT_EQ(lines.substr(0, lines.find('\n')), "Coder application MIRA.COD");
    EXPECT_NE(lines.find("\nHandle: Mira\n"), std::string::npos) << lines;
    const std::string one = testing::Captured(
        [&](std::FILE* o, std::FILE* e) { return staff::RunShowExport("box/MIRA.COD", options, o, e, true); },
        exit_code, err);
    EXPECT_EQ(exit_code, 0) << err;
    EXPECT_EQ(one, json);
    testing::Captured(
        [](std::FILE* o, std::FILE* e) { return staff::RunShowLines("box/GONE.COD", "", o, e, true); }, exit_code, err);
    EXPECT_EQ(exit_code, 2);
    EXPECT_EQ(err, "appgen: box/GONE.COD: no message of the Maildir carries it\n");
}

}  // namespace
}  // namespace appgen
