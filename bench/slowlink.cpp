// Key to screen over a link of 2400 baud (240 bytes a second): how long a key
// typed at "Kick a Key" takes to show its effect (the name prompt with the
// key in it) while the prompt's animation writes more than the link carries,
// for a terminal that never answers where its cursor is and for one that
// does, each beside a floor: a program that, on the same kind of link read
// at the same rate, writes the bytes of the program's own frame for that key
// when the key comes and nothing before it. The floor is what the link
// itself costs; the rest is what was queued ahead of the key's frame.
//
//   appgen_bench_slowlink [--program PATH] [--floor PATH] [--runs N]
//
// Every run of every case goes at once, each on a link of its own, so that
// the cases slow from the title on (half a minute each to reach "Kick a Key"
// at that rate) bound the time of the whole.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "reach.h"
#include "table.h"
#include "pty_session.h"
#include "screen_reader.h"

#ifndef APPGEN_PROGRAM
#define APPGEN_PROGRAM "appgen"
#endif
#ifndef FLOOR_PROGRAM
#define FLOOR_PROGRAM "appgen_bench_floor"
#endif

extern char** environ;

namespace {

using appgen::bench::Fixed;
using appgen::bench::PrintTable;
using appgen::bench::Spread;
using appgen::testing::kNsPerMs;
using appgen::testing::NowNs;

constexpr double kBytesPerSecond = 240;  // 2400 baud, ten bits a byte
constexpr std::string_view kWhereIsTheCursor = "\x1b[6n";
// What a door asks first: where the cursor goes when sent far off (the
// terminal's size). The terminal model knows no device status report but the
// cursor's, so it is not replayed.
constexpr std::string_view kDoorSizeProbe = "\x1b[999;999H\x1b[6n\x1b[255n";
constexpr std::int64_t kReachFastNs = 30'000 * kNsPerMs;
constexpr std::int64_t kReachSlowNs = 120'000 * kNsPerMs;
constexpr std::int64_t kKeyShownNs = 20'000 * kNsPerMs;

// The far end of the link: replays what arrives into the terminal model and,
// when it answers, answers each question of where its cursor is from the
// screen as it stands right after the question.
class Terminal {
public:
    Terminal(bool answers, std::string_view skip) : answers_(answers), skip_(skip) {}

    // `out` is everything read so far; `reply` sends the terminal's answers.
    void Took(const std::string& out, const std::function<void(std::string_view)>& reply) {
        if (!skip_checked_ && out.size() >= skip_.size()) {
            from_ = std::string_view(out).substr(0, skip_.size()) == skip_ ? skip_.size() : 0;
            scanned_ = from_;
            skip_checked_ = true;
        }
        if (!skip_checked_) return;
        for (auto at = out.find(kWhereIsTheCursor, scanned_); at != std::string::npos;
             at = out.find(kWhereIsTheCursor, scanned_)) {
            scanned_ = at + kWhereIsTheCursor.size();
            if (!answers_) continue;
            reader_.Feed(std::string_view(out).substr(from_, scanned_ - from_));
            reply("\x1b[" + std::to_string(reader_.model().CursorRow()) + ";" +
                  std::to_string(reader_.model().CursorColumn()) + "R");
        }
        // A question cut by the end of this read is looked for again.
        if (out.size() >= kWhereIsTheCursor.size()) {
            scanned_ = std::max(scanned_, out.size() - kWhereIsTheCursor.size() + 1);
        }
        reader_.Feed(std::string_view(out).substr(from_));
    }

