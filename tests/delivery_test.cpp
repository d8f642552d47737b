// Delivery of the application file: names that are not regular files, writes
// that fail, leaving after a failure, and the spool that many applicants share.
// Runs that could hang or that limit the process run in a child of their own,
// with a bound on how long they may take.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "black_box.h"
#include "delivery/delivery.h"
#include "model/spool_log.h"
#include "forms/forms.h"
#include "shell/program.h"
#include "system/files.h"
#include "system/replace_file.h"
#include "failing_disk.h"
#include "test_console.h"

namespace appgen {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::ScratchDirectory;

constexpr int kChildTimeoutMs = 10000;

// ---------------------------------------------------------------- children

// What a child handed back: its values, and whether it ended by itself in time.
struct ChildResult {
    bool ended = false;
    int status = -1;
    std::vector<std::string> values;
};

void WriteAllTo(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// Runs `body` in a forked child; the strings it returns come back through a
// pipe. A child that takes longer than `timeout_ms` is killed.
ChildResult InChild(const std::function<std::vector<std::string>()>& body, int timeout_ms = kChildTimeoutMs) {
    int out[2];
    if (::pipe(out) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        std::string packed;
        for (const std::string& value : body()) packed += std::to_string(value.size()) + ":" + value;
        WriteAllTo(out[1], packed);
        ::_exit(0);
    }
    ::close(out[1]);
    ChildResult result;
    std::string packed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{out[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[4096];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) {
            result.ended = n == 0;
            break;
        }
        packed.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (!result.ended) ::kill(pid, SIGKILL);
    ::waitpid(pid, &result.status, 0);
    for (std::size_t at = 0; at < packed.size();) {
        const std::size_t colon = packed.find(':', at);
        const std::size_t length = std::stoul(packed.substr(at, colon - at));
        result.values.push_back(packed.substr(colon + 1, length));
        at = colon + 1 + length;
    }
    return result;
}

// ---------------------------------------------------------------- one applicant

std::vector<std::string> ArtistAnswers() {
    std::vector<std::string> answers;
    for (std::size_t i = 1; i <= kArtistForm.fields.size(); ++i) answers.push_back(std::string("d").append(std::to_string(i)));
    return answers;
}

std::string ArtistFile() { return testing::ApplicationBytes(testing::kBlackBoxKinds[0].title, ArtistAnswers()); }

// The same text as the terminal gets it when the applicant leaves.
std::string ArtistText() {
    std::string text = "           ARTIST APP\n" + std::string(80, '-') + "\n";
    for (const auto& a : ArtistAnswers()) text += "\u2514\u2500\u2500\u25A0" + a + "\n";
    return text;
}

// How one applicant's run ended and what row 4 said on the way.
struct Applicant {
    int exit_code = -1;
    std::string report;
    std::vector<std::string> messages;  // each distinct message of row 4, in order
};

// Fills the artist form on the scripted console and types each of `names` at
// the name prompt; then Ctrl-C when `leave`, else Quit from the menu.
// What the applicants of a test deliver with.
DeliverySettings g_delivery;

Applicant RunApplicant(const std::vector<std::string>& names, bool leave) {
    testing::Script s = testing::Script{}.After(100).Type("k").Enter();
    for (const auto& a : ArtistAnswers()) s.Type(a).Enter();
    for (const auto& name : names) s.After(100).Type(name).Enter();
    s.After(100);
    if (leave) {
        s.Break();
    } else {
        s.Extended(72).Enter();
    }
    const testing::Outcome outcome = testing::RunScripted(
        [] {
            ProgramState program;
            program.delivery = g_delivery;
            RunProgram(program);
        },
        s, SessionSettings{});
    Applicant applicant{outcome.exit_code, outcome.report, {}};
    for (const testing::Frame& f : outcome.frames) {
        const std::string row4 = testing::RowText(f.screen, 4);
        if (row4.rfind("Cannot", 0) == 0 && (applicant.messages.empty() || applicant.messages.back() != row4)) {
            applicant.messages.push_back(row4);
        }
    }
    return applicant;
}

std::vector<std::string> Packed(const Applicant& a) {
    std::vector<std::string> values{std::to_string(a.exit_code), a.report};
    values.insert(values.end(), a.messages.begin(), a.messages.end());
    return values;
}

Applicant Unpacked(const ChildResult& r) {
    Applicant a;
    if (r.values.size() < 2) return a;
    a.exit_code = std::stoi(r.values[0]);
    a.report = r.values[1];
    a.messages.assign(r.values.begin() + 2, r.values.end());
    return a;
}

// Row 4's message as the applicant sees it: the reason, and that Ctrl-C leaves.
std::string Row4(const std::string& message) {
    std::string row = message;
    row.resize(79 - 13, ' ');
    return row + "Ctrl-C Leaves" + " ";
}

std::set<std::string> Entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// ---------------------------------------------------------------- names that are not files

struct NotAFile {
    const char* what;
    void (*make)(const char* name);
    const char* reason;
    bool (*still)(const struct stat&);
};

void MakeFifo(const char* name) { ASSERT_EQ(::mkfifo(name, 0644), 0); }
void MakeLink(const char* name) { ASSERT_EQ(::symlink("victim.txt", name), 0); }
void MakeDanglingLink(const char* name) { ASSERT_EQ(::symlink("nowhere/victim.txt", name), 0); }
void MakeDirectory(const char* name) { ASSERT_EQ(::mkdir(name, 0755), 0); }
void MakeSocket(const char* name) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, name);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

const NotAFile kNotFiles[] = {
    {"fifo", MakeFifo, "it is not a regular file", [](const struct stat& s) { return S_ISFIFO(s.st_mode); }},
    {"symlink", MakeLink, "it is not a regular file", [](const struct stat& s) { return S_ISLNK(s.st_mode); }},
    {"dangling symlink", MakeDanglingLink, "it is not a regular file",
     [](const struct stat& s) { return S_ISLNK(s.st_mode); }},
    {"socket", MakeSocket, "it is not a regular file", [](const struct stat& s) { return S_ISSOCK(s.st_mode); }},
    {"directory", MakeDirectory, "it is a directory", [](const struct stat& s) { return S_ISDIR(s.st_mode); }},
};

// The name is refused at once with its reason, nothing behind it is opened,
// followed or replaced, and the next name gets every answer.
TEST(Delivery, WhatIsNotARegularFileIsRefusedAtOnceAndNeverFollowed) {
    for (const NotAFile& c : kNotFiles) {
        SCOPED_TRACE(c.what);
        ScratchDirectory dir;
        std::ofstream("victim.txt") << "keep me";
        c.make("AB.ART");
        const ChildResult child = InChild([] { return Packed(RunApplicant({"AB", "OK"}, false)); });
        if (!child.ended) {
            ADD_FAILURE() << "the program hung on the name";
            continue;
        }
        const Applicant a = Unpacked(child);
        EXPECT_EQ(a.exit_code, 0);
        ASSERT_EQ(a.messages.size(), 1u);
        EXPECT_EQ(a.messages[0], Row4(std::string("Cannot create AB.ART: ") + c.reason));
        EXPECT_EQ(ReadFileBytes("OK.ART"), ArtistFile());
        EXPECT_EQ(ReadFileBytes("victim.txt"), "keep me");
        struct stat st {};
        ASSERT_EQ(::lstat("AB.ART", &st), 0);
        EXPECT_TRUE(c.still(st)) << "AB.ART was replaced";
        EXPECT_EQ(Entries("."), (std::set<std::string>{"AB.ART", "OK.ART", "victim.txt"}));
    }
}

// ---------------------------------------------------------------- failures and leaving

struct Failing {
    const char* what;
    void (*set_up)();  // in the child, before the run
    std::string message;
    std::string error_line;
    int code;
};

// A file may not grow past 100 bytes; SIGXFSZ keeps its default, which ends a
// process whose write goes past the limit unless the write is guarded.
void LimitFileSize() {
    std::signal(SIGXFSZ, SIG_DFL);
    rlimit limit{100, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

// The directory the program runs in is gone.
void RemoveDirectory() {
    fs::create_directory("gone");
    fs::current_path("gone");
    fs::remove("../gone");
}

const Failing kFailing[] = {
    {"file size limit", LimitFileSize, "Cannot write %s: the file is too large", "Runtime error 101 at 0020.", 101},
    {"directory removed", RemoveDirectory, "Cannot create %s: no such directory", "Runtime error 003 at 0010.", 3},
};

// Every name fails: each failure is said on row 4 with the way out; leaving
// then gives the application back on standard output with the last failure's
// report and code; an older file of the name is whole and nothing is left over.
TEST(Delivery, AFailedDeliveryAsksAgainAndLeavingGivesTheApplicationBack) {
    const std::string old_file(880, 'o');
    for (const Failing& c : kFailing) {
        SCOPED_TRACE(c.what);
        ScratchDirectory dir;
        std::ofstream("OLD.ART", std::ios::binary) << old_file;
        const ChildResult child = InChild([&] {
            c.set_up();
            return Packed(RunApplicant({"OLD", "NEW"}, true));
        });
        if (!child.ended || !WIFEXITED(child.status)) {
            ADD_FAILURE() << "the run did not end by itself: signal " << WTERMSIG(child.status);
            continue;
        }
        const Applicant a = Unpacked(child);
        EXPECT_EQ(a.exit_code, c.code);
        EXPECT_EQ(a.report, ArtistText() + c.error_line);
        char old_message[80], new_message[80];
        std::snprintf(old_message, sizeof old_message, c.message.c_str(), "OLD.ART");
        std::snprintf(new_message, sizeof new_message, c.message.c_str(), "NEW.ART");
        EXPECT_EQ(a.messages, (std::vector<std::string>{Row4(old_message), Row4(new_message)}));
        EXPECT_EQ(ReadFileBytes("OLD.ART"), old_file);
        EXPECT_EQ(Entries("."), (std::set<std::string>{"OLD.ART"}));
    }
}

// ---------------------------------------------------------------- the spool

// The spool for the scripted program, taken back after the test.
class SpoolFor {
public:
    explicit SpoolFor(const fs::path& dir, SpoolLimits limits = {}) {
        g_delivery = DeliverySettings{dir.string(), "ssh 10.0.0.7", std::nullopt, nullptr, limits, {}};
    }
    ~SpoolFor() { g_delivery = DeliverySettings{}; }
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1) {
        fields.push_back(line.substr(at, tab - at));
    }
    fields.push_back(line.substr(at));
    return fields;
}

const std::regex kUtcTime("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z");

TEST(Spool, ATakenNameIsNeverReplacedAndTheApplicantChoosesAnother) {
    ScratchDirectory dir;
    fs::create_directory("spool");
    std::ofstream("spool/AB.ART") << "first applicant";
    ASSERT_EQ(::symlink("../victim.txt", "spool/LN.ART"), 0);
    const SpoolFor spool("spool");
    const Applicant a = RunApplicant({"AB", "LN", "CD"}, false);
    EXPECT_EQ(a.exit_code, 0);
    EXPECT_EQ(a.messages, (std::vector<std::string>{Row4("Cannot create AB.ART: the name is taken"),
                                                    Row4("Cannot create LN.ART: the name is taken")}));
    EXPECT_EQ(ReadFileBytes("spool/AB.ART"), "first applicant");
    EXPECT_EQ(ReadFileBytes("spool/CD.ART"), ArtistFile());
    EXPECT_FALSE(fs::exists("victim.txt"));
    EXPECT_TRUE(fs::is_empty("spool/tmp"));
    const auto log = Lines(ReadFileBytes("spool/applications.log"));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0] + "\n", model::kLogHeader);
    const auto fields = Fields(log[1]);
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_TRUE(std::regex_match(fields[0], kUtcTime)) << fields[0];
    EXPECT_EQ(fields[1], "CD.ART");
    EXPECT_EQ(fields[2], "artist");
    EXPECT_EQ(fields[3], std::to_string(ArtistFile().size()));
    EXPECT_EQ(fields[4], "ssh 10.0.0.7");
    // The staff and the mail read the line through the model: it reads it as written.
    const auto line = model::ParseLogLine(log[1]);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->file, "CD.ART");
    EXPECT_EQ(line->source, "ssh 10.0.0.7");
    EXPECT_EQ(model::FormatLogLine(*line), log[1] + "\n");
}

