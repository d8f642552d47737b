// Several fronts, one mailbox, as deploy/mail sets them up, all on this
// machine on 127.0.0.1: a Postfix mail host delivering into a Maildir, and two
// fronts, each with its own spool, its own telnet socket on its own port and
// its own relay-only Postfix. Every instance runs from the deploy files with
// its own configuration directory, queue and ports; the fronts retry within
// seconds. Each front's appgen runs as the telnet service and the front's
// drop-in say, with their user, NoNewPrivileges and ProtectSystem=strict with
// ReadWritePaths as systemd would apply them. Applicants are real telnet
// clients; the Maildir is read back with Python's email package.
//
// On a machine of its own each front's Postfix is the default instance in
// /etc/postfix. Here the fronts share a machine, so each front's appgen runs
// a sendmail told its instance's directory, and Postfix lets sendmail and the
// set-group-ID postdrop use another directory only when the default main.cf
// names it in alternate_config_directories. The test gives itself that
// main.cf in a mount namespace of its own, over a copy of /etc/postfix; the
// machine's own files are not touched.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "load_harness.h"

namespace load {
namespace {

constexpr const char* kStaff = "staff@example.org";
constexpr int kStaggerMs = 10;
constexpr int kDriveTimeoutMs = 120000;
constexpr int kArrivalTimeoutMs = 60000;

void SleepMs(int ms) { ::usleep(static_cast<useconds_t>(ms) * 1000); }

int MsSince(Clock::time_point start) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// `name = value` in a main.cf's text: the deploy file's line replaced, or the
// line added when the file has none.
void SetParameter(std::string& text, std::string_view name, std::string_view value) {
    const std::string line = std::string(name) + " = " + std::string(value);
    const std::string prefix = std::string(name) + " =";
    std::size_t at = text.starts_with(prefix) ? 0 : text.find("\n" + prefix);
    if (at == std::string::npos) {
        if (!text.empty() && text.back() != '\n') text += '\n';
        text += line + "\n";
        return;
    }
    if (at > 0) ++at;
    const std::size_t end = text.find('\n', at);
    text.replace(at, end == std::string::npos ? std::string::npos : end - at, line);
}

// The value of the last `key=` line of a unit and its drop-ins, in order: as
// systemd reads them, a later line overrides.
std::string EffectiveValue(const std::vector<std::string>& units, std::string_view key) {
    std::string value;
    const std::string prefix = std::string(key) + "=";
    for (const std::string& unit : units) {
        std::istringstream lines(unit);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with(prefix)) value = line.substr(prefix.size());
        }
    }
    return value;
}

// The words of every `key=` line of a unit and its drop-ins, a list setting
// as systemd reads it: an empty assignment clears what came before.
std::vector<std::string> ListValue(const std::vector<std::string>& units, std::string_view key) {
    std::vector<std::string> words;
    const std::string prefix = std::string(key) + "=";
    for (const std::string& unit : units) {
        std::istringstream lines(unit);
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with(prefix)) continue;
            std::istringstream value(line.substr(prefix.size()));
            std::size_t before = words.size();
            for (std::string word; value >> word;) words.push_back(word);
            if (words.size() == before) words.clear();
        }
    }
    return words;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
}

void ReplaceOnce(std::string& text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
}

