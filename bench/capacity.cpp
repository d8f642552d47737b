// How many applicants one machine hosts over telnet with every session
// animating on time. telnetd runs under socket activation with the units of
// deploy/telnet, set up by this program in a mount namespace of its own (the
// session's script where the service runs it, the listening socket with the
// socket unit's options); each applicant is a
// client simulator on one TCP connection that speaks telnet (binary, the
// terminal type, the window size), keeps the screen with a terminal emulator
// and answers the program's question of where the cursor is, as a terminal
// does. In steps of more applicants at once, every one waits at the title
// (a frame each 50 ms), then goes on to "Kick a Key" (a frame each 30 ms);
// per step: the lateness of the frames against those beats, the CPU of the
// sessions, their memory, and how near each of the machine's limits is. In
// the same windows a floor rides along: a share more sessions through the
// same telnetd, each a program that writes a frame of the same size at the
// same beat and does nothing else, so that what the busy machine itself
// adds to the lateness shows beside the program's. When the largest step
// needs more ptys than kernel.pty.max allows, the limit goes up for the run
// and back after.
//   appgen_bench_capacity [--steps 100,500,1000] [--window SECONDS] [--threads N]
//                         [--pty-reserve N] [--floor-share PERCENT]
// Needs root (the sessions run as the `apply` account; the namespace).
#include <fcntl.h>
#include <signal.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "forms/forms.h"
#include "load_harness.h"
#include "screen_model.h"

namespace {

using std::int64_t;
constexpr int64_t kMs = 1000000;
// Measured from the last read, not from the frame's start. It is shorter than both beats (30 and
// 50 ms), so the reads that carry one frame run together while the pause before the next one still
// shows.
constexpr int64_t kFrameGap = 10 * kMs;  // silence that starts a new frame
constexpr int64_t kTitleBeat = 50 * kMs, kKickBeat = 30 * kMs;

// Nanoseconds on the monotonic clock, which a change of the system's time does not move. Frame
// arrivals, window marks and timeouts all use it, so they can be compared directly.
int64_t Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// ---------------------------------------------------------------- telnet

enum : unsigned char { kSe = 240, kSb = 250, kWill = 251, kWont = 252, kDo = 253, kDont = 254, kIac = 255 };
enum : unsigned char { kBinary = 0, kEcho = 1, kSga = 3, kTtype = 24, kNaws = 31 };

// What the simulator agrees to: binary both ways, no go-ahead, the server's
// echo, and telling its terminal type and size.
bool WeDo(unsigned char option) { return option == kBinary || option == kSga || option == kTtype || option == kNaws; }
// The two directions differ: echo is accepted only from the server, the terminal type and window
// size are offered only by this side, and binary and no go-ahead go both ways.
bool TheyMay(unsigned char option) { return option == kBinary || option == kEcho || option == kSga; }

// ---------------------------------------------------------------- one applicant

enum class Phase { kConnecting, kTitle, kMenu, kForm, kKick, kClosed };

struct Client {
    int fd = -1;
    std::atomic<Phase> phase{Phase::kConnecting};  // read by the main thread too
    std::unique_ptr<bench::ScreenModel> screen = std::make_unique<bench::ScreenModel>();
    bool us[256] = {}, them[256] = {};
    // The telnet parser: data, after IAC, after a command, in a subnegotiation.
    int state = 0;
    unsigned char command = 0;
    std::string sb;
    std::string tail;  // the last bytes of data, for a question split across reads
    int field = 0;     // the form field the cursor should be on
    int64_t last_data = 0;
    std::vector<int64_t> frames;  // arrival of each frame's first read
    std::string ended;            // why it closed, if it did
    bool floor = false;           // a floor program's session: only watched, never keyed

