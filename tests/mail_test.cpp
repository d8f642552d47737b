// The application's mail: the message read back with Python's email package
// (headers, the named answers, the attachment's bytes), nothing from the
// applicant able to add a header or end the message, the helper run with a
// time limit, and hand-offs that fail, are retried, and happen once.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <variant>

#include <gtest/gtest.h>

#include "core/host_text.h"
#include "delivery/delivery.h"
#include "delivery/mail.h"
#include "delivery/mail_message.h"
#include "model/kinds.h"
#include "staff/export.h"
#include "staff/show.h"
#include "system/child.h"
#include "system/host.h"
#include "test_console.h"

namespace appgen {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::ScratchDirectory;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- reading a message back

std::string Unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing after it to escape, so it is kept as it stands.
        // The same test keeps the read of text[++i] below inside the view.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        // The character after the backslash is consumed here, so it is not looked at again. The
        // letters t, n and r give their control characters and anything else stands for itself: a
        // doubled backslash gives one backslash.
        const char c = text[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

// Two lower-case digits a byte, high half first: CR gives 0d. The casts matter because char may be
// signed: a byte of 0x80 or above would otherwise shift as a negative number and index before the
// table.
std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        out += kDigits[static_cast<std::uint8_t>(c) >> 4];
        out += kDigits[static_cast<std::uint8_t>(c) & 0xF];
    }
    return out;
}

// What Python's email package reads in a message.
struct ReadBack {
    // Pairs in a vector, not a map, so a header that comes twice stays visible and the order is
    // kept.
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::string> defects;
    std::string text;
    struct Attachment {
        // The attachment's bytes arrive as hex text and are compared with Hex(), so the script's
        // digits must be lower case too.
        std::string filename, type, charset, hex;
    };
    std::vector<Attachment> attachments;
    // The name must match exactly, case included, and the first of several wins. An absent header
    // gives "(none)", which the tests use to show that no Bcc was read.
    std::string Header(const std::string& name) const {
        for (const auto& [n, v] : headers) {
            if (n == name) return v;
        }
        return "(none)";
    }
};

// The script prints one record a line: a word for its sort, then tab-separated fields with their
// own tabs and line ends escaped. No output from RunPython gives nullopt, which is different from
// a message read back empty.
std::optional<ReadBack> ReadWithPython(const std::string& message) {
    const std::optional<std::string> printed = testing::RunPython("mail/read_message.py", message);
    if (!printed) return std::nullopt;
    const std::string& out = *printed;
    ReadBack read;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        // The line is split at real tabs first and each piece is unescaped afterwards. The other
        // way round, a tab inside a value would become a field separator. Even an empty line
        // yields one field, so f[0] exists.
        for (std::size_t at = 0;;) {
            const std::size_t tab = line.find('\t', at);
            f.push_back(Unescaped(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at)));
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        if (f[0] == "header" && f.size() == 3) read.headers.emplace_back(f[1], f[2]);
        if (f[0] == "defect") read.defects.push_back(f[1]);
        if (f[0] == "text" && f.size() == 2) read.text = f[1];
        if (f[0] == "attachment" && f.size() == 5) read.attachments.push_back({f[1], f[2], f[3], f[4]});
    }
    return read;
}

// Zero comes back only when the shell ran and python3 could import the module, so a missing
// interpreter and a missing module both count as no Python.
bool HavePython() { return std::system("python3 -c 'import email.policy' >/dev/null 2>&1") == 0; }

// The kind's name and the answers of a file, each field named by its place:
// the test's own stand-in for the application model's names.
MailedApplication FromFile(const std::string& file_name, const std::string& bytes) {
    MailedApplication application;
    application.file_name = file_name;
    application.bytes = bytes;
    // When the bytes do not parse, kind and answers stay empty while the name and bytes are kept.
    // Callers that need the answers have to check for them.
    const auto parsed = staff::ParseApplication(bytes, file_name);
    if (const auto* a = std::get_if<staff::Application>(&parsed)) {
        application.kind = std::string(a->kind->name);
        for (std::size_t i = 0; i < a->answers.size(); ++i) {
            // Each answer is copied into a string of its own, because the parsed application ends
            // with this function.
            application.answers.emplace_back("Answer " + std::to_string(i + 1), std::string(a->answers[i].View()));
        }
    }
    return application;
}

// The time and the message's id are fixed, so the expected Date and Message-ID can be written out
// as constants in the tests.
MailEnvelope Envelope(std::string source = "ssh 203.0.113.7") {
    MailEnvelope envelope;
    envelope.from = "appgen@front1.example.org";
    envelope.to = "staff@example.org";
    envelope.unix_time = 1709640000;
    envelope.message_id = "1709640000.42.1.appgen@front1.example.org";
    envelope.source = std::move(source);
    return envelope;
}

// ---------------------------------------------------------------- the message