// The tail of a log, for a failure's message.
std::string Tail(const std::string& text, std::size_t bytes = 3000) {
    return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

// ---------------------------------------------------------------- Postfix

// One Postfix instance: the deploy files of `role` (host or front) in a
// configuration directory of its own, with a queue and a data directory of
// its own, its log on the standard output of `postfix start-fg`.
class Postfix {
public:
    Postfix(std::string_view role, const std::vector<std::pair<std::string, std::string>>& parameters,
            const std::string& master_from = "", const std::string& master_to = "")
        : conf_(dir_ / "conf") {
        fs::create_directory(conf_);
        fs::create_directory(dir_ / "queue");  // root's, as Postfix wants its queue directory
        fs::create_directory(dir_ / "data");
        const passwd* owner = ::getpwnam("postfix");
        if (owner != nullptr && ::chown((dir_ / "data").c_str(), owner->pw_uid, owner->pw_gid) != 0) {
            throw std::runtime_error("cannot give the data directory to postfix");
        }
        std::string main = DeployFile("mail/" + std::string(role) + "/main.cf");
        SetParameter(main, "queue_directory", (dir_ / "queue").string());
        SetParameter(main, "data_directory", (dir_ / "data").string());
        SetParameter(main, "maillog_file", "/dev/stdout");
        for (const auto& [name, value] : parameters) SetParameter(main, name, value);
        WriteFile(conf_ / "main.cf", main);
        std::string master = DeployFile("mail/" + std::string(role) + "/master.cf");
        if (!master_from.empty()) {
            if (master.find(master_from) == std::string::npos) throw std::runtime_error("master.cf has no " + master_from);
            ReplaceOnce(master, master_from, master_to);
        }
        WriteFile(conf_ / "master.cf", master);
    }
    ~Postfix() { StopIt(); }

    const fs::path& conf() const { return conf_; }
    fs::path queue() const { return dir_ / "queue"; }
    std::string Log() const { return ReadFile(dir_ / "postfix.log").value_or(""); }

    // Runs the instance in the foreground of a process of the test's own;
    // empty once its master runs (and `port` accepts), else why not.
    std::string Start(int port = 0) {
        const std::size_t started_before = Count(Log(), "daemon started");
        SpawnOptions options;
        options.log_file = (dir_ / "postfix.log").string();
        pid_ = Spawn({"/usr/sbin/postfix", "-c", conf_.string(), "start-fg"}, options).pid;
        const auto start = Clock::now();
        while (Count(Log(), "daemon started") == started_before) {
            if (MsSince(start) > 15000 || Reap(pid_)) {
                pid_ = -1;
                return "Postfix (" + conf_.string() + ") did not start:\n" + Tail(Log());
            }
            SleepMs(20);
        }
        if (port != 0 && !WaitListening(port, 10000)) return "Postfix does not listen on " + std::to_string(port);
        return "";
    }
    // Postfix's master runs in a session of its own: it is stopped through
    // its pid file, it and its services at once.
    void StopIt() {
        if (pid_ < 0) return;
        const std::string pid_file = ReadFile(dir_ / "queue" / "pid" / "master.pid").value_or("");
        const pid_t master = static_cast<pid_t>(std::atoi(pid_file.c_str()));
        if (master > 1) {
            ::kill(-master, SIGTERM);
            ::kill(master, SIGTERM);
            const auto start = Clock::now();
            while (Alive(master) && MsSince(start) < 5000) SleepMs(20);
            if (Alive(master)) ::kill(-master, SIGKILL);
        }
        Stop(pid_, 2000);
        pid_ = -1;
    }

    // Messages in the instance's queue, arrived or waiting for a retry.
    int Queued() const {
        int count = 0;
        std::error_code ec;
        for (const char* queue : {"maildrop", "incoming", "active", "deferred", "hold"}) {
            for (auto it = fs::recursive_directory_iterator(dir_ / "queue" / queue, ec);
                 !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
                count += it->is_regular_file() ? 1 : 0;
            }
        }
        return count;
    }

private:
    static bool Alive(pid_t pid) {
        const auto stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        if (!stat) return false;
        const auto close = stat->rfind(')');
        return close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] != 'Z';
    }
    static std::size_t Count(const std::string& text, std::string_view what) {
        std::size_t count = 0;
        for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++count;
        return count;
    }
    TempDir dir_;
    fs::path conf_;
    pid_t pid_ = -1;
};

// The default main.cf this test's mount namespace shows in /etc/postfix: the
// machine's, if it has one, with `directories` allowed as other instances'
// configuration directories. Empty when it is in place, else why not.
std::string AllowInstances(const std::vector<fs::path>& directories, const fs::path& copy) {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("cannot make a mount namespace: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("cannot make the mounts private: ") + std::strerror(errno);
    }
    if (std::system(("cp -a /etc/postfix/. " + Quoted(copy)).c_str()) != 0) return "cannot copy /etc/postfix";
    std::string main = ReadFile(copy / "main.cf").value_or("");
    std::string names;
    for (const fs::path& d : directories) names += (names.empty() ? "" : " ") + d.string();
    SetParameter(main, "alternate_config_directories", names);
    WriteFile(copy / "main.cf", main);
    if (::mount(copy.c_str(), "/etc/postfix", nullptr, MS_BIND, nullptr) != 0) {
        return std::string("cannot mount over /etc/postfix: ") + std::strerror(errno);
    }
    return "";
}