    void Send(std::string_view bytes) {
        while (!bytes.empty()) {
            // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write
            // to a closed connection into an error; without it SIGPIPE would end the whole
            // benchmark.
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return;  // the session's end shows on the next read
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    void Key(std::string_view key) {
        std::string out;
        for (char c : key) {
            out += c;
            // Outside binary mode telnet wants a bare carriage return followed by NUL. "x\r"
            // therefore goes out as three bytes before binary is agreed and as two afterwards.
            if (c == '\r' && !us[kBinary]) out += '\0';
        }
        Send(out);
    }
    // Answers only a request that differs from the recorded state, so that two sides confirming
    // each other cannot loop. The first DO 24 gets WILL 24 and sets us[24]; a second DO 24 gets no
    // reply. A refused option stays off, so a repeated request for it is refused again.
    void Negotiate(unsigned char verb, unsigned char option) {
        unsigned char reply = 0;
        if (verb == kDo && !us[option]) {
            reply = WeDo(option) ? kWill : kWont;
            us[option] = WeDo(option);
        } else if (verb == kDont && us[option]) {
            reply = kWont;
            us[option] = false;
        } else if (verb == kWill && !them[option]) {
            reply = TheyMay(option) ? kDo : kDont;
            them[option] = TheyMay(option);
        } else if (verb == kWont && them[option]) {
            reply = kDont;
            them[option] = false;
        }
        if (reply) {
            const char r[3] = {static_cast<char>(kIac), static_cast<char>(reply), static_cast<char>(option)};
            Send(std::string_view(r, 3));
        }
        // The size follows the WILL sent just above, and goes out again on a repeated DO. Width
        // and height are two bytes each, high byte first: 0,80 is 80 columns and 0,25 is 25 rows.
        if (verb == kDo && option == kNaws) {
            const char naws[9] = {static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kNaws), 0, 80, 0, 25,
                                  static_cast<char>(kIac), static_cast<char>(kSe)};
            Send(std::string_view(naws, 9));
        }
    }
    // `sb` holds what came between IAC SB and IAC SE. Only the terminal type's SEND request
    // (option 24, then 1) is answered; other subnegotiations are dropped.
    void Subnegotiation() {
        if (sb.size() >= 2 && static_cast<unsigned char>(sb[0]) == kTtype && sb[1] == 1) {
            // The braces build the string from four separate characters, so the closing 0 (IS)
            // becomes part of it. A plain C string would end there.
            std::string is = {static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kTtype), 0};
            is += "XTERM-256COLOR";
            is += {static_cast<char>(kIac), static_cast<char>(kSe)};
            Send(is);
        }
    }
    // Telnet commands answered, the data returned.
    std::string Parse(const char* bytes, std::size_t n) {
        std::string data;
        for (std::size_t i = 0; i < n; ++i) {
            const auto b = static_cast<unsigned char>(bytes[i]);
            // The state outlives the call, so a command cut by the end of a read goes on in the
            // next. If one read ends with IAC and the next begins with DO 24, the first leaves
            // state 1 and the second completes the request.
            switch (state) {
                case 0:
                    if (b == kIac) state = 1;
                    else data += static_cast<char>(b);
                    break;
                case 1:
                    // A doubled IAC stands for one data byte of 255.
                    if (b == kIac) {
                        data += static_cast<char>(b);
                        state = 0;
                    } else if (b >= kWill && b <= kDont) {
                        command = b;
                        state = 2;
                    } else if (b == kSb) {
                        sb.clear();
                        state = 3;
                    } else {
                        // Commands without an option byte are complete here and are skipped
                        // without an answer.
                        state = 0;
                    }
                    break;
                case 2:
                    Negotiate(command, b);
                    state = 0;
                    break;
                case 3:
                    if (b == kIac) state = 4;
                    else sb += static_cast<char>(b);
                    break;
                case 4:
                    if (b == kSe) {
                        Subnegotiation();
                        state = 0;
                    } else {
                        // IAC IAC inside a subnegotiation is one byte of 255 in its content, so
                        // only the second byte is stored.
                        sb += static_cast<char>(b);
                        state = 3;
                    }
                    break;
            }
        }
        return data;
    }

    // The screen after the data: the cursor question answered, the next key
    // sent where the applicant is on its way to "Kick a Key".
    void Data(const std::string& data, int64_t now) {
        // A read that held nothing but telnet commands is no frame, and must not move `last_data`
        // either.
        if (data.empty()) return;
        // Only the first read after a silence is recorded. Reads at 0, 2 and 50 ms give frames at
        // 0 and 50: the second comes 2 ms after the first, the third 48 ms after the second.
        if (now - last_data >= kFrameGap) frames.push_back(now);
        last_data = now;
        // The screen takes in the whole read before any question in it is answered, since the
        // answer is made from the screen's cursor.
        screen->Feed(data);
        const std::string look = tail + data;
        for (std::size_t at = look.find("\x1b[6n"); at != std::string::npos; at = look.find("\x1b[6n", at + 1)) {
            if (at + 4 <= tail.size()) continue;  // answered with the read before
            Send("\x1b[" + std::to_string(screen->CursorRow()) + ";" + std::to_string(screen->CursorColumn()) + "R");
        }
        // Three bytes are one less than the question's four. A question split across reads is thus
        // completed by the next one, while a question already answered cannot be found whole
        // again. With "\x1b[6" kept and "n" arriving, the match starts at 0.
        tail = look.substr(look.size() > 3 ? look.size() - 3 : 0);
        Advance();
    }