// The move into the spool, both ways the spool has of moving without
// replacing (the rename, and the link and removal of a file system without
// it): a taken name, a file's or a dangling link's, is refused and left as
// it was, the file keeps its place under tmp/ for another name, and a whole
// delivery (the log made, the application moved in) lands the same.
TEST(Spool, EitherWayOfMovingInRefusesATakenNameAndLosesNothing) {
    for (const MoveWay way : {MoveWay::kRenameOrLink, MoveWay::kLink}) {
        SCOPED_TRACE(way == MoveWay::kLink ? "link and remove" : "rename");
        ScratchDirectory dir;
        fs::create_directory("spool");
        std::ofstream("spool/AB.ART") << "first applicant";
        ASSERT_EQ(::symlink("../victim.txt", "spool/LN.ART"), 0);
        auto disk = OpenSpoolDirectory("spool", model::kLogName, way);
        ASSERT_TRUE(disk);
        auto made = (*disk)->CreateTemporary("move.", false);
        ASSERT_TRUE(made);
        DiskFile& file = *made;
        ASSERT_FALSE((*disk)->Write(file, "second applicant"));
        const std::string in_tmp = file.name;
        for (const char* taken : {"AB.ART", "LN.ART"}) {
            const auto refused = (*disk)->MoveTo(file, taken, false);
            ASSERT_TRUE(refused) << taken;
            EXPECT_EQ(refused->cause, Cause::kExists) << taken;
            EXPECT_EQ(file.name, in_tmp);
            EXPECT_EQ(ReadFileBytes("spool/" + in_tmp), "second applicant");
        }
        EXPECT_EQ(ReadFileBytes("spool/AB.ART"), "first applicant");
        EXPECT_TRUE(fs::is_symlink("spool/LN.ART"));
        EXPECT_FALSE(fs::exists("victim.txt"));
        ASSERT_FALSE((*disk)->MoveTo(file, "CD.ART", false));
        EXPECT_EQ(file.name, "CD.ART");
        EXPECT_FALSE((*disk)->Close(file));
        EXPECT_EQ(ReadFileBytes("spool/CD.ART"), "second applicant");
        EXPECT_TRUE(fs::is_empty("spool/tmp"));

        EXPECT_FALSE(DeliverToSpool(**disk, "spool", Application{ShortText("EF.ART"), "artist", ArtistFile()}, {}));
        EXPECT_EQ(ReadFileBytes("spool/EF.ART"), ArtistFile());
        const auto log = Lines(ReadFileBytes("spool/applications.log"));
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0] + "\n", model::kLogHeader);
        EXPECT_TRUE(fs::is_empty("spool/tmp"));
    }
}