// ---------------------------------------------------------------- a front

// appgen for telnet applicants as deploy/telnet and the front's drop-in set it
// up, under systemd-socket-activate on a free port, handing each application
// to its own Postfix through a sendmail for that instance.
class Front {
public:
    Front(const std::optional<Account>& account, int number, int mail_host_port)
        : install_(account),
          postfix_("front", {{"myhostname", "front" + std::to_string(number) + ".example.org"},
                             {"relayhost", "[127.0.0.1]:" + std::to_string(mail_host_port)},
                             // Retries within seconds while the mail host is away.
                             {"queue_run_delay", "1s"},
                             {"minimal_backoff_time", "1s"},
                             {"maximal_backoff_time", "2s"}}),
          account_(account) {}

    const Install& install() const { return install_; }
    Postfix& postfix() { return postfix_; }
    std::string Log() const { return ReadFile(conf_ / "engine.log").value_or(""); }

    std::string Start() {
        if (std::string why = postfix_.Start(); !why.empty()) return why;
        // The front's sendmail: Postfix's, for this instance.
        const fs::path sendmail = conf_ / "sendmail";
        WriteFile(sendmail, "#!/bin/sh\nexec /usr/sbin/sendmail -C " + Quoted(postfix_.conf()) + " \"$@\"\n", 0755);

        const std::string service = install_.Adapt(DeployFile("telnet/appgen-telnet@.service"));
        std::string drop_in = install_.Adapt(DeployFile("mail/front/appgen-telnet-mail.conf"));
        ReplaceAll(drop_in, "/var/spool/postfix", postfix_.queue().string());
        // The drop-in leaves the session as the base unit runs it (the
        // numeric address, the negotiation's time limit, the account's
        // shell); the mail options are the sysop's options file's.
        if (EffectiveValue({drop_in}, "ExecStart") != "") return "the front's drop-in replaces the session's ExecStart";
        install_.AddOption(std::string("--mail ") + kStaff);
        install_.AddOption("--sendmail " + sendmail.string());
        std::string exec = EffectiveValue({service, drop_in}, "ExecStart");
        if (exec.starts_with("-")) exec.erase(0, 1);
        const fs::path program = conf_.path() / fs::path(exec).filename();
        WriteFile(program, install_.Adapt(DeployFile("telnet/" + program.filename().string())), 0755);
        port_ = FreePort();
        // systemd gives an accepted connection's service the peer's numeric
        // address; systemd-socket-activate does not, so it is read here
        // from the socket.
        const std::vector<std::string> argv = {
            "/usr/bin/systemd-socket-activate", "-l", "127.0.0.1:" + std::to_string(port_), "--inetd", "-a", "/bin/sh",
            "-c",
            "REMOTE_ADDR=$(perl -MSocket -e '(undef, my $a) = sockaddr_in(getpeername(STDIN)); print inet_ntoa($a)') "
            "exec '" + program.string() + "'"};
        SpawnOptions options;
        options.log_file = (conf_ / "engine.log").string();
        options.cwd = install_.spool.string();
        options.no_new_privileges = EffectiveValue({service, drop_in}, "NoNewPrivileges") == "yes";
        if (EffectiveValue({service, drop_in}, "ProtectSystem") == "strict") {
            options.writable_only = ListValue({service, drop_in}, "ReadWritePaths");
        }
        if (EffectiveValue({service, drop_in}, "User") != account_->name) return "the service does not run as apply";
        options.uid = account_->uid;
        options.gid = account_->gid;
        pid_ = Spawn(argv, options).pid;
        for (int i = 0; i < 200 && Log().find("Listening on") == std::string::npos; ++i) SleepMs(20);
        if (Log().find("Listening on") == std::string::npos) return "systemd-socket-activate does not listen:\n" + Log();
        return "";
    }
    std::vector<std::string> Client(const Applicant& a) const {
        return {"/usr/bin/telnet", "-8", "-E", "-b", a.source, "127.0.0.1", std::to_string(port_)};
    }
    ~Front() {
        Stop(pid_);
        KillAll(install_.appgen);
    }

private:
    Install install_;
    Postfix postfix_;
    std::optional<Account> account_;
    TempDir conf_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// ---------------------------------------------------------------- the mailbox

struct Message {
    std::string file;  // the Maildir's
    std::string subject;
    std::string attachment_name, attachment_type, attachment_charset, attachment;
    int attachments = 0;
    std::vector<std::string> defects;
};

std::string Unhex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    return bytes;
}