TEST(MailMessage, EachKindReadsBackWithItsHeadersNamedAnswersAndTheExactFile) {
    if (!HavePython()) GTEST_SKIP() << "Python 3 is not installed (apt-get install python3)";
    for (const char* name : {"FULL.ART", "FULL.COD", "FULL.CAR", "FULL.DIS", "MIXED.COD"}) {
        SCOPED_TRACE(name);
        const std::string bytes = ReadFileBytes(std::string(APPGEN_SOURCE_DIR "/tests/golden/") + name);
        const MailedApplication application = FromFile(name, bytes);
        ASSERT_FALSE(application.answers.empty());
        const auto read = ReadWithPython(BuildApplicationMessage(Envelope(), application));
        ASSERT_TRUE(read);
        EXPECT_TRUE(read->defects.empty()) << read->defects.front();
        EXPECT_EQ(read->Header("From"), "appgen@front1.example.org");
        EXPECT_EQ(read->Header("To"), "staff@example.org");
        EXPECT_EQ(read->Header("Date"), "Tue, 05 Mar 2024 12:00:00 +0000");
        EXPECT_EQ(read->Header("Message-ID"), "<1709640000.42.1.appgen@front1.example.org>");
        EXPECT_EQ(read->Header("Subject"), application.kind + " application " + name + " from ssh 203.0.113.7");
        for (const auto& [field, answer] : application.answers) {
            const std::string line = field + ": " + Cp437TextToUtf8(answer) + "\n";
            EXPECT_NE(read->text.find(line), std::string::npos) << line;
        }
        ASSERT_EQ(read->attachments.size(), 1u);
        EXPECT_EQ(read->attachments[0].filename, name);
        EXPECT_EQ(read->attachments[0].type, "text/plain");
        EXPECT_EQ(read->attachments[0].charset, "ibm437");
        EXPECT_EQ(read->attachments[0].hex, Hex(bytes));
    }
}

// Hostile values in every place the applicant reaches: the file name, the
// source, a field's answer. The header block keeps its own fields, every line
// ends in CR LF and stays short, no line is a lone dot, and the values read
// back shown, not obeyed.
TEST(MailMessage, NothingFromTheApplicantAddsAHeaderOrEndsTheMessage) {
    // The checks on the raw message below need no Python, so this test runs them anyway and leaves
    // out only the reading back.
    const bool python = HavePython();
    // The list covers CR LF, a bare LF and a bare CR, a lone dot, an encoded word that a mail
    // reader would decode, bytes that are not UTF-8, quotes and backslashes, a very long value,
    // and a look-alike of a closing boundary. One literal is split before its A because a hex
    // escape takes in every hex digit that follows it.
    const std::vector<std::string> kHostile = {
        "X\r\nBcc: evil@example.net",
        "X\nBcc: evil@example.net",
        "X\rBcc: evil@example.net",
        "\r\n.\r\n",
        "Bcc: evil@example.net",
        "=?UTF-8?B?QmNjOiBldmlsQGV4YW1wbGUubmV0?=",
        "\xC3\x28\xFF\x80\x9B[2J eight bit",
        "\xC3\x87" "A \"quoted\" \\ name",
        std::string(300, 'W'),
        "\r\n\r\n--=_appgen_0000000000000000--\r\nContent-Type: text/html",
    };
    // The whole list is compared in order, so a header added, lost or moved fails the test, not
    // only a Bcc.
    const std::vector<std::string> kExpectedHeaders = {"From", "To", "Date", "Message-ID", "Subject",
                                                       "Auto-Submitted", "MIME-Version", "Content-Type"};
    for (const std::string& value : kHostile) {
        SCOPED_TRACE(::testing::PrintToString(value));
        MailedApplication application;
        application.kind = "Coder";
        application.file_name = value + ".COD";
        // The attached file carries the hostile value raw. It has to come back unchanged, unlike
        // the same value in the headers and the text.
        const std::string bytes = "Coder\r\n" + value + "\r\n.\r\n";
        application.bytes = bytes;
        application.answers = {{"Handle", value}, {"Group", "\r\n.\r\nBcc: x@y"}};
        const std::string message = BuildApplicationMessage(Envelope("telnet " + value), application);

        // The first empty line ends the header block. Taking two characters more than its position
        // keeps the last header's own CR LF.
        const std::size_t end = message.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos);
        std::vector<std::string> names;
        std::istringstream header_block(message.substr(0, end + 2));
        for (std::string line; std::getline(header_block, line);) {
            // A line that begins with a space or tab continues the header before it and has no
            // name of its own. Since getline splits at every LF, a bare LF in a value would also
            // show up here as an extra name.
            if (line.empty() || line[0] == ' ' || line[0] == '\t') continue;
            names.push_back(line.substr(0, line.find(':')));
        }
        EXPECT_EQ(names, kExpectedHeaders);
        // The body sets next before the loop's step uses it. A message that ends in CR LF brings
        // at exactly to its size and stops the loop; any other ending makes the find fail and the
        // assertion tell it.
        for (std::size_t at = 0, next; at < message.size(); at = next + 2) {
            next = message.find("\r\n", at);
            ASSERT_NE(next, std::string::npos) << "the message ends without CR LF";
            const std::string_view line(message.data() + at, next - at);
            // The line was cut at the first CR LF, so a CR or LF still inside it stands without
            // its partner.
            EXPECT_EQ(line.find_first_of("\r\n"), std::string_view::npos) << "a bare CR or LF: " << line;
            // RFC 5322's hard limit; its recommended one where the value leaves room.
            EXPECT_LE(line.size(), value.size() < 40 ? 78u : 998u) << line;
            // In SMTP a line holding only a dot ends the message, and what followed it would be
            // lost or taken as commands.
            EXPECT_NE(line, ".");
            EXPECT_FALSE(line.starts_with("Bcc")) << line;
        }
        if (!python) continue;
        const auto read = ReadWithPython(message);
        ASSERT_TRUE(read);
        EXPECT_TRUE(read->defects.empty()) << read->defects.front();
        EXPECT_EQ(read->Header("Bcc"), "(none)");
        const std::string subject = read->Header("Subject");
        EXPECT_EQ(subject.find_first_of("\r\n"), std::string::npos) << subject;
        EXPECT_TRUE(subject.starts_with("Coder application ")) << subject;
        ASSERT_EQ(read->attachments.size(), 1u);
        EXPECT_EQ(read->attachments[0].hex, Hex(bytes));
        // Control characters are shown as their code page 437 pictures: CR as an eighth note (E2
        // 99 AA) and LF as an inverse circle (E2 97 99). The answer's CR LF, dot, CR LF, Bcc
        // therefore stays on one line. The literal is split because the B would otherwise join the
        // hex escape.
        EXPECT_NE(read->text.find("Group: \xE2\x99\xAA\xE2\x97\x99.\xE2\x99\xAA\xE2\x97\x99" "Bcc: x@y\n"),
                  std::string::npos)
            << read->text;
    }
}