// A mail system that fails (exit 75, no sendmail, no answer): the applicant
// goes on as after any delivery, within the time limit, the application is in
// the spool, and the log says it was not handed off.
TEST(Spool, AFailingMailSystemNeverCostsTheApplicantTheApplication) {
    ScratchDirectory dir;
    std::ofstream("fail75") << "#!/bin/sh\ncat >/dev/null\nexit 75\n";
    std::ofstream("hang") << "#!/bin/sh\nexec sleep 30\n";
    fs::permissions("fail75", fs::perms(0755));
    fs::permissions("hang", fs::perms(0755));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {(fs::current_path() / "fail75").string(), "sendmail exited with 75"},
        {"/nonexistent/sendmail", "sendmail /nonexistent/sendmail cannot run"},
        {(fs::current_path() / "hang").string(), "sendmail gave no answer within 1 s"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first);
        const fs::path spool = "spool" + std::to_string(i);
        fs::create_directory(spool);
        const SpoolFor spooled(spool);
        MailSettings mail;
        mail.to = "staff@example.org";
        mail.from = "appgen@front1";
        mail.sendmail = cases[i].first;
        mail.timeout_ms = 1000;
        g_delivery.mail = mail;
        const auto start = std::chrono::steady_clock::now();
        const Applicant a = RunApplicant({"AB"}, false);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
        EXPECT_EQ(a.exit_code, 0);
        EXPECT_TRUE(a.messages.empty()) << a.messages.front();
        EXPECT_EQ(ReadFileBytes(spool / "AB.ART"), ArtistFile());
        const auto log = Lines(ReadFileBytes(spool / "applications.log"));
        ASSERT_EQ(log.size(), 3u);
        const auto fields = Fields(log[2]);
        ASSERT_EQ(fields.size(), 5u);
        EXPECT_EQ(fields[1], "AB.ART");
        EXPECT_EQ(fields[2], "mail");
        EXPECT_EQ(fields[3], "failed");
        EXPECT_TRUE(fields[4].starts_with(cases[i].second)) << fields[4];
    }
}

Application AppOf(const ShortText& name, const std::string& bytes) { return Application{name, "coder", bytes}; }

// Delivers to the spool `dir` on the real disk, or through `through` over it.
std::optional<FileFailure> DeliverTo(const std::string& dir, const Application& application,
                                     const DeliverySettings& settings = {},
                                     const std::function<std::unique_ptr<SpoolDisk>(SpoolDisk&)>& through = {}) {
    auto disk = OpenSpoolDirectory(dir, model::kLogName);
    if (!disk) return FileFailure{IoPlace::kCreate, 3, ShortText(disk.failure().why)};
    if (!through) return DeliverToSpool(**disk, dir, application, settings);
    const auto over = through(**disk);
    return DeliverToSpool(*over, dir, application, settings);
}

// For a delivery in a child: whom it tells, what it waits for.
int g_ready_fd = -1;
int g_gate_fd = -1;