// Every message in the Maildir's new/ and cur/, as Python's email package
// reads it (tests/mail/read_message.py, all files in one run).
std::vector<Message> ReadMaildir(const fs::path& maildir) {
    std::vector<Message> messages;
    std::string command = "python3 " + Quoted(SourceDir() / "tests" / "mail" / "read_message.py");
    std::error_code ec;
    for (const char* sub : {"new", "cur"}) {
        for (const auto& entry : fs::directory_iterator(maildir / sub, ec)) command += " " + Quoted(entry.path());
    }
    if (command.find(' ', command.find("read_message.py")) == std::string::npos) return messages;
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) return messages;
    std::string text;
    char buffer[8192];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
    ::pclose(out);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
        if (f.size() == 2 && f[0] == "message") {
            messages.emplace_back();
            messages.back().file = fs::path(f[1]).filename().string();
        }
        if (messages.empty()) continue;
        Message& m = messages.back();
        if (f.size() == 3 && f[0] == "header" && f[1] == "Subject") m.subject = f[2];
        if (f.size() >= 2 && f[0] == "defect") m.defects.push_back(f[1]);
        if (f.size() == 5 && f[0] == "attachment") {
            ++m.attachments;
            m.attachment_name = f[1];
            m.attachment_type = f[2];
            m.attachment_charset = f[3];
            m.attachment = Unhex(f[4]);
        }
    }
    return messages;
}