TEST(MailMessage, DatesAndAddresses) {
    EXPECT_EQ(mail::DateHeader(0), "Thu, 01 Jan 1970 00:00:00 +0000");
    // 2000 is a leap year although it ends a century, since it divides by 400.
    EXPECT_EQ(mail::DateHeader(951782400), "Tue, 29 Feb 2000 00:00:00 +0000");
    // One second short of a full day after noon on 5 March, so the day changes and the clock reads
    // 11:59:59.
    EXPECT_EQ(mail::DateHeader(1709640000 + 86399), "Wed, 06 Mar 2024 11:59:59 +0000");
    // This time is above 2147483647, so it does not fit a signed 32-bit count of seconds.
    EXPECT_EQ(mail::DateHeader(4102444800), "Fri, 01 Jan 2100 00:00:00 +0000");
    for (const char* good : {"staff@example.org", "a.b+c@x", "appgen@vm"}) {
        EXPECT_FALSE(AddressProblem(good)) << good;
    }
    // Besides malformed addresses, the list has a line break that would start a header, a comma
    // that would make two recipients, and a leading dash that a command could take for an option.
    for (const char* bad : {"", "staff", "@x", "x@", "a@b@c", "a b@c", "a@b\r\nBcc: c@d", "<a@b>", "a@b,c@d",
                            "-oQ/tmp@x", "\"a\"@b", "a@b\xC3\xA9"}) {
        EXPECT_TRUE(AddressProblem(bad)) << ::testing::PrintToString(std::string(bad));
    }
}

// A header value goes out as 7-bit text that a reader shows exactly as given:
// plain ASCII as it is, anything else (UTF-8, or text a reader would itself
// decode, such as an encoded word of the applicant's) only as encoded words.
TEST(MailMessage, HeaderValuesGoOutAsSevenBitTextAndReadBackAsGiven) {
    struct Case {
        const char* what;
        std::string value, field;
    } cases[] = {
        {"plain ASCII", "ZED.COD from ssh 203.0.113.7", "Subject: ZED.COD from ssh 203.0.113.7\r\n"},
        {"UTF-8", "Zo\xC3\xAB", "Subject: =?UTF-8?B?Wm/Dqw==?=\r\n"},
        {"an encoded word of the applicant's", "=?UTF-8?B?QmNj?=", "Subject: =?UTF-8?B?PT9VVEYtOD9CP1FtTmo/PQ==?=\r\n"},
        {"a control code, shown", "a\x1B" "b", "Subject: a\\x1Bb\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mail::HeaderField("Subject", c.value), c.field);
    }

    const bool python = HavePython();
    for (const std::string name : {"Zo\xC3\xAB", "=?UTF-8?B?QmNjOiBldmlsQGV4YW1wbGUubmV0?="}) {
        SCOPED_TRACE(name);
        MailedApplication application;
        application.kind = "Coder";
        application.file_name = name + ".COD";
        application.bytes = "x";
        const std::string message = BuildApplicationMessage(Envelope("telnet " + name), application);
        const std::string headers = message.substr(0, message.find("\r\n\r\n"));
        for (const char c : headers) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << headers;
        if (!python) continue;
        const auto read = ReadWithPython(message);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->Header("Subject"), "Coder application " + name + ".COD from telnet " + name);
        ASSERT_EQ(read->attachments.size(), 1u);
        EXPECT_EQ(read->attachments[0].filename, name + ".COD");
    }
}