// Applicants who all type the same name at the same moment: each application
// lands once, under a name of its own, whole, and with its own log line. All
// of them have their file written and synced before the first moves it in, so
// the move alone decides who gets the name.
TEST(Spool, ManyApplicantsDeliveringOneNameAtOnceEachLandOnce) {
    constexpr int kApplicants = 20;
    {
        ScratchDirectory dir;
        fs::create_directory("spool");
        int gate[2], ready[2];
        ASSERT_EQ(::pipe(gate), 0);
        ASSERT_EQ(::pipe(ready), 0);
        std::vector<pid_t> children;
        std::vector<int> answers;
        for (int i = 0; i < kApplicants; ++i) {
            int out[2];
            ASSERT_EQ(::pipe(out), 0);
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(gate[1]);
                g_gate_fd = gate[0];
                g_ready_fd = ready[1];
                const std::string bytes = "applicant " + std::to_string(i) + "\r\n" + std::string(3000, 'x') + "\r\n";
                DeliverySettings settings;
                settings.source = "applicant " + std::to_string(i);
                const auto gated = [](SpoolDisk& real) {
                    auto disk = std::make_unique<testing::FailingDisk>(real);
                    disk->before = [](const std::string& call, const std::string&) {
                        static bool first = true;
                        if (call != "MoveTo" || !first) return;
                        first = false;
                        WriteAllTo(g_ready_fd, "!");
                        char go;
                        (void)!::read(g_gate_fd, &go, 1);  // every applicant moves in when the gate closes
                    };
                    return std::unique_ptr<SpoolDisk>(std::move(disk));
                };
                for (int k = 0; k < 100; ++k) {
                    const std::string name = k == 0 ? "SAME.COD" : "SAME" + std::to_string(k) + ".COD";
                    const auto failure = DeliverTo("spool", AppOf(ShortText(name), bytes), settings, gated);
                    if (!failure) {
                        WriteAllTo(out[1], name);
                        ::_exit(0);
                    }
                    if (failure->problem.View() != "the name is taken") ::_exit(2);
                }
                ::_exit(3);
            }
            ::close(out[1]);
            children.push_back(pid);
            answers.push_back(out[0]);
        }
        ::close(ready[1]);
        int waiting = 0;
        for (char b[kApplicants]; waiting < kApplicants;) {
            pollfd p{ready[0], POLLIN, 0};
            if (::poll(&p, 1, kChildTimeoutMs) != 1) break;
            const ssize_t n = ::read(ready[0], b, sizeof b);
            if (n <= 0) break;
            waiting += static_cast<int>(n);
        }
        ::close(ready[0]);
        EXPECT_EQ(waiting, kApplicants) << "not every applicant reached the move";
        ::close(gate[0]);
        ::close(gate[1]);
        std::map<std::string, int> landed;  // file name -> applicant
        for (int i = 0; i < kApplicants; ++i) {
            int status = -1;
            ::waitpid(children[i], &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "applicant " << i;
            char name[64] = {};
            (void)!::read(answers[i], name, sizeof name - 1);
            ::close(answers[i]);
            EXPECT_TRUE(landed.emplace(name, i).second) << name << " given twice";
        }
        ASSERT_EQ(landed.size(), static_cast<std::size_t>(kApplicants));
        for (const auto& [name, i] : landed) {
            EXPECT_EQ(ReadFileBytes("spool/" + name),
                      "applicant " + std::to_string(i) + "\r\n" + std::string(3000, 'x') + "\r\n");
        }
        auto entries = Entries("spool");
        EXPECT_EQ(entries.size(), landed.size() + 2) << "the files, tmp and the log only";
        EXPECT_TRUE(fs::is_empty("spool/tmp"));
        const auto log = Lines(ReadFileBytes("spool/applications.log"));
        ASSERT_EQ(log.size(), 1u + kApplicants);
        EXPECT_EQ(log[0] + "\n", model::kLogHeader);
        std::map<std::string, std::string> logged;  // file name -> size and source
        for (std::size_t l = 1; l < log.size(); ++l) {
            const auto fields = Fields(log[l]);
            ASSERT_EQ(fields.size(), 5u) << log[l];
            EXPECT_TRUE(logged.emplace(fields[1], fields[3] + " " + fields[4]).second) << fields[1] << " logged twice";
        }
        for (const auto& [name, i] : landed) {
            const std::string size = std::to_string(ReadFileBytes("spool/" + name).size());
            EXPECT_EQ(logged[name], size + " applicant " + std::to_string(i));
        }
    }
}

// A delivery killed at any step leaves nothing in the spool but tmp/, or,
// once moved in, the whole file.

TEST(Spool, AKillInTheMiddleLeavesNothingButTmp) {
    const std::string bytes = "whole\r\n" + std::string(100000, 'w') + "\r\n";
    // Stopped before the write, the sync, the move and the directory's sync.
    for (const char* step : {"Write", "Sync", "MoveTo", "SyncDirectory"}) {
        SCOPED_TRACE(step);
        ScratchDirectory dir;
        fs::create_directory("spool");
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        g_ready_fd = ready[1];
        const pid_t pid = ::fork();
        if (pid == 0) {
            DeliverTo("spool", AppOf("AB.COD", bytes), {}, [step](SpoolDisk& real) {
                auto disk = std::make_unique<testing::FailingDisk>(real);
                disk->before = [step](const std::string& call, const std::string&) {
                    if (call != step) return;
                    WriteAllTo(g_ready_fd, "!");
                    for (;;) ::pause();
                };
                return std::unique_ptr<SpoolDisk>(std::move(disk));
            });
            ::_exit(0);
        }
        ::close(ready[1]);
        pollfd p{ready[0], POLLIN, 0};
        const bool stopped = ::poll(&p, 1, kChildTimeoutMs) == 1;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::close(ready[0]);
        ASSERT_TRUE(stopped) << "the delivery never reached the step";
        if (std::string(step) == "SyncDirectory") {
            EXPECT_EQ(Entries("spool"), (std::set<std::string>{"tmp", "AB.COD"}));
            EXPECT_EQ(ReadFileBytes("spool/AB.COD"), bytes);
        } else {
            EXPECT_EQ(Entries("spool"), (std::set<std::string>{"tmp"}));
        }
    }
}