    bool CursorAt(int row, int column) const {
        return screen->CursorVisible() && screen->CursorRow() == row && screen->CursorColumn() == column;
    }
    void Advance() {
        const auto& fields = appgen::kArtistForm.fields;
        if (floor) {
            // The floor writes its frames from the start, at "Kick a Key"'s beat.
            if (phase == Phase::kConnecting) phase = Phase::kKick;
            return;
        }
        switch (phase.load()) {
            case Phase::kConnecting:
                if (screen->RowContains(1, U"Press a Key To Continue")) phase = Phase::kTitle;
                break;
            case Phase::kMenu:
                if (field == 0 && !screen->RowContains(1, U"Continue") && screen->RowContains(7, U"Artist")) {
                    Key("\r");  // item 1, the artist form
                    field = 1;
                } else if (field == 1 && CursorAt(fields[0].row, fields[0].column)) {
                    phase = Phase::kForm;
                    field = 0;
                    Key("x\r");
                }
                break;
            case Phase::kForm: {
                const std::size_t next = static_cast<std::size_t>(field) + 1;
                if (next < fields.size() && CursorAt(fields[next].row, fields[next].column)) {
                    field = static_cast<int>(next);
                    Key("x\r");
                } else if (screen->Text(24, 33, 10) == U"Kick a Key") {
                    phase = Phase::kKick;
                }
                break;
            }
            default:
                break;
        }
    }
};

// ---------------------------------------------------------------- the simulators' threads

struct Shared {
    // Both flags go from false to true once and are never reset; each step makes its own Shared.
    std::atomic<bool> stop{false};
    std::atomic<bool> go_on{false};  // leave the title for "Kick a Key"
};

// Serves its own share of the clients, so their fields need no lock. The clients must outlive the
// thread, which Step ensures by joining before they are destroyed.
void Worker(std::vector<Client*> clients, Shared& shared) {
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    for (std::size_t i = 0; i < clients.size(); ++i) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = i;
        epoll_ctl(ep, EPOLL_CTL_ADD, clients[i]->fd, &ev);
    }
    // Each worker makes the pass that presses the key once. A client not at the title at that
    // moment is passed over, and Step counts it among those that did not reach "Kick a Key".
    bool went_on = false;
    std::vector<epoll_event> events(256);
    char buffer[16384];
    while (!shared.stop.load()) {
        if (!went_on && shared.go_on.load()) {
            went_on = true;
            for (Client* c : clients) {
                if (c->phase == Phase::kTitle) {
                    c->phase = Phase::kMenu;
                    c->Key(" ");
                }
            }
        }
        // The 5 ms timeout bounds how long a quiet worker takes to notice `go_on` or `stop`.
        const int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 5);
        // Taken once for the batch, right after the wait, so that the time spent parsing one
        // client's data is not added to the arrival times of the clients after it.
        const int64_t now = Now();
        for (int k = 0; k < n; ++k) {
            Client& c = *clients[events[static_cast<std::size_t>(k)].data.u64];
            // The sockets themselves are blocking, so this flag keeps one client from holding up
            // the others. What does not fit in the buffer stays in the socket, and the
            // level-triggered epoll reports it on the next round.
            const ssize_t got = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                c.Data(c.Parse(buffer, static_cast<std::size_t>(got)), now);
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                c.ended = got == 0 ? "closed by the server" : std::strerror(errno);
                c.phase = Phase::kClosed;
                // An ended connection stays readable and would wake every later wait. The
                // descriptor itself is left open for Step to close.
                epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
            }
        }
    }
    ::close(ep);
}

// ---------------------------------------------------------------- the machine

std::string ReadAll(const std::string& path) {
    // A file that cannot be opened gives an empty string, as happens when a process ends between
    // being listed and being read. The number readers below turn that into 0.
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
long ReadLong(const std::string& path) { return std::atol(ReadAll(path).c_str()); }

struct Proc {
    int pid;
    int ppid;
    std::string comm;
    long long cpu_ns;  // time on a CPU (schedstat), finer than stat's clock ticks
};

// /proc lists processes by number, and their threads are not listed beside them, so this counts
// processes. One that vanishes during the scan is skipped.
std::vector<Proc> AllProcesses() {
    std::vector<Proc> all;
    DIR* d = opendir("/proc");
    if (!d) return all;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const std::string stat = ReadAll(std::string("/proc/") + e->d_name + "/stat");
        // The name may itself hold spaces and brackets, so it is taken from the first '(' to the
        // last ')'. For "12 (a) b) S 1" that gives "a) b".
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        Proc p{std::atoi(e->d_name), 0, stat.substr(open + 1, close - open - 1), 0};
        // Skips the bracket and the space after it, so that f[0] is the process state and f[1] the
        // parent's pid.
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        std::vector<std::string> f;
        while (rest >> field && f.size() < 13) f.push_back(field);
        if (f.size() < 13) continue;
        p.ppid = std::atoi(f[1].c_str());
        // The first number in schedstat is the time on a CPU in nanoseconds; the conversion stops
        // at the space after it.
        p.cpu_ns = std::atoll(ReadAll(std::string("/proc/") + e->d_name + "/schedstat").c_str());
        all.push_back(p);
    }
    closedir(d);
    return all;
}

// The processes under `root` (telnetd and what it runs), by pid.
std::map<int, Proc> Tree(int root) {
    const std::vector<Proc> all = AllProcesses();
    std::map<int, std::vector<const Proc*>> children;
    // The pointers refer into `all`, which must not change while the tree is walked.
    for (const Proc& p : all) children[p.ppid].push_back(&p);
    std::map<int, Proc> tree;
    std::vector<int> todo = {root};
    while (!todo.empty()) {
        const int pid = todo.back();
        todo.pop_back();
        // Walks down from the root without recursion. The root itself is not put in the tree, so
        // an empty result means that no session process is left, which Step waits for at its end.
        for (const Proc* c : children[pid]) {
            tree[c->pid] = *c;
            todo.push_back(c->pid);
        }
    }
    return tree;
}