std::string Repeated(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// The text part: every "=" of an answer encoded, so that "=41" reads back as
// itself, not as "A"; blanks at a line's end kept; no line of the message a
// lone dot or one that starts with "From ", after a soft break either.
TEST(MailMessage, TheTextPartReadsBackEveryAnswerExactly) {
    const struct {
        std::string text, encoded;
    } cases[] = {
        {"a=41\n", "a=3D41\r\n"},
        {"x = y=\n", "x =3D y=3D\r\n"},
        {"blank at the end \n", "blank at the end=20\r\n"},
        {".\nFrom me\n", "=2E\r\n=46rom me\r\n"},
        {std::string(75, 'a') + ".\n", std::string(75, 'a') + "=\r\n=2E\r\n"},
        {std::string(75, 'a') + "From me\n", std::string(75, 'a') + "=\r\n=46rom me\r\n"},
        {"Zo\xC3\xAB\n", "Zo=C3=AB\r\n"},
        // A soft break before the 76th character, never inside an "=3D".
        {std::string(80, '='), Repeated("=3D", 25) + "=\r\n" + Repeated("=3D", 25) + "=\r\n" + Repeated("=3D", 25) +
                                   "=\r\n" + Repeated("=3D", 5) + "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(mail::QuotedPrintable(c.text), c.encoded);
    }
    if (!HavePython()) GTEST_SKIP() << "python3 is not installed";
    MailedApplication application;
    application.kind = "Coder";
    application.file_name = "EQ.COD";
    application.bytes = "x";
    application.answers = {{"Handle", "=41=3D=\r"}, {"Group", "a=\x0D\x0A=b"}, {"Age", std::string(90, '=')}};
    const auto read = ReadWithPython(BuildApplicationMessage(Envelope(), application));
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->defects.empty()) << read->defects.front();
    for (const auto& [field, answer] : application.answers) {
        const std::string line = field + ": " + Cp437TextToUtf8(answer) + "\n";
        EXPECT_NE(read->text.find(line), std::string::npos) << line << read->text;
    }
}

// ---------------------------------------------------------------- the helper

TEST(Helper, RunsWithItsInputAFixedEnvironmentAndNoOtherDescriptor) {
    const std::string big(1 << 20, 'x');  // far more than a pipe holds
    ChildResult run = *RunChild({"/bin/sh", "-c", "wc -c"}, big, HelperEnvironment(), 10000);
    ASSERT_EQ(run.outcome, ChildResult::Outcome::kExited);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(std::stol(run.output), 1 << 20);

    ::setenv("APPGEN_TEST_HOSTILE", "1", 1);
    run = *RunChild({"/usr/bin/env"}, "", HelperEnvironment(), 10000);
    ::unsetenv("APPGEN_TEST_HOSTILE");
    EXPECT_EQ(run.output, "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n");

    const int kept = ::dup2(1, 47);  // as a board's socket, inherited without close-on-exec
    ASSERT_EQ(kept, 47);
    run = *RunChild({"/bin/sh", "-c", "test -e /proc/self/fd/47 && echo open || echo closed"}, "", HelperEnvironment(),
                    10000);
    ::close(47);
    EXPECT_EQ(run.output, "closed\n");
}

TEST(Helper, FailuresAreToldAndAHangingHelperIsEndedInTime) {
    ChildResult run = *RunChild({"/bin/sh", "-c", "echo queue full >&2; exit 75"}, "message", HelperEnvironment(), 10000);
    EXPECT_EQ(run.outcome, ChildResult::Outcome::kExited);
    EXPECT_EQ(run.exit_code, 75);
    EXPECT_EQ(run.output, "queue full\n");

    const Result<ChildResult> missing = RunChild({"/nonexistent/sendmail", "-t"}, "message", HelperEnvironment(), 10000);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.failure().cause, Cause::kMissing);
    EXPECT_EQ(missing.failure().why, "no such file or directory");

    // The helper and what it started: both ended at the limit.
    ScratchDirectory dir;
    const auto start = Clock::now();
    // A second for the shell to start what it starts, even on a busy machine.
    run = *RunChild({"/bin/sh", "-c", "sleep 30 & echo $! > grandchild; sleep 30"}, "", HelperEnvironment(), 1000);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_EQ(run.outcome, ChildResult::Outcome::kTimedOut);
    EXPECT_GE(took, 1000);
    EXPECT_LT(took, 4000);
    ASSERT_TRUE(fs::exists("grandchild")) << "the helper did not get to start its child";
    // Gone, or a zombie that nobody has reaped yet.
    const std::string stat = "/proc/" + std::to_string(std::stoi(ReadFileBytes("grandchild"))) + "/stat";
    const auto running = [&] {
        const std::string text = fs::exists(stat) ? ReadFileBytes(stat) : "";
        const std::size_t paren = text.rfind(')');
        return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
    };
    for (int i = 0; i < 100 && running(); ++i) ::usleep(10000);
    EXPECT_FALSE(running()) << "what the helper started still runs";
}

// ---------------------------------------------------------------- hand-offs

// A sendmail that keeps each message it takes as a file of its own in `dir`.
std::string KeepingSendmail(const fs::path& dir, const std::string& before = "") {
    const fs::path script = dir / "sendmail";
    // The stream is a temporary, so the script is flushed and closed at the end of this statement;
    // Linux refuses to execute a file still open for writing. Process number and nanoseconds in
    // the name keep messages from overlapping runs apart.
    std::ofstream(script) << "#!/bin/sh\n" << before << "\ncat > \"" << (dir / "outbox").string()
                          << "/$$.$(date +%s%N).eml\"\n";
    fs::create_directories(dir / "outbox");
    fs::permissions(script, fs::perms(0755));
    return script.string();
}