// Each disk call of a delivery with mail failed in turn, the first call, the
// second, ... up to the last, alone or with every call after it: after each,
// the spool is whole. The applicant
// was told of a failure exactly when the application is not in the spool; no
// half file stands in it; the log holds whole lines; and once --mail-pending
// has run, the application went to the mail system once (twice only where
// the queue's entry could not be removed after sendmail took the message), or
// not at all when it was never delivered, and nothing is left queued.
TEST(Spool, AFailureAtAnyDiskCallLeavesTheSpoolWhole) {
    ScratchDirectory dir;
    const std::string bytes = ReadFileBytes(APPGEN_SOURCE_DIR "/tests/golden/FULL.COD");
    const fs::path outbox = fs::current_path() / "outbox";
    std::ofstream("sendmail") << "#!/bin/sh\ncat > \"" << outbox.string() << "/$$.$(date +%s%N)\"\n";
    fs::permissions("sendmail", fs::perms(0755));
    MailSettings mail;
    mail.to = "staff@example.org";
    mail.from = "appgen@front1";
    mail.sendmail = (fs::current_path() / "sendmail").string();
    int calls = 0;
    for (const bool lasting : {false, true})
    for (int n = 1;; ++n) {
        SCOPED_TRACE((lasting ? "failing from call " : "failing call ") + std::to_string(n));
        fs::remove_all("spool");
        fs::remove_all(outbox);
        fs::create_directory("spool");
        fs::create_directory(outbox);
        ASSERT_FALSE(CheckSpool("spool").has_value());
        auto real = OpenSpoolDirectory("spool", model::kLogName);
        ASSERT_TRUE(real);
        testing::FailingDisk disk(**real);
        disk.FailAt(n, lasting);
        DeliverySettings settings;
        settings.spool_dir = "spool";
        settings.source = "ssh 192.0.2.5";
        settings.mail = mail;
        std::vector<std::string> told_staff;
        settings.tell_staff = [&](const std::string& message) { told_staff.push_back(message); };
        const auto failure = DeliverToSpool(disk, "spool", AppOf("AB.COD", bytes), settings);
        if (disk.Calls() < n) break;  // past the last call: every one has failed once
        calls = disk.Calls();
        const std::string failed = disk.Log()[static_cast<std::size_t>(n - 1)];
        SCOPED_TRACE(failed);

        std::set<std::string> expected{"tmp", "applications.log", "outgoing"};
        if (!failure) expected.insert("AB.COD");
        std::set<std::string> entries = Entries("spool");
        entries.insert("outgoing");  // made by the first entry, which a failure may have stopped
        EXPECT_EQ(entries, expected);
        if (!failure) {
            EXPECT_EQ(ReadFileBytes("spool/AB.COD"), bytes);
        }
        const std::string log = ReadFileBytes("spool/applications.log");
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), '\n');
        for (const std::string& line : Lines(log.substr(model::kLogHeader.size()))) {
            EXPECT_TRUE(model::ParseLogLine(line)) << line;
        }

        std::vector<std::string> errors;
        const int status = RunMailPending("spool", mail, [&](const std::string& e) { errors.push_back(e); });
        EXPECT_EQ(status, 0) << (errors.empty() ? "" : errors.front());
        EXPECT_TRUE(!fs::exists("spool/outgoing") || fs::is_empty("spool/outgoing")) << "left queued";
        const auto sent = std::distance(fs::directory_iterator(outbox), fs::directory_iterator{});
        // The one repeat: the entry's removal, after sendmail took the message, failed.
        bool removal_failed = false;
        for (std::size_t i = static_cast<std::size_t>(n - 1); i < disk.Log().size(); ++i) {
            if ((lasting || i == static_cast<std::size_t>(n - 1)) && disk.Log()[i] == "Remove") removal_failed = true;
        }
        const bool repeat_allowed = removal_failed && !failure;
        if (failure) {
            EXPECT_EQ(sent, 0) << "an application the applicant was told failed went out";
        } else if (repeat_allowed) {
            EXPECT_GE(sent, 1);
            EXPECT_LE(sent, 2);
        } else {
            EXPECT_EQ(sent, 1);
        }
    }
    EXPECT_GT(calls, 15) << "the walk covered the whole delivery";
}

// The same walk along --mail-pending over a queued application: whatever
// call fails, the next run hands it over, and it goes out once (twice only
// where the entry could not be removed after sendmail took the message).
TEST(Spool, AFailureAtAnyDiskCallOfAPendingRunLosesNothing) {
    ScratchDirectory dir;
    const std::string bytes = ReadFileBytes(APPGEN_SOURCE_DIR "/tests/golden/FULL.COD");
    const fs::path outbox = fs::current_path() / "outbox";
    std::ofstream("sendmail") << "#!/bin/sh\ncat > \"" << outbox.string() << "/$$.$(date +%s%N)\"\n";
    std::ofstream("failing") << "#!/bin/sh\ncat >/dev/null\nexit 75\n";
    fs::permissions("sendmail", fs::perms(0755));
    fs::permissions("failing", fs::perms(0755));
    MailSettings mail;
    mail.to = "staff@example.org";
    mail.from = "appgen@front1";
    int calls = 0;
    for (const bool lasting : {false, true})
    for (int n = 1;; ++n) {
        SCOPED_TRACE((lasting ? "failing from call " : "failing call ") + std::to_string(n));
        fs::remove_all("spool");
        fs::remove_all(outbox);
        fs::create_directory("spool");
        fs::create_directory(outbox);
        DeliverySettings settings;
        settings.spool_dir = "spool";
        settings.mail = mail;
        settings.mail->sendmail = (fs::current_path() / "failing").string();
        ASSERT_FALSE(DeliverTo("spool", AppOf("AB.COD", bytes), settings));
        mail.sendmail = (fs::current_path() / "sendmail").string();
        auto real = OpenSpoolDirectory("spool", model::kLogName);
        ASSERT_TRUE(real);
        testing::FailingDisk disk(**real);
        disk.FailAt(n, lasting);
        RunMailPending(disk, "spool", mail, [](const std::string&) {});
        if (disk.Calls() < n) break;
        calls = disk.Calls();
        bool removal_failed = false;
        for (std::size_t i = static_cast<std::size_t>(n - 1); i < disk.Log().size(); ++i) {
            if ((lasting || i == static_cast<std::size_t>(n - 1)) && disk.Log()[i] == "Remove") removal_failed = true;
        }
        std::vector<std::string> errors;
        EXPECT_EQ(RunMailPending("spool", mail, [&](const std::string& e) { errors.push_back(e); }), 0)
            << (errors.empty() ? "" : errors.front());
        EXPECT_TRUE(fs::is_empty("spool/outgoing")) << "left queued";
        const auto sent = std::distance(fs::directory_iterator(outbox), fs::directory_iterator{});
        EXPECT_GE(sent, 1) << "lost";
        EXPECT_LE(sent, removal_failed ? 2 : 1);
        EXPECT_EQ(ReadFileBytes("spool/AB.COD"), bytes);
    }
    EXPECT_GT(calls, 4) << "the walk covered the whole run";
}

// Values from outside are escaped so that each line keeps its five fields and
// no control code reaches whoever reads the log.
TEST(Spool, TheLogEscapesWhatComesFromOutside) {
    ScratchDirectory dir;
    fs::create_directory("spool");
    DeliverySettings settings;
    settings.source = "door a\tb\\c\nd\r\x1b[31m\x7f\xc2\x85\xff\xc3\xa9";
    ASSERT_FALSE(DeliverTo("spool", AppOf("\x8e" "x.COD", "bytes"), settings));  // Äx.COD
    const auto log = Lines(ReadFileBytes("spool/applications.log"));
    ASSERT_EQ(log.size(), 2u);
    const auto fields = Fields(log[1]);
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_EQ(fields[1], "\xc3\x84x.COD");
    EXPECT_EQ(fields[2], "coder");
    EXPECT_EQ(fields[3], "5");
    EXPECT_EQ(fields[4], "door a\\tb\\\\c\\nd\\r\\x1b[31m\\x7f\\xc2\\x85\\xff\xc3\xa9");
}