    bool Shows(std::string_view text) const {
        return appgen::testing::ModelAllText(reader_.model()).find(text) != std::string::npos;
    }
    // The key's effect: the name prompt, with the key typed into it.
    bool NamePromptWithKey() const {
        return reader_.Text(1, 1, 29) == "What Should We Name The FIle?" && reader_.Text(2, 2, 1) == "k";
    }
    const std::string& Error() const { return reader_.error(); }

private:
    bool answers_;
    std::string skip_;
    bool skip_checked_ = false;
    std::size_t from_ = 0, scanned_ = 0;
    appgen::testing::ScreenReader reader_{80, 25};
};

// One end of a link the far terminal reads at a limited rate.
class Link {
public:
    virtual ~Link() = default;
    virtual bool WaitUntil(const std::function<bool()>& done, std::int64_t timeout_ns) = 0;
    virtual void Send(std::string_view keys) = 0;
    virtual const std::string& Output() const = 0;
    virtual void LimitReads(double bytes_per_second) = 0;
    // What the far side's buffers hold, written and not yet read; -1 where not told.
    virtual long Unread() const { return -1; }
};

// A pseudo-terminal: the program's side is its controlling terminal.
class PtyLink : public Link {
public:
    PtyLink(const std::vector<std::string>& argv, const std::string& cwd, Terminal* terminal) {
        if (terminal) {
            session_.OnOutput([this, terminal](std::string_view, std::int64_t) {
                terminal->Took(session_.Output(), [this](std::string_view r) { session_.Send(r); });
            });
        }
        appgen::testing::PtyOptions options = appgen::bench::SessionOptions(argv);
        options.cwd = cwd;
        error_ = session_.Start(options);
    }
    ~PtyLink() override {
        session_.HangUp();
        session_.WaitForExit(5000 * kNsPerMs);
    }
    const std::string& error() const { return error_; }
    bool WaitUntil(const std::function<bool()>& done, std::int64_t timeout_ns) override {
        return session_.WaitUntil(done, timeout_ns);
    }
    void Send(std::string_view keys) override { session_.Send(keys); }
    const std::string& Output() const override { return session_.Output(); }
    void LimitReads(double bytes_per_second) override { session_.LimitReads(bytes_per_second); }

private:
    appgen::testing::PtySession session_;
    std::string error_;
};

// A TCP connection over loopback, as a board hands a door its caller: the
// program (started with `argv`, "PORT" in it replaced by the listener's port)
// connects to it, or gets it as its standard input and output when `stdio`.
// This side's receive buffer is the kernel's least, as a link's own buffers
// are small, so that what the link has not carried stays in the program's
// queue where the kernel tells it.
class SocketLink : public Link {
public:
    SocketLink(std::vector<std::string> argv, const std::string& cwd, bool stdio, Terminal* terminal)
        : terminal_(terminal) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int least = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &least, sizeof least);
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            error_ = std::string("listener: ") + std::strerror(errno);
            return;
        }
        int child_end = -1;
        if (stdio) {
            child_end = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(child_end, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                error_ = std::string("connect: ") + std::strerror(errno);
                ::close(child_end);
                return;
            }
        }
        for (std::string& a : argv) {
            if (a == "PORT") a = std::to_string(ntohs(address.sin_port));
        }
        // Everything the child needs is made before the fork (other threads run).
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        std::vector<std::string> env_strings;
        for (char** e = environ; *e; ++e) {
            const std::string_view v(*e);
            bool drop = false;
            for (std::string_view name : {"TERM=", "COLORTERM=", "LINES=", "COLUMNS=", "LC_ALL="}) {
                drop = drop || v.substr(0, name.size()) == name;
            }
            if (!drop) env_strings.emplace_back(v);
        }
        env_strings.push_back("TERM=xterm-256color");
        env_strings.push_back("LC_ALL=C.UTF-8");
        std::vector<char*> envp;
        for (std::string& e : env_strings) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string err = cwd + "/stderr";
        child_ = ::fork();
        if (child_ == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int io = stdio ? child_end : null;
            if (null < 0 || e < 0 || ::dup2(io, 0) < 0 || ::dup2(io, 1) < 0 || ::dup2(e, 2) < 0 ||
                ::chdir(cwd.c_str()) != 0) {
                ::_exit(127);
            }
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        if (child_end >= 0) ::close(child_end);
        if (child_ < 0) {
            error_ = std::string("fork: ") + std::strerror(errno);
            return;
        }
        struct pollfd p = {listener_, POLLIN, 0};
        if (::poll(&p, 1, 10'000) > 0) end_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (end_ < 0) error_ = "the program never connected";
    }
    ~SocketLink() override {
        if (end_ >= 0) ::close(end_);
        if (child_ > 0) {
            int status = 0;
            const std::int64_t until = NowNs() + 5000 * kNsPerMs;
            while (::waitpid(child_, &status, WNOHANG) != child_) {
                if (NowNs() > until) {
                    ::kill(child_, SIGKILL);
                    ::waitpid(child_, &status, 0);
                    break;
                }
                ::usleep(10'000);
            }
        }
        if (listener_ >= 0) ::close(listener_);
    }
    const std::string& error() const { return error_; }

    bool WaitUntil(const std::function<bool()>& done, std::int64_t timeout_ns) override {
        const std::int64_t until = NowNs() + timeout_ns;
        for (;;) {
            if (done()) return true;
            const std::int64_t now = NowNs();
            if (now >= until || end_ < 0) return false;
            Pump(until - now);
        }
    }
    void Send(std::string_view keys) override {
        while (end_ >= 0 && !keys.empty()) {
            const ssize_t n = ::write(end_, keys.data(), keys.size());
            if (n <= 0) return;
            keys.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    const std::string& Output() const override { return output_; }
    long Unread() const override {
        int unread = 0;
        return end_ >= 0 && ::ioctl(end_, FIONREAD, &unread) == 0 ? unread : -1;
    }
    // As PtySession reads a pseudo-terminal: what the link carried since the
    // last look, up to a twentieth of a second's worth at once.
    void LimitReads(double bytes_per_second) override {
        rate_ = bytes_per_second;
        budget_ = 0;
        budget_at_ = NowNs();
    }

private:
    void Refill() {
        const std::int64_t now = NowNs();
        budget_ = std::min(std::max(1.0, rate_ / 20), budget_ + rate_ * static_cast<double>(now - budget_at_) / 1e9);
        budget_at_ = now;
    }
    void Pump(std::int64_t wait_ns) {
        std::size_t room = 65536;
        if (rate_ > 0) {
            Refill();
            if (budget_ < 1) {
                wait_ns = std::min(wait_ns, static_cast<std::int64_t>((1 - budget_) / rate_ * 1e9) + 1);
                const struct timespec ts = {static_cast<time_t>(wait_ns / 1'000'000'000),
                                            static_cast<long>(wait_ns % 1'000'000'000)};
                ::nanosleep(&ts, nullptr);
                return;
            }
            room = static_cast<std::size_t>(budget_);
        }
        struct pollfd p = {end_, POLLIN, 0};
        const struct timespec ts = {static_cast<time_t>(wait_ns / 1'000'000'000),
                                    static_cast<long>(wait_ns % 1'000'000'000)};
        if (::ppoll(&p, 1, &ts, nullptr) <= 0) return;
        char bytes[65536];
        const ssize_t n = ::read(end_, bytes, std::min(room, sizeof bytes));
        if (n <= 0) {
            if (n == 0 || errno != EINTR) {
                ::close(end_);
                end_ = -1;
            }
            return;
        }
        if (rate_ > 0) budget_ -= static_cast<double>(n);
        output_.append(bytes, static_cast<std::size_t>(n));
        if (terminal_) terminal_->Took(output_, [this](std::string_view r) { Send(r); });
    }

    Terminal* terminal_;
    int listener_ = -1, end_ = -1;
    pid_t child_ = -1;
    std::string output_, error_;
    double rate_ = 0, budget_ = 0;
    std::int64_t budget_at_ = 0;
};

enum class Kind { kPty, kSocket };

struct Case {
    std::string label;
    Kind kind;
    bool answers;
    bool baud;              // --baud 2400
    bool slow_from_title;   // else full speed up to "Kick a Key"
    int animate_ms;         // of "Kick a Key" at 2400 baud before the key
};

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"never answers, door's socket, no rate given (slow from \"Kick a Key\" on, 5 s of it)", Kind::kSocket,
         false, false, false, 5000},
        {"never answers, door's socket, --baud 2400 (slow from the title on, 5 s of \"Kick a Key\")",
         Kind::kSocket, false, true, true, 5000},
        {"never answers, pty, --baud 2400 (slow from the title on, 2 s of \"Kick a Key\")", Kind::kPty, false,
         true, true, 2000},
        {"answers, pty, --baud 2400 (slow from the title on, 2 s of \"Kick a Key\")", Kind::kPty, true, true,
         true, 2000},
        {"answers, pty, no rate given (slow from the title on, 2 s of \"Kick a Key\")", Kind::kPty, true, false,
         true, 2000},
    };
    return cases;
}

struct Paths {
    std::string program, floor, work;
};

std::unique_ptr<Link> OpenLink(Kind kind, std::vector<std::string> argv, const std::string& cwd, bool stdio,
                               Terminal* terminal, std::string& error) {
    if (kind == Kind::kPty) {
        auto link = std::make_unique<PtyLink>(argv, cwd, terminal);
        error = link->error();
        return link;
    }
    auto link = std::make_unique<SocketLink>(std::move(argv), cwd, stdio, terminal);
    error = link->error();
    return link;
}

std::vector<std::string> ProgramArgs(const Case& c, const Paths& paths, const std::string& cwd) {
    std::vector<std::string> argv = {paths.program};
    if (c.kind == Kind::kSocket) {
        // A telnet caller (comm type 2): the drop file's 115200 is the board's own and not used.
        std::ofstream(cwd + "/door32.sys")
            << "2\r\n-1\r\n115200\r\nLoopback BBS\r\n7\r\nJane Doe\r\nMoth\r\n50\r\n60\r\n1\r\n4\r\n";
        argv.insert(argv.end(), {"--door", cwd + "/door32.sys", "--door-connect", "PORT", "--charset", "utf8"});
    }
    if (c.baud) argv.insert(argv.end(), {"--baud", "2400"});
    return argv;
}

// Through the title and the menu to the first form, every answer "a", up to "Kick a Key".
bool ReachKickAKey(Link& link, const Terminal& terminal, std::int64_t timeout_ns) {
    const std::int64_t until = NowNs() + timeout_ns;
    const auto left = [&] { return std::max<std::int64_t>(until - NowNs(), 0); };
    if (!link.WaitUntil([&] { return terminal.Shows("Press a Key"); }, left())) return false;
    link.Send(" ");
    if (!link.WaitUntil([&] { return terminal.Shows("Quit Application"); }, left())) return false;
    std::string keys = "\r";
    for (int f = 0; f < 24; ++f) keys += "a\r";
    link.Send(keys);
    return link.WaitUntil([&] { return terminal.Shows("Kick a Key"); }, left());
}

struct Result {
    bool ok = false;
    double key_ms = 0;
    std::size_t after_key = 0;  // bytes read from the key to its effect
    long unread_at_key = -1;    // bytes in this side's receive buffer at the key; -1 not told
    std::string error;
};

// The program's run of a case: "Kick a Key" reached, animating at 2400 baud
// for a while (and `phase_ms` more, so that the runs, which go at once, meet
// the link's queue at different points), then the key, timed until the
// screen shows its effect.
Result RunProgram(const Case& c, const Paths& paths, const std::string& cwd, int phase_ms) {
    Result r;
    Terminal terminal(c.answers, c.kind == Kind::kSocket ? kDoorSizeProbe : "");
    auto link = OpenLink(c.kind, ProgramArgs(c, paths, cwd), cwd, false, &terminal, r.error);
    if (!r.error.empty()) return r;
    if (c.slow_from_title) link->LimitReads(kBytesPerSecond);
    if (!ReachKickAKey(*link, terminal, c.slow_from_title ? kReachSlowNs : kReachFastNs)) {
        r.error = "\"Kick a Key\" not reached " + terminal.Error();
        return r;
    }
    if (!c.slow_from_title) link->LimitReads(kBytesPerSecond);
    link->WaitUntil([] { return false; }, (c.animate_ms + phase_ms) * kNsPerMs);
    const std::size_t at_key = link->Output().size();
    r.unread_at_key = link->Unread();
    const std::int64_t key_at = NowNs();
    link->Send("k");
    const bool shown = link->WaitUntil([&] { return terminal.NamePromptWithKey(); }, kKeyShownNs);
    r.key_ms = static_cast<double>(NowNs() - key_at) / 1e6;
    r.after_key = link->Output().size() - at_key;
    r.ok = shown;
    if (!shown) r.error = "the key's effect not shown in 20 s";
    link->LimitReads(0);
    link->Send("\x03");
    return r;
}

// The program's frame for the key on a terminal that keeps up: the bytes from
// the key until the screen shows its effect and the program goes quiet.
std::string KeyFrame(Kind kind, const Paths& paths, const std::string& cwd, std::string& error) {
    Case fast{"", kind, false, false, false, 0};
    Terminal terminal(false, kind == Kind::kSocket ? kDoorSizeProbe : "");
    auto link = OpenLink(kind, ProgramArgs(fast, paths, cwd), cwd, false, &terminal, error);
    if (!error.empty()) return "";
    if (!ReachKickAKey(*link, terminal, kReachFastNs)) {
        error = "\"Kick a Key\" not reached at full speed " + terminal.Error();
        return "";
    }
    // Between two of the animation's frames (30 ms apart).
    link->WaitUntil([] { return false; }, 200 * kNsPerMs);
    const std::size_t before = link->Output().size();
    link->WaitUntil([&] { return link->Output().size() > before; }, 200 * kNsPerMs);
    const std::size_t at_key = link->Output().size();
    link->Send("k");
    if (!link->WaitUntil([&] { return terminal.NamePromptWithKey(); }, kKeyShownNs)) {
        error = "the key's effect not shown at full speed";
        return "";
    }
    std::size_t seen = link->Output().size();
    for (;;) {  // the rest of the frame, if a read cut it
        link->WaitUntil([&] { return link->Output().size() > seen; }, 100 * kNsPerMs);
        if (link->Output().size() == seen) break;
        seen = link->Output().size();
    }
    link->Send("\x03");
    return link->Output().substr(at_key);
}

// The floor's run: on the same kind of link read at 2400 baud from the start,
// it writes `frame_file` when the key comes; timed until all of it is read.
Result RunFloor(const Case& c, const Paths& paths, const std::string& cwd, const std::string& frame_file,
                std::size_t frame_bytes) {
    Result r;
    auto link = OpenLink(c.kind, {paths.floor, "reply", frame_file}, cwd, true, nullptr, r.error);
    if (!r.error.empty()) return r;
    link->LimitReads(kBytesPerSecond);
    if (!link->WaitUntil([&] { return !link->Output().empty(); }, 10'000 * kNsPerMs)) {
        r.error = "the floor never got ready";
        return r;
    }
    const std::size_t at_key = link->Output().size();
    const std::int64_t key_at = NowNs();
    link->Send("k");
    r.ok = link->WaitUntil([&] { return link->Output().size() >= at_key + frame_bytes; }, kKeyShownNs);
    r.key_ms = static_cast<double>(NowNs() - key_at) / 1e6;
    r.after_key = link->Output().size() - at_key;
    if (!r.ok) r.error = "the floor's bytes not read in 20 s";
    link->Send("\x04");
    return r;
}

// ---- the table ---------------------------------------------------------------




std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
    Paths paths{APPGEN_PROGRAM, FLOOR_PROGRAM, ""};
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 < argc && a == "--program") {
            paths.program = argv[++i];
        } else if (i + 1 < argc && a == "--floor") {
            paths.floor = argv[++i];
        } else if (i + 1 < argc && a == "--runs") {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--program PATH] [--floor PATH] [--runs N]\n", argv[0]);
            return 2;
        }
    }
    char work[] = "/tmp/appgen-slowlink-XXXXXX";
    if (!::mkdtemp(work)) {
        std::perror("mkdtemp");
        return 1;
    }
    paths.work = work;
    const auto dir = [&](const std::string& name) {
        const std::string d = paths.work + "/" + name;
        std::filesystem::create_directories(d);
        return d;
    };
    const std::string load_before = LoadAverage();
    const std::int64_t started = NowNs();

    // The key's frame on each kind of link, at full speed.
    std::string frames[2], errors[2];
    {
        std::thread pty([&] { frames[0] = KeyFrame(Kind::kPty, paths, dir("frame-pty"), errors[0]); });
        std::thread socket([&] { frames[1] = KeyFrame(Kind::kSocket, paths, dir("frame-socket"), errors[1]); });
        pty.join();
        socket.join();
    }
    bool ok = true;
    std::string frame_files[2];
    for (int k = 0; k < 2; ++k) {
        if (!errors[k].empty() || frames[k].empty()) {
            std::fprintf(stderr, "slowlink: the key's frame (%s): %s\n", k == 0 ? "pty" : "socket",
                         errors[k].c_str());
            return 1;
        }
        frame_files[k] = paths.work + (k == 0 ? "/frame-pty.bytes" : "/frame-socket.bytes");
        std::ofstream(frame_files[k], std::ios::binary) << frames[k];
    }

    // Every run of every case, the program's and the floor's, at once.
    const std::vector<Case>& cases = Cases();
    std::vector<std::vector<Result>> program(cases.size(), std::vector<Result>(static_cast<std::size_t>(runs)));
    std::vector<std::vector<Result>> floor = program;
    {
        std::vector<std::thread> threads;
        for (std::size_t c = 0; c < cases.size(); ++c) {
            const int k = cases[c].kind == Kind::kPty ? 0 : 1;
            for (std::size_t r = 0; r < static_cast<std::size_t>(runs); ++r) {
                const std::string tag = std::to_string(c) + "-" + std::to_string(r);
                const std::string program_dir = dir("program-" + tag), floor_dir = dir("floor-" + tag);
                threads.emplace_back([&, c, r, program_dir] {
                    program[c][r] = RunProgram(cases[c], paths, program_dir, static_cast<int>(r) * 2000 / runs);
                });
                threads.emplace_back([&, c, r, k, floor_dir] {
                    floor[c][r] = RunFloor(cases[c], paths, floor_dir, frame_files[k], frames[k].size());
                });
            }
        }
        for (std::thread& t : threads) t.join();
    }
    const double seconds = static_cast<double>(NowNs() - started) / 1e9;

    char date[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    std::printf(
        "\nkey to screen at 2400 baud (a link read at 240 bytes a second), %d runs of each case at once, "
        "each run's key %.1f s after the last one's, %.0f s in all; %s, load average %s before and %s after. Seconds from the key to the name prompt "
        "showing it, median (min-max); floor = a program on the same kind of link, read at the same rate, "
        "that writes the program's frame for the key (%zu bytes on the pty, %zu on the socket) when the "
        "key comes and nothing before it; the verdict is on the slowest run. Of the bytes read after the "
        "key, those that were already in the reading side's receive buffer (FIONREAD, the socket's "
        "only) are shown apart: the sender's SIOCOUTQ does not count them\n\n",
        runs, 2.0 / runs, seconds, date, load_before.c_str(), LoadAverage().c_str(), frames[0].size(), frames[1].size());
    std::vector<std::vector<std::string>> rows = {
        {"key to screen at 2400 baud (s)", "appgen", "floor", "ratio", "bytes read after the key",
         "of them in the receive buffer", "goal", "verdict"}};
    for (std::size_t c = 0; c < cases.size(); ++c) {
        Spread seconds_appgen, seconds_floor, bytes, unread;
        for (std::size_t r = 0; r < static_cast<std::size_t>(runs); ++r) {
            const Result& p = program[c][r];
            const Result& f = floor[c][r];
            if (!p.ok || !f.ok) {
                ok = false;
                std::fprintf(stderr, "slowlink: %s, run %zu: %s%s%s\n", cases[c].label.c_str(), r + 1,
                             p.error.c_str(), p.ok || f.ok ? "" : "; floor: ", f.error.c_str());
            }
            if (p.ok) {
                seconds_appgen.values.push_back(p.key_ms / 1000);
                bytes.values.push_back(static_cast<double>(p.after_key));
                if (p.unread_at_key >= 0) unread.values.push_back(static_cast<double>(p.unread_at_key));
            }
            if (f.ok) seconds_floor.values.push_back(f.key_ms / 1000);
        }
        const double median = seconds_appgen.Median();
        rows.push_back({cases[c].label, seconds_appgen.Text(2), seconds_floor.Text(2),
                        seconds_floor.values.empty() || seconds_appgen.values.empty()
                            ? "-"
                            : Fixed(median / seconds_floor.Median(), 2),
                        bytes.Text(0), unread.Text(0), "<= 1.5 s",
                        seconds_appgen.values.empty() ? "-"
                        : seconds_appgen.Max() <= 1.5 ? "met"
                                                      : "MISSED by " + Fixed(seconds_appgen.Max() - 1.5, 2) + " s"});
    }
    PrintTable(rows, 2);
    std::filesystem::remove_all(paths.work);
    return ok ? 0 : 1;
}