std::vector<std::string> Outbox(const fs::path& dir) {
    std::vector<std::string> messages;
    // Directory entries come in no fixed order, so callers compare counts or sets and not
    // positions.
    for (const auto& entry : fs::directory_iterator(dir / "outbox")) messages.push_back(ReadFileBytes(entry.path()));
    return messages;
}

// Mail lines of the log: file, state, detail.
std::vector<std::vector<std::string>> MailLines(const fs::path& spool) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream log(ReadFileBytes(spool / "applications.log"));
    for (std::string line; std::getline(log, line);) {
        std::vector<std::string> f;
        for (std::size_t at = 0;;) {
            const std::size_t tab = line.find('\t', at);
            f.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        // Delivery lines have five fields as well; the word in the third tells them apart. The
        // returned line is shorter, so index 0 is the file, 1 the state and 2 the detail, and
        // escapes are left as logged.
        if (f.size() == 5 && f[2] == "mail") lines.push_back({f[1], f[3], f[4]});
    }
    return lines;
}

// A sendmail that fails at once, saying why.
std::string FailingSendmail(const fs::path& dir) {
    const fs::path script = dir / "fail75";
    std::ofstream(script) << "#!/bin/sh\ncat >/dev/null\necho 'mail host down' >&2\nexit 75\n";
    fs::permissions(script, fs::perms(0755));
    return script.string();
}

MailSettings MailThrough(const std::string& sendmail, int timeout_ms = 1000) {
    MailSettings settings;
    settings.to = "staff@example.org";
    settings.from = "appgen@front1";
    settings.sendmail = sendmail;
    settings.timeout_ms = timeout_ms;
    return settings;
}

// Delivers `count` coder applications A0.COD ... with `mail`.
void Spool(const fs::path& spool, int count, const MailSettings& mail) {
    const std::string bytes = ReadFileBytes(APPGEN_SOURCE_DIR "/tests/golden/FULL.COD");
    DeliverySettings settings;
    settings.spool_dir = spool.string();
    settings.source = "ssh 198.51.100.9";
    settings.mail = mail;
    settings.tell_staff = [](const std::string& message) { ADD_FAILURE() << message; };
    for (int i = 0; i < count; ++i) {
        std::string file = std::to_string(i);
        file.insert(0, 1, 'A');
        file += ".COD";
        const ShortText name(file);
        ASSERT_FALSE(Deliver(Application{name, "coder", bytes}, settings));
    }
}

std::size_t Queued(const fs::path& spool) {
    return fs::exists(spool / "outgoing") ? static_cast<std::size_t>(std::distance(
                                                fs::directory_iterator(spool / "outgoing"), fs::directory_iterator{}))
                                          : 0;
}

TEST(HandOff, AFailedHandOffIsLoggedAndHandedOverLaterOnceOnly) {
    ScratchDirectory dir;
    struct Case {
        const char* what;
        std::string sendmail;
        std::string logged;
    };
    std::ofstream("hang") << "#!/bin/sh\nexec sleep 30\n";
    std::ofstream("half") << "#!/bin/sh\ndd bs=100 count=1 of=/dev/null 2>/dev/null\nexit 0\n";
    fs::permissions("hang", fs::perms(0755));
    fs::permissions("half", fs::perms(0755));
    const std::vector<Case> cases = {
        {"exit 75", FailingSendmail(fs::current_path()), "sendmail exited with 75 (try again later): mail host down"},
        // The program itself is missing, not a directory.
        {"missing", "/nonexistent/sendmail", "sendmail /nonexistent/sendmail cannot run: no such file or directory"},
        {"hanging", (fs::current_path() / "hang").string(), "sendmail gave no answer within 1 s"},
        // A yes from a sendmail that never read the whole message is no hand-off.
        {"read part", (fs::current_path() / "half").string(), "sendmail read 100 of "},
    };
    fs::create_directory("spool");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const std::string file = "A" + std::to_string(i) + ".COD";
        const auto start = Clock::now();
        std::string before = std::to_string(i);
        DeliverySettings settings;
        settings.spool_dir = "spool";
        settings.source = "ssh 198.51.100.9";
        settings.mail = MailThrough(cases[i].sendmail);
        ASSERT_FALSE(Deliver(Application{ShortText(file), "coder", ReadFileBytes(APPGEN_SOURCE_DIR "/tests/golden/FULL.COD")},
                             settings));
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
        const auto lines = MailLines("spool");
        ASSERT_EQ(lines.size(), i + 1);
        EXPECT_EQ(lines.back()[0], file);
        EXPECT_EQ(lines.back()[1], "failed");
        EXPECT_TRUE(lines.back()[2].starts_with(cases[i].logged)) << lines.back()[2];
        EXPECT_TRUE(fs::exists("spool/" + file));
        EXPECT_EQ(Queued("spool"), i + 1);
    }

    const MailSettings settings = MailThrough(KeepingSendmail(fs::current_path()));
    std::vector<std::string> errors;
    EXPECT_EQ(RunMailPending("spool", settings, [&](const std::string& e) { errors.push_back(e); }), 0);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(RunMailPending("spool", settings, [&](const std::string& e) { errors.push_back(e); }), 0);
    EXPECT_TRUE(errors.empty()) << errors.front();
    const auto messages = Outbox(fs::current_path());
    ASSERT_EQ(messages.size(), cases.size());
    std::set<std::string> subjects;
    for (const std::string& m : messages) {
        const std::size_t at = m.find("Subject: ");
        subjects.insert(m.substr(at, m.find("\r\n", at) - at));
    }
    EXPECT_EQ(subjects, (std::set<std::string>{"Subject: Coder application A0.COD from ssh 198.51.100.9",
                                               "Subject: Coder application A1.COD from ssh 198.51.100.9",
                                               "Subject: Coder application A2.COD from ssh 198.51.100.9",
                                               "Subject: Coder application A3.COD from ssh 198.51.100.9"}));
    EXPECT_EQ(Queued("spool"), 0u);
}