// A page shared by several processes is divided among them in this figure, so the sum over
// processes counts shared memory once. The colon in the match leaves out longer names that start
// with Pss. A process that has ended gives 0.
long PssKb(int pid) {
    std::istringstream in(ReadAll("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
    }
    return 0;
}

// The colon is part of the match, so a key cannot match a longer name that begins with it. Gives 0
// when the key is absent.
long MemInfoKb(const std::string& key) {
    std::istringstream in(ReadAll("/proc/meminfo"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
    }
    return 0;
}

// The whole machine's busy time, in clock ticks (every CPU), and the total.
std::pair<long, long> MachineTicks() {
    std::istringstream in(ReadAll("/proc/stat"));
    std::string cpu;
    in >> cpu;
    long v[10] = {};
    for (long& x : v) in >> x;
    long total = 0;
    for (long x : v) total += x;
    // Fields 3 and 4 are idle time and time waiting for input or output; the rest counts as busy.
    // The figures run from boot, so only the difference of two calls tells about a window.
    return {total - v[3] - v[4], total};
}

// ---------------------------------------------------------------- a step

struct Window {
    int64_t begin = 0, end = 0;
    std::vector<double> lateness_ms;  // each frame's gap after the one before, less the beat
    double server_cores = 0;          // the sessions' CPU over the window, in cores
    double machine_busy = 0;          // the machine's, all work on it, in % of all cores
    double client_cores = 0;          // the simulators'
    int sessions = 0;                 // animating in the window
    std::vector<double> floor_lateness_ms;  // the same for the floor's sessions
    double floor_cores = 0;                 // the floor's sessions' CPU (their telnetd and floor program)
    int floor_sessions = 0;
};

// The nearest-rank percentile: a value that really occurred, not one in between. For five values
// and p = 50 the rank is ceil(2.5) = 3, which is v[2]. The list is passed by value because it is
// sorted here.
double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
    return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

double ClientCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long long TreeCpuNs(const std::map<int, Proc>& before, const std::map<int, Proc>& after) {
    long long ns = 0;
    for (const auto& [pid, p] : after) {
        const auto was = before.find(pid);
        if (was != before.end()) ns += p.cpu_ns - was->second.cpu_ns;
    }
    return ns;
}

// Measures the sessions for `seconds` while the simulators run: the
// program's under `engine`, the floor's under `floor_engine`.
Window Measure(int engine, int floor_engine, int seconds) {
    Window w;
    const auto before = Tree(engine);
    const auto floor_before = Tree(floor_engine);
    const auto machine0 = MachineTicks();
    const double client0 = ClientCpuSeconds();
    w.begin = Now();
    ::usleep(static_cast<useconds_t>(seconds) * 1000000);
    w.end = Now();
    const double client1 = ClientCpuSeconds();
    const auto machine1 = MachineTicks();
    const auto after = Tree(engine);
    const auto floor_after = Tree(floor_engine);
    const double wall = static_cast<double>(w.end - w.begin) / 1e9;
    w.server_cores = static_cast<double>(TreeCpuNs(before, after)) / 1e9 / wall;
    w.floor_cores = static_cast<double>(TreeCpuNs(floor_before, floor_after)) / 1e9 / wall;
    w.machine_busy = 100.0 * static_cast<double>(machine1.first - machine0.first) /
                     static_cast<double>(std::max(1L, machine1.second - machine0.second));
    w.client_cores = (client1 - client0) / wall;
    // The frames are read after the threads stop (Lateness); the window is marked now.
    return w;
}

void Lateness(Window& w, const std::vector<std::unique_ptr<Client>>& clients, Phase phase, int64_t beat) {
    for (const auto& c : clients) {
        if (c->phase < phase || c->phase == Phase::kClosed) continue;
        ++(c->floor ? w.floor_sessions : w.sessions);
        auto& lateness = c->floor ? w.floor_lateness_ms : w.lateness_ms;
        for (std::size_t i = 1; i < c->frames.size(); ++i) {
            if (c->frames[i] <= w.begin || c->frames[i] > w.end || c->frames[i - 1] < w.begin) continue;
            lateness.push_back(static_cast<double>(c->frames[i] - c->frames[i - 1] - beat) / 1e6);
        }
    }
}

struct Limits {
    long ptys = 0, pty_max = 0;
    long tasks = 0, pid_max = 0, threads_max = 0, nproc_limit = 0;
    long files = 0, file_max = 0, client_fds = 0, client_fd_limit = 0;
    long mem_available_kb = 0, mem_total_kb = 0;
};

// A value that cannot be read ends up as 0, and Nearness leaves out a limit that is not above 0.
Limits ReadLimits(int engine, std::size_t client_fds) {
    Limits l;
    l.ptys = ReadLong("/proc/sys/kernel/pty/nr");
    l.pty_max = ReadLong("/proc/sys/kernel/pty/max");
    l.pid_max = ReadLong("/proc/sys/kernel/pid_max");
    l.threads_max = ReadLong("/proc/sys/kernel/threads-max");
    l.tasks = static_cast<long>(AllProcesses().size());
    std::istringstream limits(ReadAll("/proc/" + std::to_string(engine) + "/limits"));
    std::string line;
    while (std::getline(limits, line)) {
        if (line.rfind("Max processes", 0) == 0) {
            // 13 is the length of "Max processes"; the first word after it is the soft limit. -1
            // stands for unlimited.
            std::istringstream words(line.substr(13));
            std::string soft;
            words >> soft;
            l.nproc_limit = soft == "unlimited" ? -1 : std::atol(soft.c_str());
        }
    }
    std::istringstream file_nr(ReadAll("/proc/sys/fs/file-nr"));
    std::string files, unused, file_max;
    file_nr >> files >> unused >> file_max;
    l.files = std::atol(files.c_str());
    // A file-max beyond a long is no limit at all.
    const unsigned long long most = std::strtoull(file_max.c_str(), nullptr, 10);
    // 0 makes Nearness leave this limit out.
    l.file_max = most > 1000000000000ULL ? 0 : static_cast<long>(most);
    rlimit r{};
    getrlimit(RLIMIT_NOFILE, &r);
    l.client_fds = static_cast<long>(client_fds);
    l.client_fd_limit = static_cast<long>(r.rlim_cur);
    l.mem_available_kb = MemInfoKb("MemAvailable");
    l.mem_total_kb = MemInfoKb("MemTotal");
    return l;
}

std::string Fixed(double v, int d) {
    char t[64];
    std::snprintf(t, sizeof t, "%.*f", d, v);
    return t;
}

struct StepResult {
    int asked = 0, at_title = 0, at_kick = 0, floor_asked = 0;
    Window title, kick;
    double pss_mib_per_session = 0, appgen_pss_mib = 0, available_drop_mib_per_session = 0;
    int processes_per_session = 0;
    Limits limits;
    std::map<std::string, int> failures;
    double start_seconds = 0;
};

int Connect(int port, std::string& error) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // The message is made before the close, which may change errno.
        error = std::string("connect: ") + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// Waits until `done` holds for every client that has not closed, or `timeout_ms`.
template <typename F>
void WaitAll(const std::vector<std::unique_ptr<Client>>& clients, F done, int timeout_ms) {
    const int64_t until = Now() + static_cast<int64_t>(timeout_ms) * kMs;
    while (Now() < until) {
        bool all = true;
        // A closed client counts as done, so that one lost session does not hold the step until
        // the timeout. The caller is not told which of the two ended the wait and counts the
        // phases itself.
        for (const auto& c : clients) all = all && (c->phase == Phase::kClosed || done(*c));
        if (all) return;
        ::usleep(50000);
    }
}

StepResult Step(int engine, int port, int count, int floor_engine, int floor_port, int floor_count, int window,
                int threads) {
    StepResult r;
    r.asked = count;
    r.floor_asked = floor_count;
    const long available0 = MemInfoKb("MemAvailable");
    std::vector<std::unique_ptr<Client>> clients, floors;
    const int64_t t0 = Now();
    // The floor's sessions come in among the program's, spread evenly.
    const int total = count + floor_count;
    for (int i = 0; i < total; ++i) {
        const bool floor = floor_count > 0 && i * floor_count / total != (i + 1) * floor_count / total;
        std::string error;
        const int fd = Connect(floor ? floor_port : port, error);
        if (fd < 0) {
            ++r.failures[error];
            continue;
        }
        auto c = std::make_unique<Client>();
        c->fd = fd;
        c->floor = floor;
        (floor ? floors : clients).push_back(std::move(c));
        // A burst of connections all at once is a different test (the
        // accept queue): a few hundred a second, as applicants come.
        if (i % 50 == 49) ::usleep(20000);
    }
    Shared shared;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        std::vector<Client*> mine;
        for (const auto* list : {&clients, &floors}) {
            for (std::size_t i = static_cast<std::size_t>(t); i < list->size(); i += static_cast<std::size_t>(threads))
                mine.push_back((*list)[i].get());
        }
        pool.emplace_back(Worker, std::move(mine), std::ref(shared));
    }
    WaitAll(clients, [](const Client& c) { return c.phase >= Phase::kTitle; }, 60000);
    r.start_seconds = static_cast<double>(Now() - t0) / 1e9;
    for (const auto& c : clients) r.at_title += c->phase == Phase::kTitle ? 1 : 0;
    r.title = Measure(engine, floor_engine, window);
    // Memory with every session up, at the title.
    const auto tree = Tree(engine);
    long pss = 0, appgen_pss = 0;
    int appgens = 0;
    for (const auto& [pid, p] : tree) {
        const long k = PssKb(pid);
        pss += k;
        if (p.comm == "appgen") {
            appgen_pss += k;
            ++appgens;
        }
    }
    const double n = std::max(1, r.at_title);
    r.pss_mib_per_session = static_cast<double>(pss) / 1024.0 / n;
    r.appgen_pss_mib = appgens ? static_cast<double>(appgen_pss) / 1024.0 / appgens : 0;
    r.processes_per_session = static_cast<int>(std::lround(static_cast<double>(tree.size()) / n));
    r.available_drop_mib_per_session = static_cast<double>(available0 - MemInfoKb("MemAvailable")) / 1024.0 / n;
    r.limits = ReadLimits(engine, clients.size() + floors.size());

    shared.go_on = true;
    WaitAll(clients, [](const Client& c) { return c.phase == Phase::kKick; }, 60000);
    WaitAll(floors, [](const Client& c) { return c.phase == Phase::kKick; }, 10000);
    for (const auto& c : clients) r.at_kick += c->phase == Phase::kKick ? 1 : 0;
    r.kick = Measure(engine, floor_engine, window);
    shared.stop = true;
    for (auto& t : pool) t.join();
    Lateness(r.title, clients, Phase::kTitle, kTitleBeat);
    Lateness(r.kick, clients, Phase::kKick, kKickBeat);
    Lateness(r.kick, floors, Phase::kKick, kKickBeat);
    for (const auto& c : clients) {
        if (c->phase == Phase::kClosed) ++r.failures["session ended early (" + c->ended + ")"];
        else if (c->phase != Phase::kKick) ++r.failures["did not reach \"Kick a Key\""];
    }
    for (const auto& c : floors) {
        if (c->phase != Phase::kKick) ++r.failures["floor session ended early (" + c->ended + ")"];
    }
    for (const auto& c : clients) ::close(c->fd);
    for (const auto& c : floors) ::close(c->fd);
    // Every session ends with its connection; the next step starts from none.
    for (int i = 0; i < 300 && !(Tree(engine).empty() && Tree(floor_engine).empty()); ++i) ::usleep(100000);
    return r;
}

std::string LatenessText(const std::vector<double>& lateness_ms) {
    if (lateness_ms.empty()) return "- / - / -";
    const double worst = *std::max_element(lateness_ms.begin(), lateness_ms.end());
    return Fixed(Percentile(lateness_ms, 50), 1) + " / " + Fixed(Percentile(lateness_ms, 99), 1) + " / " +
           Fixed(worst, 1);
}

// A Markdown table with its columns lined up, for a terminal and a file alike.
void PrintTable(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> width(header.size());
    auto shown = [](const std::string& text) {  // columns, counting each UTF-8 character once
        std::size_t n = 0;
        for (unsigned char c : text) n += (c & 0xC0) != 0x80;
        return n;
    };
    for (std::size_t i = 0; i < header.size(); ++i) width[i] = shown(header[i]);
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size() && i < width.size(); ++i) width[i] = std::max(width[i], shown(row[i]));
    auto line = [&](const std::vector<std::string>& cells) {
        std::string out = "|";
        for (std::size_t i = 0; i < width.size(); ++i) {
            const std::string cell = i < cells.size() ? cells[i] : "";
            out += " " + cell + std::string(width[i] - shown(cell), ' ') + " |";
        }
        std::printf("%s\n", out.c_str());
    };
    line(header);
    std::string rule = "|";
    for (std::size_t w : width) rule += std::string(w + 2, '-') + "|";
    std::printf("%s\n", rule.c_str());
    for (const auto& row : rows) line(row);
}