int CountMessages(const fs::path& maildir) {
    int count = 0;
    std::error_code ec;
    for (const char* sub : {"new", "cur"}) {
        for (auto it = fs::directory_iterator(maildir / sub, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            ++count;
        }
    }
    return count;
}

// The applicants' messages, each once, with its spool file attached byte for
// byte and a subject naming the file and the applicant's address. Returns
// what is wrong, or "".
std::string CheckMailbox(const std::vector<Message>& messages, const std::vector<Applicant>& applicants,
                         const std::vector<const Install*>& spools) {
    std::ostringstream wrong;
    std::map<std::string, int> seen;
    std::map<std::string, const Message*> by_name;
    for (const Message& m : messages) {
        if (++seen[m.attachment_name] == 2) wrong << m.attachment_name << " arrived more than once\n";
        by_name[m.attachment_name] = &m;
        if (!m.defects.empty()) wrong << m.file << ": defect " << m.defects.front() << "\n";
        if (m.attachments != 1) wrong << m.file << ": " << m.attachments << " attachments\n";
    }
    if (messages.size() != applicants.size()) {
        wrong << messages.size() << " messages for " << applicants.size() << " applicants\n";
    }
    for (const Applicant& a : applicants) {
        const auto it = by_name.find(a.FileName());
        if (it == by_name.end()) {
            wrong << "no message for " << a.FileName() << (a.failure.empty() ? "" : " (" + a.failure + ")") << "\n";
            continue;
        }
        const Message& m = *it->second;
        const Install& install = *spools[static_cast<std::size_t>(a.index) % spools.size()];
        const auto spooled = ReadFile(install.spool / a.FileName());
        if (!spooled || *spooled != a.ExpectedFile()) wrong << a.FileName() << " in the spool is not what was typed\n";
        if (!spooled || m.attachment != *spooled) wrong << a.FileName() << ": the attachment differs from the spool file\n";
        if (m.attachment_type != "text/plain" || m.attachment_charset != "ibm437") {
            wrong << a.FileName() << ": attached as " << m.attachment_type << "; charset=" << m.attachment_charset << "\n";
        }
        const std::string names = " application " + a.FileName() + " from ";
        if (m.subject.find(names) == std::string::npos || !m.subject.ends_with(" " + a.source)) {
            wrong << a.FileName() << ": subject \"" << m.subject << "\" does not name the file and " << a.source << "\n";
        }
    }
    return wrong.str();
}

// What `command` prints on standard output, and its exit status.
std::string Output(const std::string& command, int& status) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    for (std::size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    status = pipe ? ::pclose(pipe) : -1;
    return out;
}

// The staff's side over the Maildir the fronts filled: listed and exported
// as a spool would be (each applicant's file once, its size the spool file's,
// its source the applicant's, nothing skipped), and reviewed through a pipe,
// the decision beside the Maildir read back by --state. Returns what is
// wrong, or "".
std::string CheckStaffViews(const fs::path& maildir, const std::vector<Applicant>& applicants,
                            const std::vector<const Install*>& spools) {
    std::ostringstream wrong;
    const std::string appgen = Quoted(AppgenBinary());
    int status = -1;
    const std::string table = Output("COLUMNS=200 " + appgen + " --list " + Quoted(maildir) + " --maildir 2>&1", status);
    if (status != 0) wrong << "--list --maildir: status " << status << "\n";
    std::map<std::string, std::string> records;  // file name, its JSON line
    std::istringstream json(Output(appgen + " --list " + Quoted(maildir) + " --maildir --format json 2>&1", status));
    if (status != 0) wrong << "--list --maildir --format json: status " << status << "\n";
    for (std::string line; std::getline(json, line);) {
        const std::size_t at = line.find("{\"file\":\"");
        if (at != 0) {
            wrong << "not a record: " << line << "\n";
            continue;
        }
        const std::string name = line.substr(9, line.find('"', 9) - 9);
        if (!records.emplace(name, line).second) wrong << name << " exported twice\n";
    }
    for (const Applicant& a : applicants) {
        const auto found = records.find(a.FileName());
        if (found == records.end()) {
            wrong << a.FileName() << " not exported from the Maildir\n";
            continue;
        }
        const Install& install = *spools[static_cast<std::size_t>(a.index) % spools.size()];
        const auto spooled = ReadFile(install.spool / a.FileName());
        const std::string& line = found->second;
        if (!spooled || line.find(",\"size\":" + std::to_string(spooled->size()) + ",") == std::string::npos ||
            line.find(" " + a.source + "\",\"mailed\":true,") == std::string::npos ||
            line.find("\"state\":\"pending\"") == std::string::npos) {
            wrong << a.FileName() << ": exported as " << line.substr(0, 200) << "\n";
        }
        if (table.find("  " + a.FileName() + "  ") == std::string::npos) wrong << a.FileName() << " not listed\n";
    }
    if (records.size() != applicants.size()) wrong << records.size() << " records for " << applicants.size() << "\n";

    const std::string said = Output("printf 'accept 1 welcome\\nquit\\n' | " + appgen + " --review " + Quoted(maildir) +
                                        " --maildir --plain 2>&1",
                                    status);
    if (status != 0 || said.find(" accepted.\n") == std::string::npos) wrong << "the review said: " << said << "\n";
    const std::string accepted =
        Output(appgen + " --list " + Quoted(maildir) + " --maildir --state accepted --format json", status);
    const auto decisions = ReadFile(maildir / "decisions" / "decisions.log");
    if (std::count(accepted.begin(), accepted.end(), '\n') != 1 || !decisions ||
        decisions->find("\taccepted\t") == std::string::npos ||
        accepted.find("\"state\":\"accepted\",\"decided_by\":\"root\"") == std::string::npos) {
        wrong << "accepted: " << accepted << "decisions: " << decisions.value_or("(none)") << "\n";
    }
    return wrong.str();
}

// Every applicant's application logged as handed to the mail system.
std::string CheckHandedOff(const std::vector<Applicant>& applicants, const std::vector<const Install*>& spools) {
    std::ostringstream wrong;
    for (const Applicant& a : applicants) {
        const Install& install = *spools[static_cast<std::size_t>(a.index) % spools.size()];
        bool handed = false, from = false;
        for (const LogLine& line : ReadLog(install.spool)) {
            bool name = false, ok = false, source = false;
            for (const auto& [key, value] : line.fields) {
                name = name || value == a.FileName();
                ok = ok || value == "handed";
                // The caller's numeric address as one word of the value ("telnet 127.0.1.7").
                std::istringstream words(value);
                for (std::string word; words >> word;) source = source || word == a.source;
            }
            handed = handed || (name && ok);
            from = from || (name && source);
        }
        if (!handed || !from) {
            wrong << a.FileName() << (handed ? " not logged from " + a.source : std::string(" not logged as handed off"))
                  << "; the log:\n"
                  << Tail(ReadFile(install.spool / "applications.log").value_or(""), 600) << "\n";
            break;
        }
    }
    return wrong.str();
}

std::string Failures(const std::vector<Applicant>& applicants) {
    std::ostringstream out;
    int count = 0;
    for (const Applicant& a : applicants) {
        if (a.failure.empty()) continue;
        if (++count <= 3) out << "applicant " << a.index << " (" << a.FileName() << "): " << a.failure << "\n";
    }
    if (count > 3) out << "... and " << count - 3 << " more\n";
    return out.str();
}

int Ok(const std::vector<Applicant>& applicants) {
    int ok = 0;
    for (const Applicant& a : applicants) ok += a.failure.empty() ? 1 : 0;
    return ok;
}

// ---------------------------------------------------------------- the tests

// The mail host and two fronts, started from the deploy files; applicant i
// goes to front i % 2.
class MailFronts : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "Postfix instances and the apply account take root";
        if (::access("/usr/sbin/postfix", X_OK) != 0 || ::access("/usr/sbin/sendmail", X_OK) != 0) {
            GTEST_SKIP() << "Postfix, the Debian mail transfer agent this test runs, is not installed (apt-get install postfix)";
        }
        if (::getpwnam("postfix") == nullptr) GTEST_SKIP() << "Postfix's mail_owner, the account postfix, is missing";
        if (::access("/usr/sbin/telnetd", X_OK) != 0 || ::access("/usr/bin/telnet", X_OK) != 0) {
            GTEST_SKIP() << "the telnet server or client is not installed (apt-get install inetutils-telnetd telnet)";
        }
        if (::access("/usr/bin/systemd-socket-activate", X_OK) != 0) GTEST_SKIP() << "systemd-socket-activate is missing (apt-get install systemd)";
        if (std::system("python3 -c 'import email' >/dev/null 2>&1") != 0) GTEST_SKIP() << "Python 3 is not installed (apt-get install python3)";
        if (!AppgenHas("--mail")) GTEST_SKIP() << "appgen has no --mail";
        account_ = ApplyAccount();
        if (!account_) GTEST_SKIP() << "the account apply cannot be made";

        host_port_ = FreePort();
        maildirs_ = std::make_unique<TempDir>();
        // virtual(8) writes as the deploy file's virtual_uid_maps user.
        if (::chown(maildirs_->path().c_str(), 5000, 5000) != 0) GTEST_FAIL() << "cannot give the Maildir base to 5000";
        host_ = std::make_unique<Postfix>("host",
                                          std::vector<std::pair<std::string, std::string>>{
                                              {"virtual_mailbox_base", maildirs_->path().string()}},
                                          "\nsmtp      inet", "\n127.0.0.1:" + std::to_string(host_port_) + " inet");
        for (int i = 1; i <= 2; ++i) fronts_.push_back(std::make_unique<Front>(account_, i, host_port_));
        std::vector<fs::path> instances;
        for (const auto& front : fronts_) instances.push_back(front->postfix().conf());
        etc_postfix_ = std::make_unique<TempDir>();
        if (const std::string why = AllowInstances(instances, etc_postfix_->path()); !why.empty()) GTEST_SKIP() << why;

        ASSERT_EQ(host_->Start(host_port_), "");
        for (const auto& front : fronts_) ASSERT_EQ(front->Start(), "");
    }
    void TearDown() override {
        fronts_.clear();
        host_.reset();
        if (etc_postfix_) ::umount2("/etc/postfix", MNT_DETACH);
    }

    fs::path Maildir() const { return maildirs_->path() / "staff"; }
    std::vector<const Install*> Spools() const {
        std::vector<const Install*> spools;
        for (const auto& front : fronts_) spools.push_back(&front->install());
        return spools;
    }
    void Apply(std::vector<Applicant>& applicants) {
        Drive(applicants, Goal::kApply,
              [&](const Applicant& a) { return fronts_[static_cast<std::size_t>(a.index) % fronts_.size()]->Client(a); },
              kStaggerMs, kDriveTimeoutMs);
    }
    // Waits until `count` messages are in the Maildir and the fronts' queues
    // are empty; false after kArrivalTimeoutMs.
    bool AwaitMail(int count) {
        const auto start = Clock::now();
        for (;;) {
            bool empty = true;
            for (const auto& front : fronts_) empty = empty && front->postfix().Queued() == 0;
            if (empty && CountMessages(Maildir()) >= count) return true;
            if (MsSince(start) > kArrivalTimeoutMs) return false;
            SleepMs(100);
        }
    }
    std::string Logs() const {
        std::string logs = "mail host:\n" + Tail(host_->Log(), 1500);
        for (const auto& front : fronts_) logs += "\nfront:\n" + Tail(front->postfix().Log(), 1500) + Tail(front->Log(), 500);
        return logs;
    }

    std::optional<Account> account_;
    int host_port_ = 0;
    std::unique_ptr<TempDir> maildirs_, etc_postfix_;
    std::unique_ptr<Postfix> host_;
    std::vector<std::unique_ptr<Front>> fronts_;
};

