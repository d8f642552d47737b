// The engines as deploy/ sets them up, each started here on 127.0.0.1 on a
// free port with the deploy files pointed at a copy of the built program and
// a spool of the test's own: many applicants at once, each with a real client
// on its own terminal and answers of its own; sessions whose clients vanish;
// sessions left alone at the title.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "load_harness.h"

namespace load {
namespace {

constexpr int kBurst = 200;          // applicants at once
constexpr int kSources = 40;         // loopback addresses they come from
constexpr int kStaggerMs = 10;       // between two clients' starts
constexpr int kBurstTimeoutMs = 150000;
constexpr int kIdleSeconds = 3;

std::string Failures(const std::vector<Applicant>& applicants) {
    std::ostringstream out;
    int count = 0;
    for (const Applicant& a : applicants) {
        if (a.failure.empty()) continue;
        if (++count <= 5) out << "applicant " << a.index << " (" << a.FileName() << "): " << a.failure << "\n";
    }
    if (count > 5) out << "... and " << count - 5 << " more\n";
    return out.str();
}

int Ok(const std::vector<Applicant>& applicants) {
    int ok = 0;
    for (const Applicant& a : applicants) ok += a.failure.empty() ? 1 : 0;
    return ok;
}

// Files in the spool other than tmp/, the log, the mail's queue and the staff's decisions.
std::vector<std::string> Applications(const Install& install) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(install.spool)) {
        const std::string name = entry.path().filename().string();
        if (name != "tmp" && name != "applications.log" && name != "outgoing" && name != "decisions") {
            names.push_back(name);
        }
    }
    return names;
}

// ---------------------------------------------------------------- engines