// The export says mailed from the queue too: an application whose entry is
// still queued is not mailed, though a line of the log says it was handed.
TEST(HandOff, TheExportSaysMailedOnlyOnceTheQueueHasLetGo) {
    ScratchDirectory dir;
    fs::create_directory("spool");
    Spool("spool", 2, MailThrough(FailingSendmail(fs::current_path())));
    ASSERT_EQ(RunMailPending("spool", MailThrough(KeepingSendmail(fs::current_path())), [](const std::string&) {}), 0);
    DeliverySettings settings;
    settings.spool_dir = "spool";
    settings.mail = MailThrough(FailingSendmail(fs::current_path()));
    ASSERT_FALSE(Deliver(Application{ShortText("B0.COD"), "coder", ReadFileBytes(APPGEN_SOURCE_DIR "/tests/golden/FULL.COD")},
                         settings));
    std::ofstream("spool/applications.log", std::ios::app) << "2026-01-01T00:00:00Z\tB0.COD\tmail\thanded\tto x@y\n";
    const auto exported = staff::ExportDirectory("spool", {});
    ASSERT_TRUE(exported && exported->text);
    std::map<std::string, bool> mailed;
    std::istringstream lines(*exported->text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find("\"file\":\"") + 8;
        mailed[line.substr(at, line.find('"', at) - at)] = line.find("\"mailed\":true") != std::string::npos;
    }
    EXPECT_EQ(mailed, (std::map<std::string, bool>{{"A0.COD", true}, {"A1.COD", true}, {"B0.COD", false}}));
}