// 100 applicants over both fronts: 100 messages in the one Maildir, each
// application once, its file attached with the spool file's bytes.
TEST_F(MailFronts, HundredApplicantsOverTwoFrontsLandInOneMaildir) {
    auto applicants = MakeApplicants(100, 'M', 40);
    const auto start = Clock::now();
    Apply(applicants);
    ASSERT_EQ(Ok(applicants), 100) << Failures(applicants) << Logs();
    EXPECT_EQ(CheckHandedOff(applicants, Spools()), "");
    EXPECT_TRUE(AwaitMail(100)) << CountMessages(Maildir()) << " messages in the Maildir\n" << Logs();
    std::printf("100 applicants applied and their mail delivered in %.1f s\n",
                std::chrono::duration<double>(Clock::now() - start).count());
    EXPECT_EQ(CheckMailbox(ReadMaildir(Maildir()), applicants, Spools()), "");
    EXPECT_EQ(CheckStaffViews(Maildir(), applicants, Spools()), "");
}

// With the mail host stopped, 20 applicants deliver: each front's Postfix takes
// and keeps their mail; once the host is back, the fronts' retries bring all
// 20, each once.
TEST_F(MailFronts, MailWaitsInTheFrontsWhileTheMailHostIsDown) {
    host_->StopIt();
    ASSERT_FALSE(WaitListening(host_port_, 200)) << "the mail host still listens";
    auto applicants = MakeApplicants(20, 'D', 20);
    Apply(applicants);
    ASSERT_EQ(Ok(applicants), 20) << Failures(applicants) << Logs();
    EXPECT_EQ(CheckHandedOff(applicants, Spools()), "");
    int queued = 0;
    for (const auto& front : fronts_) queued += front->postfix().Queued();
    ASSERT_EQ(queued, 20) << "messages the fronts hold\n" << Logs();
    EXPECT_EQ(CountMessages(Maildir()), 0);

    ASSERT_EQ(host_->Start(host_port_), "");
    EXPECT_TRUE(AwaitMail(20)) << CountMessages(Maildir()) << " messages in the Maildir\n" << Logs();
    EXPECT_EQ(CheckMailbox(ReadMaildir(Maildir()), applicants, Spools()), "");
}

}  // namespace
}  // namespace load