// How near each limit is, the nearest first.
std::vector<std::pair<double, std::string>> Nearness(const StepResult& r) {
    const Limits& l = r.limits;
    std::vector<std::pair<double, std::string>> v;
    // Leaves out a limit of 0 or less, which here means unknown or none. 300 of 4096 ptys gives a
    // share of 0.073 and a text ending in "300/4096".
    auto add = [&](double used, double limit, const std::string& what) {
        if (limit > 0) v.push_back({used / limit, what + " " + std::to_string(static_cast<long>(used)) + "/" +
                                                      std::to_string(static_cast<long>(limit))});
    };
    add(static_cast<double>(l.ptys), static_cast<double>(l.pty_max), "ptys (kernel.pty.max)");
    // Whichever of the two kernel limits is lower is reached first.
    add(static_cast<double>(l.tasks), static_cast<double>(std::min(l.pid_max, l.threads_max)), "processes (pid_max)");
    if (l.nproc_limit > 0)
        add(static_cast<double>(r.processes_per_session * r.at_title), static_cast<double>(l.nproc_limit),
            "processes of `apply` (RLIMIT_NPROC)");
    add(static_cast<double>(l.files), static_cast<double>(l.file_max), "open files (fs.file-max)");
    add(static_cast<double>(l.client_fds), static_cast<double>(l.client_fd_limit), "the simulators' descriptors");
    add(static_cast<double>(l.mem_total_kb - l.mem_available_kb), static_cast<double>(l.mem_total_kb),
        "memory in use (KiB)");
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    // Already a percentage, so it is added directly instead of as a used amount and a limit.
    v.push_back({r.kick.machine_busy / 100.0, "CPU of the whole machine at \"Kick a Key\" " +
                                                  Fixed(r.kick.machine_busy, 0) + "% of " + std::to_string(cores) +
                                                  " cores"});
    std::sort(v.begin(), v.end(), [](auto& a, auto& b) { return a.first > b.first; });
    return v;
}