// The real program's --mail-pending over a spool whose log cannot help:
// every application queued with its delivery goes out once, however many
// runs follow, whatever became of the log.
TEST(HandOff, TheQueueHandsOverOnceWhateverTheLogIs) {
    struct Case {
        const char* what;
        void (*spoil)();  // before the delivery
    } cases[] = {
        // The hand-off's line cannot be written: no run may mail it again.
        {"a link", [] {
             fs::remove("spool/applications.log");
             fs::create_symlink("../elsewhere", "spool/applications.log");
         }},
        // Not even the delivery's line: it is mailed all the same.
        {"a directory", [] {
             fs::remove("spool/applications.log");
             fs::create_directory("spool/applications.log");
         }},
        // A last line cut short, that the next line is glued onto.
        {"cut", [] { std::ofstream("spool/applications.log", std::ios::app) << "2026-01-01T00:00:00Z\tOLD.COD\tco"; }},
        // Past 64 MiB.
        {"large", [] {
             std::ofstream log("spool/applications.log", std::ios::app | std::ios::binary);
             const std::string line = "2026-01-01T00:00:00Z\tOLD.COD\tcoder\t10\tlocal\n";
             std::string block;
             while (block.size() < (std::size_t{1} << 20)) block += line;
             for (int i = 0; i < 65; ++i) log << block;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory dir;
        fs::create_directory("spool");
        ASSERT_FALSE(CheckSpool("spool"));
        std::ofstream("elsewhere") << "";
        c.spoil();
        DeliverySettings settings;
        settings.spool_dir = "spool";
        settings.mail = MailThrough(FailingSendmail(fs::current_path()));
        settings.tell_staff = [](const std::string&) {};
        ASSERT_FALSE(Deliver(Application{ShortText("AB.COD"), "coder", ReadFileBytes(APPGEN_SOURCE_DIR "/tests/golden/FULL.COD")},
                             settings));
        const std::string run = std::string("'") + APPGEN_BINARY + "' --mail-pending spool --mail staff@example.org" +
                                " --mail-from appgen@front1 --sendmail '" + KeepingSendmail(fs::current_path()) +
                                "' 2>>errors";
        for (int i = 0; i < 3; ++i) EXPECT_EQ(std::system(run.c_str()), 0) << "run " << i;
        EXPECT_EQ(ReadFileBytes("errors"), "");
        EXPECT_EQ(Outbox(fs::current_path()).size(), 1u);
        EXPECT_EQ(Queued("spool"), 0u);
        EXPECT_EQ(ReadFileBytes("elsewhere"), "");
    }
}

// A hand-off that cannot go on stays pending, named on standard error with
// status 1; an application the staff removed is said once, then forgotten.
TEST(HandOff, PendingIsNamedAndARemovedFileIsSaidOnce) {
    ScratchDirectory dir;
    fs::create_directory("spool");
    Spool("spool", 2, MailThrough(FailingSendmail(fs::current_path())));
    const std::string failing = std::string("'") + APPGEN_BINARY + "' --mail-pending spool --mail staff@example.org" +
                                " --mail-from appgen@front1 --sendmail '" + FailingSendmail(fs::current_path()) +
                                "' 2>errors";
    int status = std::system(failing.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(ReadFileBytes("errors"),
              "appgen: A0.COD: not handed off: sendmail exited with 75 (try again later): mail host down\n"
              "appgen: A1.COD: not handed off: sendmail exited with 75 (try again later): mail host down\n");
    fs::remove("spool/A0.COD");
    const std::string working = std::string("'") + APPGEN_BINARY + "' --mail-pending spool --mail staff@example.org" +
                                " --mail-from appgen@front1 --sendmail '" + KeepingSendmail(fs::current_path()) +
                                "' 2>errors";
    EXPECT_EQ(std::system(working.c_str()), 0);
    EXPECT_EQ(ReadFileBytes("errors"), "appgen: A0.COD: not handed off: the file is gone\n");
    EXPECT_EQ(Outbox(fs::current_path()).size(), 1u);
    EXPECT_EQ(std::system(working.c_str()), 0);
    EXPECT_EQ(ReadFileBytes("errors"), "");
    EXPECT_EQ(Queued("spool"), 0u);
}

// Several hundred runs of the real program delivering with mail, each
// killed (SIGKILL) at a random moment, then one --mail-pending: every
// application in the spool went to the mail system once; twice only where
// sendmail had taken the message and the kill came before its entry was
// removed; none that the spool does not hold. APPGEN_KILL_TRIALS sets how
// many runs (300 by default).
TEST(HandOff, KilledAnywhereAnApplicationIsHandedOverOnceOrStaysQueued) {
    int trials = 300;
    if (const char* given = std::getenv("APPGEN_KILL_TRIALS")) trials = std::max(1, std::atoi(given));
    ScratchDirectory dir;
    fs::create_directory("spool");
    fs::create_directory("outbox");
    const fs::path here = fs::current_path();
    // Each message whole or not at all, and a mark while sendmail runs.
    std::ofstream("sendmail") << "#!/bin/sh\n: > \"" << here.string() << "/running.$$\"\n"
                              << "cat > \"" << here.string() << "/outbox/.$$\"\n"
                              << "mv \"" << here.string() << "/outbox/.$$\" \"" << here.string() << "/outbox/$$.$(date +%s%N)\"\n"
                              << "rm -f \"" << here.string() << "/running.$$\"\n";
    fs::permissions("sendmail", fs::perms(0755));
    const std::string sendmail = (here / "sendmail").string();
    const std::size_t fields = model::Kinds()[1].fields.size();  // the coder's
    const auto script_for = [&](int i) {
        std::string script = "2\n";
        for (std::size_t f = 0; f < fields; ++f) script += f == 1 ? "17\n" : "a\n";
        return script + "K" + std::to_string(i) + "\n5\n";
    };
    const auto messages_for = [&](int i) {
        const std::string subject = "application K" + std::to_string(i) + ".COD from";
        int count = 0;
        for (const auto& entry : fs::directory_iterator("outbox")) {
            if (entry.path().filename().string()[0] == '.') continue;
            if (ReadFileBytes(entry.path()).find(subject) != std::string::npos) ++count;
        }
        return count;
    };
    const auto queued_for = [&](int i) {
        if (!fs::exists("spool/outgoing")) return false;
        const std::string prefix = "K" + std::to_string(i) + ".COD.";
        for (const auto& entry : fs::directory_iterator("spool/outgoing")) {
            if (entry.path().filename().string().starts_with(prefix)) return true;
        }
        return false;
    };
    const auto sendmail_running = [&] {
        for (const auto& entry : fs::directory_iterator(here)) {
            if (entry.path().filename().string().starts_with("running.")) return true;
        }
        return false;
    };
    const auto run = [&](int i) {
        std::ofstream(here / "input", std::ios::binary | std::ios::trunc) << script_for(i);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int in = ::open("input", O_RDONLY);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(in, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl(APPGEN_BINARY, "appgen", "--plain", "--spool", "spool", "--spool-per-hour", "0", "--mail",
                    "staff@example.org", "--mail-from",
                    "appgen@front1", "--sendmail", sendmail.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid;
    };
    // How long a whole run takes: the kills fall anywhere within it.
    const auto start = Clock::now();
    const pid_t first = run(-1);
    int status = 0;
    ::waitpid(first, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(messages_for(-1), 1);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();

    struct Trial {
        bool queued = false;  // its entry was still queued when the run was killed
    };
    std::vector<Trial> trial(static_cast<std::size_t>(trials));
    // A third anywhere in the run, the rest in its second half, where the
    // delivery and the hand-off are.
    std::mt19937 random(20270104);
    std::uniform_int_distribution<long> anywhere(0, static_cast<long>(whole * 12 / 10));
    std::uniform_int_distribution<long> late(static_cast<long>(whole / 2), static_cast<long>(whole * 12 / 10));
    for (int i = 0; i < trials; ++i) {
        const pid_t pid = run(i);
        ::usleep(static_cast<useconds_t>(i % 3 == 0 ? anywhere(random) : late(random)));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        trial[static_cast<std::size_t>(i)] = {queued_for(i)};
    }
    // A sendmail the killed run had started goes on by itself and finishes.
    ::usleep(100000);
    for (int wait = 0; wait < 500 && sendmail_running(); ++wait) ::usleep(10000);
    std::vector<std::string> errors;
    EXPECT_EQ(RunMailPending("spool", MailThrough(sendmail, 10000), [&](const std::string& e) { errors.push_back(e); }), 0)
        << (errors.empty() ? "" : errors.front());
    int delivered = 0, repeats = 0, queued = 0;
    for (int i = 0; i < trials; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        const Trial& t = trial[static_cast<std::size_t>(i)];
        const int sent = messages_for(i);
        queued += t.queued ? 1 : 0;
        if (!fs::exists("spool/K" + std::to_string(i) + ".COD")) {
            EXPECT_EQ(sent, 0) << "mail of an application the spool does not hold";
            continue;
        }
        ++delivered;
        // The window: the killed run's sendmail had the message (and went
        // on), the kill came before the entry was removed.
        if (sent == 2 && t.queued) {
            ++repeats;
            continue;
        }
        EXPECT_EQ(sent, 1) << (t.queued ? "left queued by the kill" : "handed over before the kill");
    }
    EXPECT_TRUE(!fs::exists("spool/outgoing") || fs::is_empty("spool/outgoing"));
    std::printf("a whole run %lld us; %d runs killed: %d applications in the spool, %d left queued by the kill, %d repeats in the window\n",
                static_cast<long long>(whole), trials, delivered, queued, repeats);
    EXPECT_GT(delivered, 0) << "no kill came after a delivery";
}

// Two --mail-pending at once over one spool, each sendmail slow enough that
// they overlap: every application still reaches the mail system once.
TEST(HandOff, TwoPendingRunsAtOnceHandEachApplicationOverOnce) {
    constexpr int kFiles = 12;
    ScratchDirectory dir;
    fs::create_directory("spool");
    Spool("spool", kFiles, MailThrough(FailingSendmail(fs::current_path())));
    const std::string sendmail = KeepingSendmail(fs::current_path(), "sleep 0.05");
    const std::string run = std::string("'") + APPGEN_BINARY + "' --mail-pending spool --mail staff@example.org --sendmail '" +
                            sendmail + "' --mail-timeout 10";
    ASSERT_EQ(std::system(("(" + run + " & " + run + " & wait) 2>errors").c_str()), 0);
    EXPECT_EQ(ReadFileBytes("errors"), "");
    const auto messages = Outbox(fs::current_path());
    EXPECT_EQ(messages.size(), static_cast<std::size_t>(kFiles));
    std::multiset<std::string> handed;
    for (const auto& line : MailLines("spool")) {
        if (line[1] == "handed") handed.insert(line[0]);
    }
    EXPECT_EQ(handed.size(), static_cast<std::size_t>(kFiles));
    for (const std::string& file : handed) EXPECT_EQ(handed.count(file), 1u) << file;
}

// The sender, given or the default, is the envelope's sender too (sendmail
// -f), so that a bounce goes back to it and not to the account appgen runs
// as; the default names the host in full, as its mail system names it.
TEST(HandOff, TheSenderIsTheEnvelopesSenderToo) {
    ScratchDirectory dir;
    std::ofstream("sendmail") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n"
                                 "cat > \"$(dirname \"$0\")/message\"\n";
    fs::permissions("sendmail", fs::perms(0755));
    const std::string sendmail = (fs::current_path() / "sendmail").string();
    for (const std::string from : {"group@example.org", ""}) {
        SCOPED_TRACE(from);
        fs::remove_all("spool");
        fs::create_directory("spool");
        // The message is queued as the delivery made it, with the sender of
        // the options --mail-pending is given too.
        const std::string sender = from.empty() ? "appgen@" + FullMachineName() : from;
        MailSettings mail = MailThrough(FailingSendmail(fs::current_path()));
        mail.from = sender;
        Spool("spool", 1, mail);
        const std::string run = std::string("'") + APPGEN_BINARY + "' --mail-pending spool --mail staff@example.org" +
                                (from.empty() ? "" : " --mail-from " + from) + " --sendmail '" + sendmail + "'";
        ASSERT_EQ(std::system(run.c_str()), 0);
        EXPECT_EQ(ReadFileBytes("args"), "-t\n-oi\n-f\n" + sender + "\n");
        EXPECT_TRUE(ReadFileBytes("message").starts_with("From: " + sender + "\r\n"));
    }

    std::ofstream("mailname") << "front1.example.org\n";
    EXPECT_EQ(FullMachineName("mailname"), "front1.example.org");
    std::ofstream("mailname") << "not a host name\n";
    EXPECT_EQ(FullMachineName("mailname"), FullMachineName("missing"));
    EXPECT_FALSE(FullMachineName("missing").empty());
}

}  // namespace
}  // namespace appgen