TEST(Spool, ASpoolThatCannotTakeFilesIsFoundAtStart) {
    ScratchDirectory dir;
    std::ofstream("plain") << "x";
    fs::create_directory("spool");
    ASSERT_EQ(::symlink("/", "spool/tmp"), 0);
    struct Case {
        std::string dir;
        std::string says;
    } cases[] = {
        {"missing", "appgen: spool directory 'missing': no such file or directory"},
        {"plain", "appgen: spool directory 'plain': a part of the path is not a directory"},
        {"spool", "appgen: spool directory 'spool': tmp/: "},  // tmp/ is a link elsewhere
        {"/proc", "appgen: spool directory '/proc': "},
        {std::string("a\x1b]0;x\a"), "appgen: spool directory 'a\\x1b]0;x\\x07': no such file or directory"},
    };
    for (const auto& c : cases) {
        const auto problem = CheckSpool(c.dir);
        ASSERT_TRUE(problem.has_value()) << c.dir;
        EXPECT_EQ(problem->substr(0, c.says.size()), c.says);
        EXPECT_EQ(problem->find('\n'), std::string::npos);
    }
    fs::create_directory("good");
    EXPECT_FALSE(CheckSpool("good").has_value());
    EXPECT_EQ(Entries("good"), (std::set<std::string>{"tmp", "applications.log"}));
    EXPECT_TRUE(fs::is_empty("good/tmp"));
    EXPECT_EQ(ReadFileBytes("good/applications.log"), model::kLogHeader);
    EXPECT_FALSE(CheckSpool("good").has_value());
    EXPECT_EQ(ReadFileBytes("good/applications.log"), model::kLogHeader) << "the header is written once";
}

// What a delivery said about the log, in order.
std::vector<std::string> g_log_lost;
void KeepLogLost(const std::string& message) { g_log_lost.push_back(message); }

// A full disk cuts the log's line short: the cut line is taken back, so the
// log holds whole lines only, the loss is told, and the next line starts clean.
TEST(Spool, ALogLineIsWrittenWholeOrNotAtAllAndALossIsTold) {
    ScratchDirectory dir;
    fs::create_directory("spool");
    ASSERT_FALSE(CheckSpool("spool").has_value());
    {
        std::ofstream log("spool/applications.log", std::ios::app | std::ios::binary);
        for (int i = 0; i < 100; ++i) log << "2026-01-01T00:00:00Z\tOLD" << i << ".COD\tcoder\t5\tlocal\n";
    }
    const std::string before = ReadFileBytes("spool/applications.log");
    const ChildResult child = InChild([&] {
        std::signal(SIGXFSZ, SIG_DFL);
        rlimit limit{before.size() + 20, RLIM_INFINITY};  // room for 20 bytes of the line
        ::setrlimit(RLIMIT_FSIZE, &limit);
        DeliverySettings settings;
        settings.tell_staff = KeepLogLost;
        const bool first = !DeliverTo("spool", AppOf("FULL.COD", "bytes"), settings);
        std::vector<std::string> values{first ? "delivered" : "failed", ReadFileBytes("spool/applications.log")};
        limit.rlim_cur = RLIM_INFINITY;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        DeliverTo("spool", AppOf("NEXT.COD", "bytes"), settings);
        values.push_back(ReadFileBytes("spool/applications.log"));
        values.insert(values.end(), g_log_lost.begin(), g_log_lost.end());
        return values;
    });
    ASSERT_TRUE(child.ended);
    ASSERT_EQ(child.values.size(), 4u) << "one loss told, and only one";
    EXPECT_EQ(child.values[0], "delivered");
    EXPECT_EQ(ReadFileBytes("spool/FULL.COD"), "bytes");
    EXPECT_EQ(child.values[1], before);
    ASSERT_EQ(child.values[2].substr(0, before.size()), before);
    const auto added = Lines(child.values[2].substr(before.size()));
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(Fields(added[0]).size(), 5u);
    EXPECT_EQ(Fields(added[0])[1], "NEXT.COD");
    EXPECT_EQ(child.values[3],
              "appgen: spool directory 'spool': applications.log: no line for 'FULL.COD': the file is too large");
}