class Engine {
public:
    virtual ~Engine() = default;
    // Empty when it runs, else why not.
    virtual std::string Start(const Install& install, const std::optional<Account>& account) = 0;
    virtual std::vector<std::string> Client(const Applicant& a) const = 0;
    virtual bool SourcesKnown() const = 0;
    void StopIt() {
        Stop(pid_);
        pid_ = -1;
    }
    std::string Log() const { return ReadFile(conf_ / "engine.log").value_or(""); }
    pid_t pid() const { return pid_; }

protected:
    TempDir conf_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// The rule deploy/ssh/install-ssh puts first in sshd's PAM stack.
std::string PamRule() {
    const std::string script = DeployFile("ssh/install-ssh");
    const std::size_t at = script.find("rule='");
    if (at == std::string::npos) return "";
    const std::size_t from = at + 6;
    return script.substr(from, script.find('\'', from) - from);
}

// sshd with its own host key and a configuration of the server's few
// essentials followed by deploy/ssh/appgen.conf, as Debian's sshd_config
// includes it before its own lines. It runs in a mount namespace of its own
// that holds what the recipe installs: the account's shell (the deploy file,
// pointed at the test's program and spool) and sshd's PAM stack with the
// recipe's rule first. The machine's own files stay as they are.
class SshEngine : public Engine {
public:
    std::string Start(const Install& install, const std::optional<Account>& account) override {
        if (!account) return "sshd logs applicants in as `apply`, which takes root to set up";
        if (::access("/usr/sbin/sshd", X_OK) != 0 || ::access("/usr/bin/ssh", X_OK) != 0) {
            return "the SSH server or client is not installed (apt-get install openssh-server openssh-client)";
        }
        ::mkdir("/run/sshd", 0755);  // sshd's privilege separation directory
        const fs::path key = conf_ / "host_ed25519";
        if (std::system(("ssh-keygen -q -t ed25519 -N '' -f '" + key.string() + "' >/dev/null 2>&1").c_str()) != 0) {
            return "ssh-keygen failed";
        }
        const std::string config = "ListenAddress 127.0.0.1\n"
                                   "HostKey " + key.string() + "\n"
                                   "PidFile none\n"
                                   "UsePAM yes\n"
                                   "AuthorizedKeysFile none\n"
                                   "LogLevel INFO\n" +
                                   install.Adapt(DeployFile("ssh/appgen.conf"));
        WriteFile(conf_ / "sshd_config", config, 0600);
        port_ = FreePort();
        const fs::path sshd_config = conf_ / "sshd_config";
        const auto test = std::system(("/usr/sbin/sshd -t -f '" + sshd_config.string() + "' >'" +
                                       (conf_ / "engine.log").string() + "' 2>&1").c_str());
        if (test != 0) return "sshd -t refuses the configuration:\n" + Log();
        const fs::path shell = conf_ / "appgen-shell";
        WriteFile(shell, install.Adapt(DeployFile("account/appgen-shell")), 0755);
        const auto pam = ReadFile("/etc/pam.d/sshd");
        if (!pam || PamRule().empty()) return "no /etc/pam.d/sshd, or no PAM rule in install-ssh";
        WriteFile(conf_ / "pam-sshd", PamRule() + "\n" + *pam, 0644);
        if (::access("/usr/bin/unshare", X_OK) != 0 || std::system("unshare -m true 2>/dev/null") != 0) {
            return "cannot make a mount namespace (unshare -m) here: missing";
        }
        const fs::path shell_dir = fs::path(kApplyShell).parent_path();
        const std::string world =
            "mount -t tmpfs tmpfs '" + shell_dir.parent_path().string() + "' && mkdir '" + shell_dir.string() +
            "' && cp '" + shell.string() + "' '" + std::string(kApplyShell) + "' && mount --bind '" +
            (conf_ / "pam-sshd").string() + "' /etc/pam.d/sshd && exec /usr/sbin/sshd -D -e -f '" +
            sshd_config.string() + "' -p " + std::to_string(port_);
        SpawnOptions options;
        options.log_file = (conf_ / "engine.log").string();
        pid_ = Spawn({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c", world}, options).pid;
        if (!WaitListening(port_, 10000)) return "sshd does not listen:\n" + Log();
        return "";
    }
    std::vector<std::string> Client(const Applicant& a) const override {
        return {"/usr/bin/ssh", "-F", "/dev/null", "-tt", "-p", std::to_string(port_), "-b", a.source,
                "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes",
                "-o", "LogLevel=ERROR", "-o", "PubkeyAuthentication=no", "-o", "ConnectTimeout=60",
                "apply@127.0.0.1"};
    }
    bool SourcesKnown() const override { return true; }
};

// Debian's telnetd, started per connection by systemd-socket-activate (as
// systemd would with deploy/telnet's Accept=yes socket), through the service
// unit's ExecStart, as its user.
class TelnetEngine : public Engine {
public:
    std::string Start(const Install& install, const std::optional<Account>& account) override {
        if (::access("/usr/sbin/telnetd", X_OK) != 0 || ::access("/usr/bin/telnet", X_OK) != 0) {
            return "the telnet server or client is not installed (apt-get install inetutils-telnetd telnet)";
        }
        if (::access("/usr/bin/systemd-socket-activate", X_OK) != 0) return "systemd-socket-activate is missing (apt-get install systemd)";
        // The account's shell reads only an options file of root's, which
        // only root can make.
        if (!account) return "the account's shell takes its options from a file of root's: needs root";
        const std::string unit = install.Adapt(DeployFile("telnet/appgen-telnet@.service"));
        const std::string socket = DeployFile("telnet/appgen-telnet.socket");
        if (UnitValue(socket, "Accept") != "yes") return "the socket unit does not accept each connection";
        std::string exec = UnitValue(unit, "ExecStart");
        if (exec.starts_with("-")) exec.erase(0, 1);
        // The session's program, pointed at the test's installation.
        const fs::path program = conf_.path() / fs::path(exec).filename();
        WriteFile(program, install.Adapt(DeployFile("telnet/" + program.filename().string())), 0755);
        // systemd gives an accepted connection's service the peer's numeric
        // address; systemd-socket-activate does not, so it is read here
        // from the socket.
        const std::string session =
            "REMOTE_ADDR=$(perl -MSocket -e '(undef, my $a) = sockaddr_in(getpeername(STDIN)); "
            "print inet_ntoa($a)') exec '" + program.string() + "'";
        const std::vector<std::string> argv = {"/usr/bin/systemd-socket-activate", "-l",
                                               "127.0.0.1:" + std::to_string(port_ = FreePort()), "--inetd", "-a",
                                               "/bin/sh", "-c", session};
        SpawnOptions options;
        options.log_file = (conf_ / "engine.log").string();
        options.cwd = install.spool.string();
        if (account) {
            // The service's User=, as systemd would run it.
            if (UnitValue(unit, "User") != account->name) return "the service does not run as " + account->name;
            options.uid = account->uid;
            options.gid = account->gid;
        }
        pid_ = Spawn(argv, options).pid;
        // systemd-socket-activate listens before it runs anything: a connect
        // here would start a session, so wait for its log line instead.
        for (int i = 0; i < 200 && Log().find("Listening on") == std::string::npos; ++i) ::usleep(20000);
        if (Log().find("Listening on") == std::string::npos) return "systemd-socket-activate does not listen:\n" + Log();
        return "";
    }
    std::vector<std::string> Client(const Applicant& a) const override {
        return {"/usr/bin/telnet", "-8", "-E", "-b", a.source, "127.0.0.1", std::to_string(port_)};
    }
    bool SourcesKnown() const override { return true; }
};

// ---------------------------------------------------------------- the tests

enum class Which { kSsh, kTelnet };

std::unique_ptr<Engine> Make(Which which) {
    if (which == Which::kSsh) return std::make_unique<SshEngine>();
    return std::make_unique<TelnetEngine>();
}

class EngineLoad : public ::testing::TestWithParam<Which> {
protected:
    // Starts the engine for an installation; false when it cannot run here
    // (with `skip_` saying why) or fails to start.
    bool StartEngine(Install& install) {
        account_ = ApplyAccount();
        engine_ = Make(GetParam());
        const std::string why = engine_->Start(install, account_);
        if (!why.empty()) {
            if (why.find("not installed") != std::string::npos || why.find("root") != std::string::npos ||
                why.find("missing") != std::string::npos) {
                engine_->StopIt();
                skip_ = why;
                return false;
            }
            ADD_FAILURE() << why;
            return false;
        }
        return true;
    }
    void TearDown() override {
        if (engine_) engine_->StopIt();
    }
    void CleanUp(Install& install) {
        engine_->StopIt();
        KillAll(install.appgen);
    }
    std::string skip_;
    std::optional<Account> account_;
    std::unique_ptr<Engine> engine_;
};

#define START_ENGINE(install)                      \
    do {                                            \
        if (!StartEngine(install)) {                \
            if (!skip_.empty()) GTEST_SKIP() << skip_; \
            return;                                 \
        }                                           \
    } while (0)


std::string ParamName(const ::testing::TestParamInfo<Which>& info) {
    return info.param == Which::kSsh ? "Ssh" : "Telnet";
}

// 200 applicants at once, of all four kinds and from 40 addresses, each
// fills a whole form, names its file and quits: every file is in the spool,
// exactly as that applicant typed it, with a log line naming where it came
// from; then nothing of appgen is left running.
TEST_P(EngineLoad, TwoHundredApplicantsAtOnceEachGetTheirOwnFile) {
    Install install(ApplyAccount());
    START_ENGINE(install);
    auto applicants = MakeApplicants(kBurst, 'A', kSources);
    const auto start = Clock::now();
    Drive(applicants, Goal::kApply, [&](const Applicant& a) { return engine_->Client(a); }, kStaggerMs, kBurstTimeoutMs);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    RecordProperty("seconds", std::to_string(seconds));
    std::printf("%d applicants done in %.1f s\n", kBurst, seconds);
    EXPECT_EQ(Ok(applicants), kBurst) << Failures(applicants) << "engine log (end):\n"
                                      << engine_->Log().substr(engine_->Log().size() > 3000 ? engine_->Log().size() - 3000 : 0);
    if (install.spool_cwd) std::printf("appgen has no --spool yet: files checked in its working directory\n");
    const std::string wrong = CheckSpool(install, applicants, engine_->SourcesKnown() && !install.spool_cwd);
    EXPECT_EQ(wrong, "");
    EXPECT_TRUE(WaitNoneLeft(install.appgen, 5000)) << ProcessesOf(install.appgen).size() << " appgen still running";
    CleanUp(install);
}

// Five applicants who name their files alike and press Enter at the same
// moment: one gets the name, the other four are told it is taken and choose
// another; every application is in the spool once, with its own answers.
TEST_P(EngineLoad, ApplicantsTypingTheSameNameAtOnceEachKeepTheirApplication) {
    if (!AppgenHas("--spool")) GTEST_SKIP() << "appgen has no --spool: a file of the same name is replaced";
    Install install(ApplyAccount());
    START_ENGINE(install);
    auto applicants = MakeApplicants(5, 'N', 5, &kKinds[1]);
    for (Applicant& a : applicants) {
        a.name = "SAME";
        const char own = static_cast<char>('A' + a.index);
        a.second_names = {std::string("SAME") + own, std::string("SAME") + own + "2"};
    }
    Drive(applicants, Goal::kApplyTogether, [&](const Applicant& a) { return engine_->Client(a); }, kStaggerMs, 60000);
    EXPECT_EQ(Ok(applicants), 5) << Failures(applicants);
    int first = 0, second = 0;
    for (const Applicant& a : applicants) {
        first += a.second_chances == 0 ? 1 : 0;
        second += a.second_chances == 1 ? 1 : 0;
    }
    EXPECT_EQ(first, 1) << "applicants who got the name they typed first";
    EXPECT_EQ(second, 4) << "applicants who were asked again once";
    EXPECT_EQ(CheckSpool(install, applicants, engine_->SourcesKnown()), "");
    CleanUp(install);
}

// Applicants half-way through a form whose clients are killed: within 5 s
// no appgen of theirs runs, and none of their applications appears.
TEST_P(EngineLoad, SessionsEndWhenTheirClientsVanish) {
    Install install(ApplyAccount());
    START_ENGINE(install);
    auto applicants = MakeApplicants(20, 'V', 5);
    Drive(applicants, Goal::kMidForm, [&](const Applicant& a) { return engine_->Client(a); }, kStaggerMs, 60000);
    ASSERT_EQ(Ok(applicants), 20) << Failures(applicants);
    // Half the answers typed: give the sessions a moment to take them.
    ::usleep(300000);
    EXPECT_EQ(ProcessesOf(install.appgen).size(), 20u);
    KillClients(applicants);
    EXPECT_TRUE(WaitNoneLeft(install.appgen, 5000))
        << ProcessesOf(install.appgen).size() << " appgen still running 5 s after their clients were killed";
    EXPECT_EQ(Applications(install), std::vector<std::string>{});
    CleanUp(install);
}

// The sysop's options file reaches appgen whichever way the engine starts
// it: with `--mail` set there, each application is handed to the mail
// system (a sendmail of the test's own that takes the message) and logged
// as handed to that address.
TEST_P(EngineLoad, AMailOptionInTheOptionsFileReachesAppgen) {
    Install install(ApplyAccount());
    const fs::path sendmail = install.dir / "bin" / "sendmail";
    WriteFile(sendmail, "#!/bin/sh\ncat >/dev/null\n", 0755);
    install.AddOption("--mail staff@example.org");
    install.AddOption("--sendmail " + sendmail.string());
    START_ENGINE(install);
    auto applicants = MakeApplicants(4, 'E', 4);
    Drive(applicants, Goal::kApply, [&](const Applicant& a) { return engine_->Client(a); }, kStaggerMs, 60000);
    ASSERT_EQ(Ok(applicants), 4) << Failures(applicants);
    int handed = 0;
    for (const LogLine& line : ReadLog(install.spool)) {
        bool ok = false, to = false;
        for (const auto& [key, value] : line.fields) {
            ok = ok || value == "handed";
            to = to || value.find("staff@example.org") != std::string::npos;
        }
        handed += ok && to ? 1 : 0;
    }
    EXPECT_EQ(handed, 4) << ReadFile(install.spool / "applications.log").value_or("no log");
    CleanUp(install);
}

// Sessions left alone at the animated title end after the idle timeout, and
// their clients see the connection close.
TEST_P(EngineLoad, AnIdleSessionEndsAfterItsTimeout) {
    if (!AppgenHas("--idle-timeout")) GTEST_SKIP() << "appgen has no --idle-timeout";
    Install install(ApplyAccount(), kIdleSeconds);
    START_ENGINE(install);
    auto applicants = MakeApplicants(5, 'I', 5);
    Drive(applicants, Goal::kIdle, [&](const Applicant& a) { return engine_->Client(a); }, kStaggerMs, 30000);
    ASSERT_EQ(Ok(applicants), 5) << Failures(applicants);
    const auto idle_from = Clock::now();
    AwaitEnd(applicants, (kIdleSeconds + 15) * 1000);
    for (const Applicant& a : applicants) {
        ASSERT_EQ(a.step, Applicant::Step::kEnded) << "session " << a.index << " still open "
                                                   << kIdleSeconds + 15 << " s after it went idle";
        const double after = std::chrono::duration<double>(a.ended_at - idle_from).count();
        // It was idle from its title on, a little before `idle_from`.
        EXPECT_LT(after, kIdleSeconds + 10.0) << "session " << a.index;
        EXPECT_GT(after, kIdleSeconds - 2.0) << "session " << a.index << " ended before its timeout";
    }
    EXPECT_TRUE(WaitNoneLeft(install.appgen, 5000));
    CleanUp(install);
}

// The figures of bench/engines, not a test: sessions, the server's memory (PSS)
// per session, CPU per session idle at the title, and the time for all files
// of a burst to land. APPGEN_BENCH_SESSIONS sets the sessions (200).
TEST_P(EngineLoad, DISABLED_Figures) {
    const char* env = std::getenv("APPGEN_BENCH_SESSIONS");
    const int sessions = env != nullptr ? std::atoi(env) : kBurst;
    Install install(ApplyAccount());
    START_ENGINE(install);
    const TreeUsage before = Usage(engine_->pid(), install.appgen);

    auto applicants = MakeApplicants(sessions, 'F', kSources);
    const auto start = Clock::now();
    Drive(applicants, Goal::kApply, [&](const Applicant& a) { return engine_->Client(a); }, kStaggerMs, kBurstTimeoutMs);
    const double land = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_EQ(Ok(applicants), sessions) << Failures(applicants);
    ASSERT_EQ(CheckSpool(install, applicants, false), "");
    ASSERT_TRUE(WaitNoneLeft(install.appgen, 5000));

    auto idle = MakeApplicants(sessions, 'G', kSources);
    Drive(idle, Goal::kIdle, [&](const Applicant& a) { return engine_->Client(a); }, kStaggerMs, kBurstTimeoutMs);
    ASSERT_EQ(Ok(idle), sessions) << Failures(idle);
    AwaitEnd(idle, 2000);  // settle, reading what the titles send
    const TreeUsage t0 = Usage(engine_->pid(), install.appgen);
    constexpr double kWindow = 10.0;
    AwaitEnd(idle, static_cast<int>(kWindow * 1000));
    const TreeUsage t1 = Usage(engine_->pid(), install.appgen);
    EXPECT_EQ(t1.appgen, sessions);
    const double pss = (t1.pss_kib - before.pss_kib) / sessions / 1024;
    const double appgen_pss = t1.appgen_pss_kib / std::max(1, t1.appgen) / 1024;
    const double cpu = (t1.cpu_seconds - t0.cpu_seconds) / sessions / kWindow * 100;
    std::printf("FIGURES|%s|%d|%.2f|%.2f|%.3f|%.1f|%d\n", ParamName({GetParam(), 0}).c_str(), sessions, pss,
                appgen_pss, cpu, land, (t1.processes - before.processes) / sessions);
    KillClients(idle);
    EXPECT_TRUE(WaitNoneLeft(install.appgen, 5000));
    CleanUp(install);
}

// systemd reads the units of deploy/ and the front's drop-in without a
// complaint: no unknown or misspelt setting, every program they run is there.
TEST(DeployFiles, SystemdTakesTheUnitsWithoutAComplaint) {
    if (::access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "systemd-analyze is missing (apt-get install systemd)";
    if (::access("/usr/sbin/telnetd", X_OK) != 0 || ::access("/usr/bin/node", X_OK) != 0) {
        GTEST_SKIP() << "the telnet server or Node.js is not installed (apt-get install inetutils-telnetd nodejs)";
    }
    TempDir dir;
    for (const char* unit : {"telnet/appgen-telnet.socket", "telnet/appgen-telnet@.service", "web/appgen-web.service",
                             "web/appgen-web-proxy.socket"}) {
        WriteFile(dir / fs::path(unit).filename().string(), DeployFile(unit));
    }
    // A front's drop-in for the telnet service, where systemd looks for it.
    fs::create_directory(dir / "appgen-telnet@.service.d");
    WriteFile(dir / "appgen-telnet@.service.d" / "mail.conf", DeployFile("mail/front/appgen-telnet-mail.conf"));
    const std::string out = (dir / "verify.txt").string();
    const int status = std::system(("cd '" + dir.path().string() +
                                    "' && systemd-analyze verify ./appgen-telnet.socket ./appgen-web.service "
                                    "./appgen-web-proxy.socket >'" + out + "' 2>&1").c_str());
    EXPECT_EQ(status, 0);
    // The web service's MemoryLimit= is there on purpose, beside MemoryMax=:
    // it is the memory bound under cgroup v1, which systemd calls deprecated.
    std::string said = ReadFile(out).value_or("?");
    std::istringstream lines(said);
    std::string complaints;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("appgen-web.service") != std::string::npos && line.find("MemoryLimit=") != std::string::npos) continue;
        complaints += line + "\n";
    }
    EXPECT_EQ(complaints, "");
}

INSTANTIATE_TEST_SUITE_P(Engines, EngineLoad, ::testing::Values(Which::kSsh, Which::kTelnet), ParamName);

}  // namespace
}  // namespace load