// kernel.pty.max as it was before the run, put back at the end (and on
// SIGINT or SIGTERM).
constexpr const char* kPtyMax = "/proc/sys/kernel/pty/max";
char saved_pty_max[32] = "";

void RestorePtyMax() {
    if (saved_pty_max[0] == '\0') return;
    const int fd = ::open(kPtyMax, O_WRONLY);
    if (fd >= 0) {
        const ssize_t written = ::write(fd, saved_pty_max, std::strlen(saved_pty_max));
        (void)written;
        ::close(fd);
    }
}

void OnSignal(int signal) {
    RestorePtyMax();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

bool WritePtyMax(long value) {
    std::ofstream out(kPtyMax);
    out << value << '\n';
    out.flush();
    return static_cast<bool>(out) && ReadLong(kPtyMax) == value;
}

// The listening socket as the socket unit makes it: 127.0.0.1 on a free
// port, with the unit's NoDelay= (TCP_NODELAY, which each accepted
// connection inherits) and KeepAlive=. Left open across exec, for the
// engine; -1 when it cannot be made.
int Listener(const std::string& socket_unit, int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (load::UnitValue(socket_unit, "NoDelay") == "yes") ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (load::UnitValue(socket_unit, "KeepAlive") == "yes") ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4096) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0 || fd > 9) {
        ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// The engine's command in a mount namespace of its own, where the recipe's
// files are where deploy/ puts them (/usr/local/lib/appgen, on a tmpfs that
// nothing outside sees), run as the service's user, with `listener` handed
// to systemd-socket-activate as systemd hands a socket unit's (fd 3,
// LISTEN_FDS): systemd-socket-activate cannot set the unit's socket options
// on a socket of its own.
std::vector<std::string> InRecipeWorld(const std::vector<std::pair<std::string, std::string>>& files,
                                       const load::Account& account, int listener,
                                       const std::vector<std::string>& command) {
    auto quoted = [](const std::string& word) {
        std::string q = "'";
        for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    };
    const std::string dir = std::string(load::kApplyShell.substr(0, load::kApplyShell.rfind('/')));
    const std::string parent = dir.substr(0, dir.rfind('/'));
    std::string script = "mount -t tmpfs -o mode=0755 tmpfs " + quoted(parent) + " && mkdir -m 0755 " + quoted(dir);
    for (const auto& [from, to] : files) script += " && cp " + quoted(from) + " " + quoted(to) + " && chmod 0755 " + quoted(to);
    if (listener != 3) script += " && exec 3<&" + std::to_string(listener) + " " + std::to_string(listener) + "<&-";
    script += " && export LISTEN_FDS=1 LISTEN_PID=$$";
    script += " && exec /usr/bin/setpriv --reuid=" + std::to_string(account.uid) + " --regid=" +
              std::to_string(account.gid) + " --clear-groups";
    for (const std::string& word : command) script += " " + quoted(word);
    return {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c", script};
}

bool WaitListening(const std::string& log_file) {
    for (int i = 0; i < 250; ++i) {
        if (load::ReadFile(log_file).value_or("").find("Listening on") != std::string::npos) return true;
        ::usleep(20000);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace load;
    std::vector<int> steps = {100, 250, 500, 1000, 2000, 3000};
    int window = 5, threads = 4, floor_share = 10;
    long pty_reserve = 256;  // ptys left for everything else on the machine
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--steps") {
            steps.clear();
            std::stringstream list(v);
            std::string s;
            while (std::getline(list, s, ',')) steps.push_back(std::atoi(s.c_str()));
        } else if (a == "--window") {
            window = std::max(1, std::atoi(v.c_str()));
        } else if (a == "--threads") {
            threads = std::max(1, std::atoi(v.c_str()));
        } else if (a == "--pty-reserve") {
            pty_reserve = std::atol(v.c_str());
        } else if (a == "--floor-share") {
            floor_share = std::clamp(std::atoi(v.c_str()), 0, 100);
        } else {
            std::fprintf(stderr, "capacity: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (steps.empty()) return 2;
    if (::geteuid() != 0) {
        std::fprintf(stderr, "capacity: needs root (the sessions run as `apply`, the recipe in a namespace)\n");
        return 2;
    }
    for (const char* tool : {"/usr/bin/unshare", "/usr/bin/setpriv", "/usr/sbin/telnetd", "/usr/bin/systemd-socket-activate"}) {
        if (::access(tool, X_OK) != 0) {
            std::fprintf(stderr, "capacity: %s is missing\n", tool);
            return 2;
        }
    }
    // One descriptor per applicant here.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);

    const auto account = ApplyAccount();
    if (!account) {
        std::fprintf(stderr, "capacity: no `apply` account\n");
        return 1;
    }
    auto floor_of = [&](int count) { return floor_share > 0 ? std::max(10, count * floor_share / 100) : 0; };
    // Enough ptys for the largest step, its floor and the rest of the
    // machine: the kernel's limit goes up for the run and back after.
    const int largest = *std::max_element(steps.begin(), steps.end());
    const long pty_max = ReadLong(kPtyMax);
    const long wanted = ReadLong("/proc/sys/kernel/pty/nr") + largest + floor_of(largest) + pty_reserve;
    if (wanted > pty_max) {
        std::snprintf(saved_pty_max, sizeof saved_pty_max, "%ld\n", pty_max);
        ::signal(SIGINT, OnSignal);
        ::signal(SIGTERM, OnSignal);
        if (WritePtyMax(wanted)) {
            std::printf("kernel.pty.max raised from %ld to %ld for the run\n", pty_max, wanted);
        } else {
            saved_pty_max[0] = '\0';
            std::printf("kernel.pty.max stays %ld (it cannot be raised here)\n", pty_max);
        }
    }

    Install install(account);
    TempDir conf;
    // The recipe: deploy/telnet's service runs appgen-telnetd from
    // /usr/local/lib/appgen, which runs the account's shell, which runs appgen.
    const std::string unit = install.Adapt(DeployFile("telnet/appgen-telnet@.service"));
    if (UnitValue(unit, "User") != account->name) {
        std::fprintf(stderr, "capacity: the service does not run as %s\n", account->name.c_str());
        RestorePtyMax();
        return 1;
    }
    std::string exec = UnitValue(unit, "ExecStart");
    if (exec.starts_with("-")) exec.erase(0, 1);
    const std::vector<std::string> exec_words = SplitCommand(exec);
    const std::string session_program = exec_words.at(0);
    WriteFile(conf / "appgen-telnetd", install.Adapt(DeployFile("telnet/" + fs::path(session_program).filename().string())), 0755);
    const std::string socket_unit = DeployFile("telnet/appgen-telnet.socket");
    // Each listener is made just before its engine starts and closed here
    // after, so that no other process holds it.
    int port = 0, floor_port = 0;
    const int listener = Listener(socket_unit, port);
    if (listener < 0) {
        std::fprintf(stderr, "capacity: cannot listen on 127.0.0.1\n");
        RestorePtyMax();
        return 1;
    }
    std::vector<std::string> engine_command = {"/usr/bin/systemd-socket-activate", "--inetd", "-a"};
    for (const std::string& word : exec_words) engine_command.push_back(word);
    SpawnOptions options;
    options.log_file = (conf / "engine.log").string();
    options.cwd = install.spool.string();
    const pid_t engine =
        Spawn(InRecipeWorld({{(conf / "appgen-telnetd").string(), session_program}}, *account, listener, engine_command),
              options).pid;
    ::close(listener);
    // The floor: the same telnetd, its options as the recipe's, running a
    // program that writes a frame of the same size at "Kick a Key"'s beat.
    const fs::path floor_program = install.dir / "bin" / "appgen_bench_floor";
    fs::copy_file(APPGEN_BENCH_FLOOR, floor_program, fs::copy_options::overwrite_existing);
    fs::permissions(floor_program, fs::perms(0755));
    const int floor_listener = Listener(socket_unit, floor_port);
    SpawnOptions floor_options = options;
    floor_options.log_file = (conf / "floor.log").string();
    const pid_t floor_engine =
        Spawn(InRecipeWorld({}, *account, floor_listener,
                            {"/usr/bin/systemd-socket-activate", "--inetd", "-a", "/usr/sbin/telnetd", "-h", "-E",
                             floor_program.string() + " tick 30 23"}),
              floor_options).pid;
    ::close(floor_listener);
    if (!WaitListening(options.log_file) || !WaitListening(floor_options.log_file)) {
        std::fprintf(stderr, "capacity: the engines do not listen:\n%s%s", ReadFile(conf / "engine.log").value_or("").c_str(),
                     ReadFile(conf / "floor.log").value_or("").c_str());
        Stop(engine);
        Stop(floor_engine);
        RestorePtyMax();
        return 1;
    }

    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    const auto load = ReadAll("/proc/loadavg");
    std::printf("capacity over telnet (deploy/telnet's recipe: telnetd under socket activation), %ld cores, "
                "%.1f GiB, load average %s at the start: other work shares this machine\n",
                cores, static_cast<double>(MemInfoKb("MemTotal")) / 1048576.0, load.substr(0, load.find(' ')).c_str());
    std::printf("the floor: %d%% more sessions (at least 10) through the same telnetd, each a program writing 23 "
                "bytes every 30 ms, in the same windows\n", floor_share);
    std::printf("lateness: each frame's gap after the one before less the beat (50 ms at the title, 30 ms at "
                "\"Kick a Key\"), over %d s windows, ms: median / p99 / worst\n\n", window);
    const std::vector<std::string> header = {
        "sessions", "up", "title lateness", "CPU at the title: cores; % of a core each", "at Kick",
        "Kick lateness", "floor", "floor lateness", "CPU at Kick: cores; % each", "floor's CPU: % each",
        "machine busy %", "simulators: cores", "PSS each MiB; appgen's", "MemAvailable drop each MiB",
        "processes each", "nearest limit"};
    std::vector<std::vector<std::string>> rows;
    std::vector<StepResult> results;
    for (int count : steps) {
        const int floor_count = floor_of(count);
        const long free_ptys = ReadLong(kPtyMax) - ReadLong("/proc/sys/kernel/pty/nr") - pty_reserve;
        if (count + floor_count > free_ptys) {
            std::printf("(stopped before %d sessions: only %ld ptys are free beyond the %ld left for the rest of "
                        "the machine)\n", count, free_ptys, pty_reserve);
            break;
        }
        const StepResult r = Step(engine, port, count, floor_engine, floor_port, floor_count, window, threads);
        const auto near = Nearness(r);
        rows.push_back({std::to_string(r.asked), std::to_string(r.at_title), LatenessText(r.title.lateness_ms),
                        Fixed(r.title.server_cores, 2) + "; " +
                            Fixed(100.0 * r.title.server_cores / std::max(1, r.at_title), 3),
                        std::to_string(r.at_kick), LatenessText(r.kick.lateness_ms), std::to_string(r.kick.floor_sessions),
                        LatenessText(r.kick.floor_lateness_ms),
                        Fixed(r.kick.server_cores, 2) + "; " + Fixed(100.0 * r.kick.server_cores / std::max(1, r.at_kick), 3),
                        Fixed(100.0 * r.kick.floor_cores / std::max(1, r.kick.floor_sessions), 3),
                        Fixed(r.kick.machine_busy, 0), Fixed(r.kick.client_cores, 2),
                        Fixed(r.pss_mib_per_session, 3) + "; " + Fixed(r.appgen_pss_mib, 3),
                        Fixed(r.available_drop_mib_per_session, 3), std::to_string(r.processes_per_session),
                        near.empty() ? "-" : near[0].second});
        // The step's row as it comes, for a long run; the table is printed whole at the end.
        std::fprintf(stderr, "capacity: %d sessions: Kick lateness %s, the floor's %s\n", r.asked,
                     rows.back()[5].c_str(), rows.back()[7].c_str());
        for (const auto& [why, n] : r.failures) std::fprintf(stderr, "    %d: %s\n", n, why.c_str());
        results.push_back(r);
        if (r.at_kick < r.asked / 2) break;  // past what the machine takes
    }
    PrintTable(header, rows);
    for (const auto& r : results) {
        for (const auto& [why, n] : r.failures) std::printf("  at %d sessions, %d: %s\n", r.asked, n, why.c_str());
    }
    if (!results.empty()) {
        const StepResult& last = results.back();
        std::printf("\nat %d sessions, each limit's use:\n", last.asked);
        for (const auto& [share, what] : Nearness(last)) std::printf("  %5.1f%%  %s\n", share * 100.0, what.c_str());
    }
    Stop(engine);
    Stop(floor_engine);
    RestorePtyMax();
    return 0;
}