// A log that became something that cannot take the line: the application is
// delivered, nothing is written through the log's name, and the loss is told.
TEST(Spool, ALogThatCannotTakeItsLineIsNeverSilent) {
    struct Case {
        const char* what;
        void (*make)();
        const char* reason;
    } cases[] = {
        {"a symbolic link", [] { ASSERT_EQ(::symlink("../elsewhere", "spool/applications.log"), 0); },
         "it is not a regular file"},
        {"a FIFO", [] { ASSERT_EQ(::mkfifo("spool/applications.log", 0600), 0); }, "it is not a regular file"},
        {"a directory", [] { ASSERT_EQ(::mkdir("spool/applications.log", 0700), 0); }, "it is a directory"},
        {"read-only", [] {
             std::ofstream("spool/applications.log") << model::kLogHeader;
             ASSERT_EQ(::chmod("spool/applications.log", 0444), 0);
         }, "permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "read-only" && ::geteuid() == 0) continue;  // root writes it all the same
        ScratchDirectory dir;
        fs::create_directory("spool");
        fs::create_directory("spool/tmp");
        std::ofstream("elsewhere") << "";
        c.make();
        g_log_lost.clear();
        DeliverySettings settings;
        settings.tell_staff = KeepLogLost;
        EXPECT_FALSE(DeliverTo("spool", AppOf("AB.COD", "bytes"), settings));
        EXPECT_EQ(ReadFileBytes("spool/AB.COD"), "bytes");
        EXPECT_EQ(ReadFileBytes("elsewhere"), "");
        EXPECT_EQ(g_log_lost, (std::vector<std::string>{
                                  std::string("appgen: spool directory 'spool': applications.log: no line for 'AB.COD': ") +
                                  c.reason}));
    }
}

// The spool is opened once, at the start: its name made a link to another
// directory during the session sends nothing there.
TEST(Spool, TheDirectoryOpenedAtTheStartTakesTheSessionsDeliveries) {
    ScratchDirectory dir;
    fs::create_directory("spool");
    fs::create_directory("other");
    std::shared_ptr<SpoolDisk> opened;
    ASSERT_FALSE(CheckSpool("spool", &opened).has_value());
    ASSERT_TRUE(opened);
    fs::rename("spool", "opened");
    ASSERT_EQ(::symlink("other", "spool"), 0);
    g_delivery = DeliverySettings{"spool", "ssh 10.0.0.7", std::nullopt, opened, {}, {}};
    const Applicant a = RunApplicant({"CD"}, false);
    g_delivery = DeliverySettings{};
    opened.reset();
    EXPECT_EQ(a.exit_code, 0);
    EXPECT_EQ(ReadFileBytes("opened/CD.ART"), ArtistFile());
    EXPECT_EQ(Lines(ReadFileBytes("opened/applications.log")).size(), 2u);
    EXPECT_TRUE(fs::is_empty("other"));
}

// The file's bytes are made to last before the move gives it its name, and
// the directory's new name after it; only then is the delivery logged.
TEST(Spool, TheFileIsSyncedWholeBeforeItIsMovedIn) {
    ScratchDirectory dir;
    fs::create_directory("spool");
    testing::FailingDisk* seen = nullptr;
    std::vector<std::string> calls;
    ASSERT_FALSE(DeliverTo("spool", AppOf("AB.COD", "five!"), {}, [&](SpoolDisk& real) {
        auto disk = std::make_unique<testing::FailingDisk>(real);
        seen = disk.get();
        disk->before = [&](const std::string& call, const std::string& name) {
            if (call == "Write" || call == "Sync" || call == "Close" || call == "MoveTo" || call == "SyncDirectory" ||
                call == "AppendToLog") {
                calls.push_back(call + (name.starts_with("tmp/") ? " tmp" : name.empty() ? "" : " " + name));
            }
        };
        return std::unique_ptr<SpoolDisk>(std::move(disk));
    }));
    ASSERT_TRUE(seen);
    EXPECT_EQ(calls, (std::vector<std::string>{"Write tmp", "Sync tmp", "Close tmp", "MoveTo AB.COD", "SyncDirectory",
                                               "AppendToLog"}));
}

// A pid that no process has any more: a child's, once it has been waited for.
pid_t EndedPid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

void PutAged(const std::string& path, std::int64_t age_seconds) {
    std::ofstream(path, std::ios::binary) << "half an application";
    const std::time_t at = std::time(nullptr) - age_seconds;
    const timespec times[2] = {{at, 0}, {at, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// What killed sessions left behind goes at the next delivery once it is a day
// old; a file of a session that still runs, or a younger one, stays.
TEST(Spool, StaleTemporaryFilesGoAtTheNextDelivery) {
    constexpr std::int64_t kDay = 24 * 60 * 60;
    ScratchDirectory dir;
    fs::create_directory("spool");
    fs::create_directory("spool/tmp");
    const std::string ended = std::to_string(EndedPid());
    const std::string live = std::to_string(::getpid());
    for (const std::string& in : {std::string("spool/tmp/"), std::string(".")}) {
        const std::string prefix = in == "." ? "./.AB.COD.appgen." : in;
        PutAged(prefix + ended + ".1.0000abcd", kDay + 60);      // stale
        PutAged(prefix + live + ".1.0000abcd", 3 * kDay);         // a live session's
        PutAged(prefix + ended + ".2.0000abcd", kDay - 600);      // not a day old
        PutAged(in + "/" + ended + ".notes", 3 * kDay);            // no temporary's name
    }
    PutAged("./" + ended + ".3.0000abcd", 3 * kDay);  // not hidden: no file of the delivery beside it
    // Hidden files of the user's with a name of the same shape are not ours.
    PutAged("./.bashrc." + ended + ".7.0123abcd", 3 * kDay);
    PutAged("./.AB.COD." + ended + ".4.0000abcd", 3 * kDay);
    ASSERT_FALSE(DeliverTo("spool", AppOf("AB.COD", "bytes")));
    EXPECT_EQ(Entries("spool/tmp"), (std::set<std::string>{live + ".1.0000abcd", ended + ".2.0000abcd",
                                                             ended + ".notes"}));
    ASSERT_FALSE(ReplaceTextFile(ShortText("AB.COD"), "bytes"));
    std::set<std::string> here = Entries(".");
    here.erase("spool");
    EXPECT_EQ(here, (std::set<std::string>{"AB.COD", ".AB.COD.appgen." + live + ".1.0000abcd",
                                           ".AB.COD.appgen." + ended + ".2.0000abcd", ended + ".notes",
                                           ended + ".3.0000abcd", ".bashrc." + ended + ".7.0123abcd",
                                           ".AB.COD." + ended + ".4.0000abcd"}));
}

// A spool below a floor, or a source past its hourly count, takes nothing:
// the applicant is told why on row 4, may try again, and leaving gives the
// answers back as for any failed delivery; the spool is left as it was.
TEST(Spool, ASpoolAtItsBoundsRefusesAndTheApplicantKeepsTheAnswers) {
    const auto log_line = [](const std::string& time, const std::string& source) {
        return time + "\tX.COD\tcoder\t10\t" + source + "\n";
    };
    const std::string recent = "2999-01-01T00:00:00Z", old = "2000-01-01T00:00:00Z";
    struct Case {
        const char* what;
        SpoolLimits limits;
        std::string log;  // after the header
        std::string message;
        int code;
    } cases[] = {
        {"free space", {std::uint64_t{1} << 62, 0, 0}, "", "Cannot create %s: the spool is full, try later", 101},
        {"free inodes", {0, std::uint64_t{1} << 62, 0}, "", "Cannot create %s: the spool is full, try later", 101},
        // Two from this address this hour (by two engines), none counted of
        // other addresses or of earlier hours.
        {"hourly count", {0, 0, 2},
         log_line(old, "ssh 10.0.0.7") + log_line(recent, "web 10.0.0.7") + log_line(recent, "ssh 10.0.0.70") +
             log_line(recent, "remote 10.0.0.7"),
         "Cannot create %s: too many this hour, try later", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory dir;
        fs::create_directory("spool");
        ASSERT_FALSE(CheckSpool("spool").has_value());
        std::ofstream("spool/applications.log", std::ios::app) << c.log;
        const ChildResult child = InChild([&] {
            const SpoolFor spool("spool", c.limits);
            return Packed(RunApplicant({"ONE", "TWO"}, true));
        });
        ASSERT_TRUE(child.ended && WIFEXITED(child.status));
        const Applicant a = Unpacked(child);
        EXPECT_EQ(a.exit_code, c.code);
        char error_line[40];
        std::snprintf(error_line, sizeof error_line, "Runtime error %03d at 0010.", c.code);
        EXPECT_EQ(a.report, ArtistText() + error_line);
        char one[80], two[80];
        std::snprintf(one, sizeof one, c.message.c_str(), "ONE.ART");
        std::snprintf(two, sizeof two, c.message.c_str(), "TWO.ART");
        EXPECT_EQ(a.messages, (std::vector<std::string>{Row4(one), Row4(two)}));
        EXPECT_EQ(Entries("spool"), (std::set<std::string>{"tmp", "applications.log"}));
        EXPECT_TRUE(fs::is_empty("spool/tmp"));
        EXPECT_EQ(ReadFileBytes("spool/applications.log"), std::string(model::kLogHeader) + c.log);
    }
    // Below the count, the same spool takes the application.
    ScratchDirectory dir;
    fs::create_directory("spool");
    ASSERT_FALSE(CheckSpool("spool").has_value());
    std::ofstream("spool/applications.log", std::ios::app) << log_line(recent, "ssh 10.0.0.7");
    const SpoolFor spool("spool", SpoolLimits{0, 0, 2});
    EXPECT_EQ(RunApplicant({"ONE"}, false).messages, std::vector<std::string>{});
    EXPECT_EQ(ReadFileBytes("spool/ONE.ART"), ArtistFile());
}

// In a spool shared with the staff's group (set-group-ID), an application is
// readable by the group and not by the account that delivered it.
TEST(Spool, InASpoolOfTheStaffGroupAnApplicationIsTheirsToRead) {
    ScratchDirectory dir;
    fs::create_directory("plain");
    fs::create_directory("shared");
    ASSERT_EQ(::chmod("shared", 02770), 0);
    for (const char* spool : {"plain", "shared"}) {
        DeliverySettings settings;
        settings.limits = SpoolLimits{0, 0, 0};
        ASSERT_FALSE(DeliverTo(spool, AppOf("AB.COD", "bytes"), settings)) << spool;
    }
    struct stat st {};
    ASSERT_EQ(::stat("shared/AB.COD", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(S_IRGRP));
    ASSERT_EQ(::stat("plain/AB.COD", &st), 0);
    EXPECT_NE(st.st_mode & S_IRUSR, 0u);
}

TEST(Spool, TheHourlyCountReadsOnlyLinesOfTheSourceSinceTheHourBegan) {
    const std::string tail = "d.COD\tcoder\t5\tssh 192.0.2.1\n"  // cut by the window: skipped
                             "time\tfile\tkind\tsize\tsource\n"
                             "2026-12-22T08:59:59Z\ta.COD\tcoder\t5\tssh 192.0.2.1\n"
                             "2026-12-22T09:00:00Z\tb.COD\tcoder\t5\tremote 192.0.2.1\n"
                             "2026-12-22T09:30:00Z\tc.COD\tcoder\t5\tweb 192.0.2.10\n"
                             "2026-12-22T09:31:00Z\tweb 192.0.2.1\tcoder\t5\tdoor Zed node 1\n"
                             "2026-12-22T09:59:00Z\te.COD\tcoder\t5\tssh 192.0.2.1";  // no line end yet
    struct Case {
        const char* key;
        int count;
    } cases[] = {{"192.0.2.1", 2}, {"192.0.2.10", 1}, {"door Zed node 1", 1}, {"source", 0}, {"192.0.2", 0}};
    for (const Case& c : cases) EXPECT_EQ(CountSince(tail, c.key, "2026-12-22T09:00:00Z"), c.count) << c.key;
    EXPECT_EQ(SourceKey("ssh 192.0.2.1"), "192.0.2.1");
    EXPECT_EQ(SourceKey("local"), "local");
    // IPv6 by its /64, as the firewall counts; an IPv4 address mapped into
    // IPv6 is that IPv4 address.
    const std::string six = "2026-12-22T09:10:00Z\ta.COD\tcoder\t5\tssh 2001:db8:1:2::7\n"
                            "2026-12-22T09:11:00Z\tb.COD\tcoder\t5\tweb 2001:db8:1:2:aaaa:bbbb:cccc:dddd\n"
                            "2026-12-22T09:12:00Z\tc.COD\tcoder\t5\tremote 2001:DB8:1:2:0:0:0:1\n"
                            "2026-12-22T09:13:00Z\td.COD\tcoder\t5\tssh 2001:db8:1:3::7\n"
                            "2026-12-22T09:14:00Z\te.COD\tcoder\t5\tssh ::ffff:192.0.2.1\n";
    EXPECT_EQ(SourceKey("ssh 2001:db8:1:2:ffff::1"), "2001:db8:1:2::/64");
    EXPECT_EQ(CountSince(six, SourceKey("web 2001:db8:1:2::99"), "2026-12-22T09:00:00Z"), 3);
    EXPECT_EQ(CountSince(six, SourceKey("ssh 2001:db8:1:3::1"), "2026-12-22T09:00:00Z"), 1);
    EXPECT_EQ(CountSince(six, SourceKey("ssh 192.0.2.1"), "2026-12-22T09:00:00Z"), 1);
    EXPECT_EQ(SourceKey("ssh ::ffff:192.0.2.1"), "192.0.2.1");
    EXPECT_EQ(SourceKey("door Zed node 1"), "door Zed node 1");
}

TEST(Spool, TheSourceNamesWhereTheApplicantCameFrom) {
    struct Case {
        SourceFacts facts;
        const char* source;
    } cases[] = {
        {{}, "local"},
        {{std::nullopt, std::nullopt, std::nullopt, "192.0.2.7 50022 22"}, "ssh 192.0.2.7"},
        {{std::nullopt, std::nullopt, "198.51.100.3", "192.0.2.7 50022 22", true}, "web 198.51.100.3"},
        {{std::nullopt, std::nullopt, "198.51.100.4", std::nullopt}, "remote 198.51.100.4"},
        {{"Zed", "3", "198.51.100.3", std::nullopt}, "door Zed node 3"},
        {{"", std::nullopt, "", ""}, "local"},
        // Blanks around a value are no part of it.
        {{std::nullopt, std::nullopt, "198.51.100.5   ", std::nullopt, true}, "web 198.51.100.5"},
        {{std::nullopt, std::nullopt, "   ", "192.0.2.7 50022 22"}, "ssh 192.0.2.7"},
        {{" Zed ", "\t3", std::nullopt, std::nullopt}, "door Zed node 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(DeliverySource(c.facts), c.source);
}

}  // namespace
}  // namespace appgen
