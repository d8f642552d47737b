// appgen as a door on loopback, in each of the three ways a board runs one.
// The test plays the board: it listens on 127.0.0.1, takes one caller (Debian's
// telnet in a tmux pane), writes a DOOR32.SYS and starts appgen
// - with the caller's socket inherited, its number in the drop file: appgen
//   speaks telnet with the caller itself;
// - on a pseudo-terminal of the board's (handle -1): the board speaks telnet
//   with the caller and relays plain bytes to and from the terminal;
// - with a port to connect back to (handle -1, --door-connect): the board
//   speaks telnet with the caller and relays plain bytes over that connection.
// A relaying board turns each LF from the door into CR LF, as boards do. The applicant fills a form; the file must be exact,
// the client's negotiations (at the start and on a resize) must not reach the
// form, and Enter must count once whether it comes as CR LF or CR NUL. In
// code page 437 the bytes the caller received, converted with iconv, must
// show the same screens as utf8 mode.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "harness.h"

namespace e2e {
namespace {

// The step between two looks at a condition (the caller's screen, the door's end).
void SleepMs(int ms) { ::poll(nullptr, 0, ms); }

using Clock = std::chrono::steady_clock;

long ElapsedMs(Clock::time_point since) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

bool Installed(const char* tool) {
    return RunCommand({"sh", "-c", std::string("command -v ") + tool}).status == 0;
}

bool DoorModeBuilt() {
    static const bool built = RunCommand({AppgenPath(), "--help"}).output.find("--door") != std::string::npos;
    return built;
}

#define E2E_REQUIRE_DOOR()                                                                             \
    do {                                                                                               \
        E2E_REQUIRE_TMUX();                                                                            \
        if (!DoorModeBuilt()) GTEST_SKIP() << "appgen --help does not mention --door: no door mode to test"; \
        if (!Installed("telnet")) GTEST_SKIP() << "telnet is not installed (apt-get install telnet): no caller for the door";  \
        if (!Installed("iconv")) GTEST_SKIP() << "iconv is not installed (it comes with the C library, libc-bin)";                             \
    } while (0)

// A socket on 127.0.0.1 at a free port, listening; -1 when none can be had.
int ListenOnLoopback(int& port, int backlog = 1) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;  // a free port
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

int AcceptWithin(int listener, int timeout_ms) {
    struct pollfd p = {listener, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return -1;
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// How the board runs the door.
enum class Way { kInheritedSocket, kStdio, kConnectBack };

std::string WayName(Way way) {
    switch (way) {
        case Way::kInheritedSocket: return "InheritedSocket";
        case Way::kStdio: return "Stdio";
        case Way::kConnectBack: return "ConnectBack";
    }
    return "?";
}

// The caller's telnet stream as a relaying board reads it: commands and
// subnegotiations (the window size) taken out, Enter (CR NUL or CR LF) made
// the CR a terminal's Enter key gives.
class TelnetReader {
public:
    std::string Feed(std::string_view bytes) {
        std::string plain;
        for (const unsigned char b : bytes) {
            switch (state_) {
                case State::kData:
                    if (b == 255) state_ = State::kIac;
                    else if ((b == 0 || b == '\n') && last_cr_) last_cr_ = false;
                    else {
                        plain.push_back(static_cast<char>(b));
                        last_cr_ = b == '\r';
                    }
                    break;
                case State::kIac:
                    if (b == 255) plain.push_back(static_cast<char>(b));
                    state_ = b == 250 ? State::kSub : b >= 251 && b != 255 ? State::kOption : State::kData;
                    break;
                case State::kOption: state_ = State::kData; break;
                case State::kSub: if (b == 255) state_ = State::kSubIac; break;
                case State::kSubIac: state_ = b == 240 ? State::kData : State::kSub; break;
            }
        }
        return plain;
    }

private:
    enum class State { kData, kIac, kOption, kSub, kSubIac };
    State state_ = State::kData;
    bool last_cr_ = false;
};

// The board: one listening socket on loopback, one caller, one door run.
class Board {
public:
    Board() { listener_ = ListenOnLoopback(port_); }
    ~Board() {
        StopRelay();
        if (door_ > 0 && !status_) {
            ::kill(door_, SIGTERM);
            if (!WaitForDoor(2000)) {
                ::kill(door_, SIGKILL);
                WaitForDoor(2000);
            }
        }
        for (int fd : {listener_, caller_, back_listener_, door_end_}) {
            if (fd >= 0) ::close(fd);
        }
    }
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    int port() const { return listener_ >= 0 ? port_ : 0; }

    bool Accept(int timeout_ms) {
        caller_ = AcceptWithin(listener_, timeout_ms);
        return caller_ >= 0;
    }

    // Writes the drop file and runs appgen in `dir` the way `way` says. In
    // the socket ways standard input is /dev/null and standard output and
    // error go to files; on a pseudo-terminal all three are the terminal.
    // Like a board, it keeps its own copy of the caller's socket: the caller
    // stays connected after the door, until the board (the test) is done.
    // With `ascii`, the drop file says the caller's terminal is ASCII (line 10, emulation 0).
    bool StartDoor(Way way, const std::filesystem::path& dir, const std::vector<std::string>& options,
                   bool ascii = false) {
        const std::string emulation = ascii ? "0" : "1";
        const std::string rest =
            "115200\r\nLoopback BBS\r\n7\r\nJane Doe\r\nMoth\r\n50\r\n60\r\n" + emulation + "\r\n4\r\n";
        std::string drop;
        std::vector<std::string> argv = {AppgenPath(), "--door"};
        if (way == Way::kInheritedSocket) {
            // A board that writes LF line ends, upper-case.
            drop = (dir / "DOOR32.SYS").string();
            WriteFile(drop, "2\n" + std::to_string(caller_) + "\n115200\nLoopback BBS\n7\nJane Doe\nMoth\n50\n60\n" +
                                emulation + "\n4\n");
            argv.push_back(drop);
        } else {
            // A board that writes CR LF, lower-case, comm type 2 and handle -1.
            drop = (dir / "door32.sys").string();
            WriteFile(drop, "2\r\n-1\r\n" + rest);
            argv.push_back(drop);
        }
        if (way == Way::kConnectBack) {
            int back_port = 0;
            back_listener_ = ListenOnLoopback(back_port);
            if (back_listener_ < 0) return false;
            argv.push_back("--door-connect");
            argv.push_back(std::to_string(back_port));
        }
        argv.insert(argv.end(), options.begin(), options.end());
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        const std::string in_dir = dir.string();
        const std::string out = (dir / "door.out").string(), err = (dir / "door.err").string();

        int terminal = -1;
        std::string terminal_name;
        if (way == Way::kStdio) {
            terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) return false;
            terminal_name = ::ptsname(terminal);
            struct winsize size = {};
            size.ws_col = 80;
            size.ws_row = 25;
            ::ioctl(terminal, TIOCSWINSZ, &size);
        }
        door_ = ::fork();
        if (door_ == 0) {
            if (way == Way::kStdio) {
                const int slave = ::setsid() < 0 ? -1 : ::open(terminal_name.c_str(), O_RDWR);
                if (slave < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0 || ::dup2(slave, 0) < 0 || ::dup2(slave, 1) < 0 ||
                    ::dup2(slave, 2) < 0 || ::chdir(in_dir.c_str()) != 0) {
                    ::_exit(127);
                }
            } else {
                const int null = ::open("/dev/null", O_RDONLY);
                const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (null < 0 || o < 0 || e < 0 || ::dup2(null, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 ||
                    ::chdir(in_dir.c_str()) != 0 ||
                    (way == Way::kInheritedSocket && ::fcntl(caller_, F_SETFD, 0) != 0)) {
                    ::_exit(127);
                }
            }
            ::setenv("TERM", "ansi-bbs", 1);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        if (door_ < 0) return false;
        if (way == Way::kStdio) {
            door_end_ = terminal;
        } else if (way == Way::kConnectBack) {
            door_end_ = AcceptWithin(back_listener_, TimeoutMs());
            if (door_end_ < 0) return false;
        }
        if (door_end_ >= 0) StartRelay();
        return true;
    }

    // The door's exit status once it has ended within the time.
    std::optional<int> WaitForDoor(int timeout_ms) {
        const auto start = Clock::now();
        while (!status_ && door_ > 0) {
            int status = 0;
            const pid_t done = ::waitpid(door_, &status, WNOHANG);
            if (done == door_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            } else if (ElapsedMs(start) > timeout_ms) {
                break;
            } else {
                SleepMs(10);
            }
        }
        return status_;
    }

    // Every byte the door sent, as it sent it (relaying ways only).
    std::string FromDoor() {
        std::lock_guard<std::mutex> lock(mutex_);
        return from_door_;
    }

private:
    // The board's side of the call: telnet with the caller (it echoes, it
    // suppresses go-ahead, it wants the window size), plain bytes with the
    // door. When the caller goes, the door's end is closed: a hang-up.
    void StartRelay() {
        if (::pipe2(stop_, O_CLOEXEC) != 0) return;
        WriteAll(caller_, "\xff\xfb\x01\xff\xfb\x03\xff\xfd\x1f");
        relay_ = std::thread([this] {
            TelnetReader reader;
            char buffer[4096];
            for (;;) {
                struct pollfd p[3] = {{caller_, POLLIN, 0}, {door_end_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
                if (::poll(p, 3, 1000) < 0 && errno != EINTR) break;
                if (p[2].revents) break;
                if (p[0].revents) {
                    const ssize_t n = ::read(caller_, buffer, sizeof buffer);
                    if (n <= 0) break;  // the caller hung up
                    WriteAll(door_end_, reader.Feed(std::string_view(buffer, static_cast<std::size_t>(n))));
                }
                if (p[1].revents) {
                    const ssize_t n = ::read(door_end_, buffer, sizeof buffer);
                    if (n <= 0) {
                        // The door has ended: the caller stays with the board.
                        door_done_ = true;
                        break;
                    }
                    std::string out;
                    for (const char c : std::string_view(buffer, static_cast<std::size_t>(n))) {
                        if (c == '\n') out += '\r';
                        if (c == '\xff') out += '\xff';
                        out += c;
                    }
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        from_door_.append(buffer, static_cast<std::size_t>(n));
                    }
                    WriteAll(caller_, out);
                }
            }
            if (!door_done_) {
                ::close(door_end_);
                door_end_ = -1;
            }
        });
    }
    void StopRelay() {
        if (!relay_.joinable()) return;
        WriteAll(stop_[1], "x");
        relay_.join();
        ::close(stop_[0]);
        ::close(stop_[1]);
    }

    int listener_ = -1;
    int caller_ = -1;
    int port_ = 0;
    int back_listener_ = -1;
    int door_end_ = -1;  // the pseudo-terminal's master or the connection back
    int stop_[2] = {-1, -1};
    std::thread relay_;
    std::mutex mutex_;
    std::string from_door_;
    bool door_done_ = false;
    pid_t door_ = 0;
    std::optional<int> status_;
};

// The caller: telnet in a tmux pane, on a tmux server of its own. With
// `capture`, what telnet receives goes to a file instead of the pane
// (code page 437 bytes, to be converted); `viewer` is then a second pane
// that replays the converted bytes.
class Caller {
public:
    Caller(const ScratchDir& dir, int port, bool crlf, bool capture) : dir_(dir) {
        socket_ = "appgen-door-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(port);
        const std::string d = dir.path().string();
        // Debian's telnet reads $HOME/.telnetrc: `toggle crlf` sends Enter as CR LF, not CR NUL.
        if (crlf) WriteFile(dir / ".telnetrc", "127.0.0.1 toggle crlf\n");
        std::string script = "cd " + ShellQuote(d) + " || exit 1\nexport HOME=" + ShellQuote(d) + "\n";
        // The shell that becomes telnet writes its pid first, for a test that kills the caller.
        script += "sh -c 'echo $$ > telnet.pid; exec telnet -8 -E 127.0.0.1 " + std::to_string(port) + "'";
        if (capture) script += " | tee " + ShellQuote(d + "/received.bin") + " >/dev/null";
        script += "\necho 'TELNET ENDED'\nexec sleep 60\n";
        WriteFile(dir / "caller.sh", script);
        const CommandResult started =
            Tmux({"new-session", "-d", "-s", "caller", "-x", "80", "-y", "25", "/bin/sh", d + "/caller.sh"});
        if (started.status != 0) {
            error_ = "tmux new-session failed: " + started.output;
            return;
        }
        running_ = true;
        if (capture) {
            const CommandResult viewer =
                Tmux({"new-session", "-d", "-s", "viewer", "-x", "80", "-y", "25", "/bin/sleep", "60"});
            if (viewer.status != 0) error_ = "tmux new-session (viewer) failed: " + viewer.output;
        }
    }
    ~Caller() {
        if (running_) Tmux({"kill-server"});
    }
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    const std::string& error() const { return error_; }

    std::optional<pid_t> TelnetPid() const {
        const auto text = ReadFile(dir_ / "telnet.pid");
        if (!text || text->empty() || text->back() != '\n') return std::nullopt;
        return static_cast<pid_t>(std::atol(text->c_str()));
    }

    void Keys(std::string_view bytes) {
        static constexpr char kHex[] = "0123456789abcdef";
        std::vector<std::string> args = {"send-keys", "-t", "caller", "-H"};
        for (unsigned char b : bytes) args.push_back(std::string{kHex[b >> 4], kHex[b & 15]});
        const CommandResult r = Tmux(args);
        EXPECT_EQ(r.status, 0) << "send-keys failed: " << r.output;
    }
    void Resize(int width, int height) {
        const CommandResult r = Tmux({"resize-window", "-t", "caller", "-x", std::to_string(width), "-y",
                                      std::to_string(height)});
        EXPECT_EQ(r.status, 0) << "resize-window failed: " << r.output;
    }
    ShownScreen Pane(const char* session, int width = 80, int height = 25) {
        return ShownScreen::Parse(Tmux({"capture-pane", "-p", "-e", "-N", "-t", session}).output, width, height);
    }

    // The bytes telnet received so far, converted with iconv from code page
    // 437 and replayed from a reset terminal in the viewer pane.
    ShownScreen Replayed() {
        const auto bytes = ReadFile(dir_ / "received.bin");
        if (!bytes || bytes->size() == replayed_size_) return replayed_;
        replayed_size_ = bytes->size();
        const CommandResult text =
            RunCommand({"iconv", "-f", "CP437", "-t", "UTF-8", (dir_ / "received.bin").string()});
        if (text.status != 0) {
            ADD_FAILURE() << "iconv failed: " << text.output;
            return replayed_;
        }
        WriteFile(dir_ / "replay.txt", "\x1b" "c" + text.output);
        const std::string done = (dir_ / "replayed").string();
        ::unlink(done.c_str());
        Tmux({"respawn-pane", "-k", "-t", "viewer", "/bin/sh", "-c",
              // Raw output, as telnet has it: a line feed must not return the carriage;
              // the pane's answers to the size query in the bytes are not echoed.
              "stty -opost -echo; cat " + ShellQuote((dir_ / "replay.txt").string()) + "; touch " + ShellQuote(done) +
                  "; exec sleep 60"});
        for (int waited = 0; waited < 2000 && !ReadFile(done); waited += 10) SleepMs(10);
        // The pane has the bytes once two captures agree.
        ShownScreen last = Pane("viewer");
        for (int i = 0; i < 20; ++i) {
            SleepMs(20);
            ShownScreen again = Pane("viewer");
            if (again.Dump() == last.Dump()) break;
            last = again;
        }
        replayed_ = last;
        return replayed_;
    }

private:
    CommandResult Tmux(std::vector<std::string> args) const {
        std::vector<std::string> argv = {"tmux", "-u", "-L", socket_, "-f", "/dev/null"};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunCommand(argv);
    }

    const ScratchDir& dir_;
    std::string socket_;
    std::string error_;
    bool running_ = false;
    std::size_t replayed_size_ = SIZE_MAX;
    ShownScreen replayed_;
};

// Every glyph of the first `rows` rows as the expected screen has it (the
// colours of code page 437 mode are the golden tests' business).
::testing::AssertionResult SameGlyphs(const ShownScreen& shown, const ExpectedScreen& want, int rows = 25) {
    for (int row = 1; row <= rows; ++row) {
        for (int column = 1; column <= 80; ++column) {
            if (shown.At(column, row).glyph != want.At(column, row).glyph) {
                return ::testing::AssertionFailure()
                       << "row " << row << " column " << column << ": \"" << shown.At(column, row).glyph
                       << "\", want \"" << want.At(column, row).glyph << "\"\nwant row: " << want.Row(row)
                       << "\nscreen:\n" << shown.Dump();
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// One applicant's run through a socket door, the screen read either from the
// caller's pane (utf8) or from the replayed bytes (cp437).
class DoorRun {
public:
    DoorRun(Way way, bool cp437, bool crlf, bool ascii = false) : cp437_(cp437) {
        if (board_.port() == 0) {
            error_ = "cannot listen on 127.0.0.1";
            return;
        }
        caller_.emplace(dir_, board_.port(), crlf, cp437);
        if (!caller_->error().empty()) {
            error_ = caller_->error();
            return;
        }
        if (!board_.Accept(TimeoutMs())) {
            error_ = "telnet did not connect\n" + caller_->Pane("caller").Dump();
            return;
        }
        std::vector<std::string> options;
        if (!cp437) options = {"--charset", "utf8"};
        if (!board_.StartDoor(way, dir_.path(), options, ascii)) error_ = "cannot start appgen";
    }

    const std::string& error() const { return error_; }
    Board& board() { return board_; }
    Caller& caller() { return *caller_; }
    const ScratchDir& dir() const { return dir_; }

    ShownScreen Screen() { return cp437_ ? caller_->Replayed() : caller_->Pane("caller"); }

    ::testing::AssertionResult WaitFor(const std::string& what, const std::function<bool(const ShownScreen&)>& ok) {
        const auto start = Clock::now();
        std::optional<Clock::time_point> ended_at;
        for (;;) {
            const ShownScreen screen = Screen();
            if (ok(screen)) return ::testing::AssertionSuccess();
            // Once appgen has ended, what it sent arrives soon or never.
            if (!ended_at && board_.WaitForDoor(0)) ended_at = Clock::now();
            const bool ended = ended_at.has_value();
            if (ElapsedMs(start) > TimeoutMs() * 2 || (ended && ElapsedMs(*ended_at) > 1000)) {
                return ::testing::AssertionFailure()
                       << "waited " << ElapsedMs(start) << " ms for " << what << (ended ? " (appgen ended)" : "")
                       << "\nscreen:\n" << screen.Dump() << "appgen's standard error:\n"
                       << ReadFile(dir_ / "door.err").value_or("");
            }
            SleepMs(cp437_ ? 50 : 15);
        }
    }
    ::testing::AssertionResult WaitForGlyphs(const std::string& what,
                                             const std::function<ExpectedScreen(const ShownScreen&)>& want) {
        std::string mismatch;
        auto result = WaitFor(what, [&](const ShownScreen& s) {
            const auto same = SameGlyphs(s, want(s));
            mismatch = same.message();
            return static_cast<bool>(same);
        });
        if (!result) result << "\nlast difference: " << mismatch;
        return result;
    }
    ::testing::AssertionResult WaitForText(int column, int row, std::string_view text) {
        return WaitFor("\"" + std::string(text) + "\"", [&](const ShownScreen& s) {
            return s.Text(column, row, static_cast<int>(text.size())) == text;
        });
    }

private:
    bool cp437_;
    ScratchDir dir_;
    Board board_;
    std::optional<Caller> caller_;
    std::string error_;
};

constexpr std::string_view kNamePrompt = "What Should We Name The FIle? (Do *NOT* put The .EXT)";

// The title, the menu, a form filled, the file named, the menu again, Quit.
// `resize` changes the caller's window in the middle of the form (telnet
// reports the size again) and back.
void ApplyThroughTheDoor(DoorRun& run, const FormKind& form, const char* file_name, bool resize) {
    ASSERT_TRUE(run.error().empty()) << run.error();
    ASSERT_TRUE(run.WaitForGlyphs("the title", [](const ShownScreen& s) { return ExpectedTitle(s); }));
    run.caller().Keys(" ");
    ASSERT_TRUE(run.WaitForGlyphs("the menu", [](const ShownScreen&) { return ExpectedMenu(); }));
    run.caller().Keys(MenuKeys(form.item));
    const ExpectedScreen art = ArtScreen(form.art);
    ASSERT_TRUE(run.WaitForGlyphs(std::string("the ") + form.name + " form", [&](const ShownScreen&) { return art; }));
    const ShownScreen before = run.Screen();

    const auto answers = ShortAnswers(form.name[0], form.fields);
    const std::size_t half = answers.size() / 2;
    run.caller().Keys(TypedAnswers(answers, 0, half));
    if (resize) {
        ASSERT_TRUE(run.WaitFor("the first half of the answers", [&](const ShownScreen& s) {
            return s.Count(answers[half - 1]) > 0;
        }));
        run.caller().Resize(100, 30);
        SleepMs(200);
        run.caller().Resize(80, 25);
    }
    run.caller().Keys(TypedAnswers(answers, half));
    ASSERT_TRUE(run.WaitForText(33, 24, "Kick a Key"));
    const ShownScreen filled = run.Screen();
    for (const std::string& answer : answers) {
        EXPECT_EQ(filled.Count(answer), before.Count(answer) + 1) << "answer " << answer << "\n" << filled.Dump();
    }
    EXPECT_EQ(filled.Text(form.first_column, form.first_row, 2), answers[0]) << filled.Dump();

    const std::string name = file_name;
    run.caller().Keys(name.substr(0, 1));
    ASSERT_TRUE(run.WaitForText(1, 1, kNamePrompt));
    run.caller().Keys(name.substr(1) + std::string(kEnter));
    ASSERT_TRUE(run.WaitForGlyphs("the menu again", [](const ShownScreen&) { return ExpectedMenu(); }));

    const auto bytes = ReadFile(run.dir() / (name + form.extension));
    ASSERT_TRUE(bytes.has_value()) << name << form.extension << " was not written";
    EXPECT_EQ(*bytes, ExpectedFile(form, answers));

    run.caller().Keys(std::string(kUp) + std::string(kEnter));
    ASSERT_TRUE(run.WaitForText(1, 4, "Please U/l it to Nova Fist  on"));
    EXPECT_EQ(run.board().WaitForDoor(TimeoutMs()), std::optional<int>(0))
        << "appgen's standard error:\n" << ReadFile(run.dir() / "door.err").value_or("");
}

// UTF-8 as the caller's pane shows it; Enter as CR LF; a resize mid-form.
TEST(SocketDoor, Utf8FormThroughTelnetWithCrLf) {
    E2E_REQUIRE_DOOR();
    DoorRun run(Way::kInheritedSocket, false, true);
    ApplyThroughTheDoor(run, kForms[3], "BBSDOOR", true);
}

// Code page 437 (the door's default) as iconv converts what telnet received;
// Enter as CR NUL.
TEST(SocketDoor, Cp437FormThroughTelnetConvertedWithIconv) {
    E2E_REQUIRE_DOOR();
    DoorRun run(Way::kInheritedSocket, true, false);
    ApplyThroughTheDoor(run, kForms[0], "ARTDOOR", false);
}

// The board relays: on its pseudo-terminal, or over the connection the door
// makes back to it. Code page 437 as the board passes it; Enter as CR LF in
// one, CR NUL in the other. The door speaks no telnet there, so none of its
// negotiation can reach the caller's screen; the board's CR CR LF is harmless.
TEST(RelayedDoor, StdioFormThroughTheBoardsTerminal) {
    E2E_REQUIRE_DOOR();
    DoorRun run(Way::kStdio, true, true);
    ApplyThroughTheDoor(run, kForms[1], "CODDOOR", false);
    const std::string sent = run.board().FromDoor();
    EXPECT_EQ(sent.find("\xff\xfb"), std::string::npos);
    EXPECT_EQ(sent.find("\xff\xfd"), std::string::npos);
    EXPECT_NE(sent.find('\n'), std::string::npos) << "no LF went to the board: its CR CR LF was not tried";
}

TEST(RelayedDoor, ConnectBackFormOverThePortTheBoardOpened) {
    E2E_REQUIRE_DOOR();
    DoorRun run(Way::kConnectBack, true, false);
    ApplyThroughTheDoor(run, kForms[2], "CARDOOR", false);
    const std::string sent = run.board().FromDoor();
    EXPECT_EQ(sent.find("\xff\xfb"), std::string::npos);
    EXPECT_EQ(sent.find("\xff\xfd"), std::string::npos);
    EXPECT_NE(sent.find('\n'), std::string::npos) << "no LF went to the board: its CR CR LF was not tried";
}

// A caller whose terminal the drop file says is ASCII gets the line mode:
// plain lines, echoed by the door on its socket or its connection back to the
// board (by the board's terminal in a stdio door), Backspace taken back as typed, the file exact; and no escape
// sequence in anything telnet received.
class AsciiCaller : public ::testing::TestWithParam<Way> {};

TEST_P(AsciiCaller, AppliesInTheLineMode) {
    E2E_REQUIRE_DOOR();
    DoorRun run(GetParam(), true, false, true);
    ASSERT_TRUE(run.error().empty()) << run.error();
    const auto shows = [&](const std::string& text) {
        return run.WaitFor("\"" + text + "\"", [&](const ShownScreen& s) { return s.Count(text) > 0; });
    };
    ASSERT_TRUE(shows("The questions come one line at a time."));
    ASSERT_TRUE(shows("Your choice (its number or name):"));
    run.caller().Keys("co\r");
    ASSERT_TRUE(shows("Handle (up to 19 characters):"));
    // Typed with a slip taken back by Backspace (DEL) and by Ctrl-H.
    run.caller().Keys("Mox\x7fth\r");
    ASSERT_TRUE(shows("Handle (up to 19 characters): Moth"));
    run.caller().Keys("177\b\r");
    ASSERT_TRUE(shows("Age (up to 2 characters): 17"));
    const auto answers = ShortAnswers('d', kForms[1].fields);
    std::vector<std::string> filed = {"Moth", "17"};
    for (std::size_t i = 2; i < answers.size(); ++i) {
        run.caller().Keys(answers[i] + "\r");
        filed.push_back(answers[i]);
    }
    ASSERT_TRUE(shows("(.COD is added):"));
    run.caller().Keys("LINEDOOR\r");
    ASSERT_TRUE(shows("Your application is in LINEDOOR.COD."));
    EXPECT_EQ(ReadFile(run.dir() / "LINEDOOR.COD"), ExpectedFile(kForms[1], filed));
    run.caller().Keys("5\r");
    EXPECT_EQ(run.board().WaitForDoor(TimeoutMs()), std::optional<int>(0))
        << "appgen's standard error:\n" << ReadFile(run.dir() / "door.err").value_or("");
    ASSERT_TRUE(shows("(415) 555-0183-The IRON MOTH BBS"));
    const std::string received = ReadFile(run.dir() / "received.bin").value_or("");
    EXPECT_EQ(received.find('\x1b'), std::string::npos);
    EXPECT_NE(received.find("Mox\b \bth\r"), std::string::npos) << "the echo of the typing";
}

INSTANTIATE_TEST_SUITE_P(Ways, AsciiCaller, ::testing::Values(Way::kInheritedSocket, Way::kStdio, Way::kConnectBack),
                         [](const auto& info) { return WayName(info.param); });

// A delivery that fails (a directory holds the name), then Ctrl-C: the
// answers given back and "Runtime error" reach the caller, in code page 437
// where the board reads it, and nothing of them goes to appgen's own output.
class AsciiCallerLeaves : public ::testing::TestWithParam<Way> {};

TEST_P(AsciiCallerLeaves, TheAnswersGivenBackReachTheCaller) {
    E2E_REQUIRE_DOOR();
    DoorRun run(GetParam(), true, false, true);
    ASSERT_TRUE(run.error().empty()) << run.error();
    std::filesystem::create_directory(run.dir() / "TAKEN.COD");
    const auto shows = [&](const std::string& text) {
        return run.WaitFor("\"" + text + "\"", [&](const ShownScreen& s) { return s.Count(text) > 0; });
    };
    ASSERT_TRUE(shows("Your choice (its number or name):"));
    run.caller().Keys("co\r");
    ASSERT_TRUE(shows("Handle (up to 19 characters):"));
    for (const std::string& answer : ShortAnswers('g', kForms[1].fields)) run.caller().Keys(answer + "\r");
    ASSERT_TRUE(shows("(.COD is added):"));
    run.caller().Keys("TAKEN\r");
    ASSERT_TRUE(shows("Ctrl-C to leave."));
    run.caller().Keys("\x03");
    ASSERT_TRUE(shows("Runtime error 005 at 0010."));
    EXPECT_NE(run.board().WaitForDoor(TimeoutMs()), std::optional<int>(0));
    EXPECT_EQ(ReadFile(run.dir() / "door.out").value_or("").find("Runtime error"), std::string::npos);
    if (GetParam() == Way::kStdio) {
        const std::string sent = run.board().FromDoor();
        EXPECT_NE(sent.find("\xC0\xC4\xC4\xFE"), std::string::npos) << "no answer line in code page 437";
        EXPECT_EQ(sent.find("\xE2\x94\x94"), std::string::npos) << "UTF-8 went to a code page 437 board";
    }
}

// A name typed without Enter when the caller hangs up is no name: the door
// ends and files nothing, as the form does.
TEST_P(AsciiCallerLeaves, ANameWithoutEnterAtAHangUpFilesNothing) {
    E2E_REQUIRE_DOOR();
    DoorRun run(GetParam(), true, false, true);
    ASSERT_TRUE(run.error().empty()) << run.error();
    const auto shows = [&](const std::string& text) {
        return run.WaitFor("\"" + text + "\"", [&](const ShownScreen& s) { return s.Count(text) > 0; });
    };
    ASSERT_TRUE(shows("Your choice (its number or name):"));
    run.caller().Keys("co\r");
    ASSERT_TRUE(shows("Handle (up to 19 characters):"));
    for (const std::string& answer : ShortAnswers('h', kForms[1].fields)) run.caller().Keys(answer + "\r");
    ASSERT_TRUE(shows("(.COD is added):"));
    run.caller().Keys("PIX");
    ASSERT_TRUE(shows("(.COD is added): PIX"));
    const auto telnet = run.caller().TelnetPid();
    ASSERT_TRUE(telnet.has_value());
    ASSERT_EQ(::kill(*telnet, SIGKILL), 0);
    EXPECT_EQ(run.board().WaitForDoor(TimeoutMs()), std::optional<int>(255));
    EXPECT_FALSE(std::filesystem::exists(run.dir() / "PIX.COD"));
}

INSTANTIATE_TEST_SUITE_P(Ways, AsciiCallerLeaves, ::testing::Values(Way::kInheritedSocket, Way::kStdio, Way::kConnectBack),
                         [](const auto& info) { return WayName(info.param); });

// The caller hangs up in the middle of the form: the door ends within 5 s
// and leaves no application file, whichever way the board runs it.
class DoorHangUp : public ::testing::TestWithParam<Way> {};

TEST_P(DoorHangUp, CallerHangsUpMidForm) {
    E2E_REQUIRE_DOOR();
    DoorRun run(GetParam(), false, false);
    ASSERT_TRUE(run.error().empty()) << run.error();
    ASSERT_TRUE(run.WaitForGlyphs("the title", [](const ShownScreen& s) { return ExpectedTitle(s); }));
    run.caller().Keys(" ");
    ASSERT_TRUE(run.WaitForGlyphs("the menu", [](const ShownScreen&) { return ExpectedMenu(); }));
    run.caller().Keys(MenuKeys(kForms[1].item));
    const ExpectedScreen art = ArtScreen(kForms[1].art);
    ASSERT_TRUE(run.WaitForGlyphs("the form", [&](const ShownScreen&) { return art; }));
    run.caller().Keys("half an answer");
    ASSERT_TRUE(run.WaitFor("the typing", [](const ShownScreen& s) { return s.Count("half an answer") > 0; }));

    // The caller's program dies: its end of the connection closes.
    const auto telnet = run.caller().TelnetPid();
    ASSERT_TRUE(telnet.has_value());
    ASSERT_EQ(::kill(*telnet, SIGKILL), 0);
    const auto start = Clock::now();
    const auto status = run.board().WaitForDoor(5000);
    EXPECT_TRUE(status.has_value()) << "appgen still runs 5 s after the caller hung up";
    EXPECT_LT(ElapsedMs(start), 5000);
    const std::vector<std::string> known = {"DOOR32.SYS", "door32.sys", "door.out", "door.err", "caller.sh",
                                            "telnet.pid"};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(run.dir().path())) {
        const std::string file = entry.path().filename().string();
        EXPECT_TRUE(!entry.is_regular_file() || std::find(known.begin(), known.end(), file) != known.end())
            << "left behind: " << entry.path();
    }
}

// A board that is not there: a port that refuses, and one that never answers
// (a listener whose queue is full drops the door's first packets). Either way
// one line on standard error, exit 2, within 5 s, the screen untouched.
TEST(ConnectBack, NoBoardToConnectToIsOneLineAndExitTwo) {
    if (!DoorModeBuilt()) GTEST_SKIP() << "appgen --help does not mention --door: no door mode to test";
    const ScratchDir dir;
    const std::string drop = (dir / "door32.sys").string();
    WriteFile(drop, "2\r\n-1\r\n115200\r\nLoopback BBS\r\n7\r\nJane Doe\r\nMoth\r\n50\r\n60\r\n1\r\n4\r\n");

    int refusing_port = 0;
    {
        const int closed = ListenOnLoopback(refusing_port);
        ASSERT_GE(closed, 0);
        ::close(closed);  // nothing listens there any more
    }
    int full_port = 0;
    const int full = ListenOnLoopback(full_port, 0);
    ASSERT_GE(full, 0);
    std::vector<int> queued;
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(full_port));
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        queued.push_back(fd);
    }
    SleepMs(100);

    const struct {
        std::string address;
        std::string said;
    } cases[] = {
        {std::to_string(refusing_port), "refused"},
        {"127.0.0.1:" + std::to_string(full_port), "no answer"},
    };
    for (const auto& c : cases) {
        const auto start = Clock::now();
        const CommandResult r = RunCommand({"sh", "-c", ShellQuote(AppgenPath()) + " --door " + ShellQuote(drop) +
                                                            " --door-connect " + c.address + " 2>&1 </dev/null"});
        const long took = ElapsedMs(start);
        EXPECT_EQ(r.status, 2) << c.address;
        EXPECT_LT(took, 5000) << c.address;
        EXPECT_NE(r.output.find("appgen: cannot connect to the board at 127.0.0.1:"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
        EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << r.output;
    }
    for (int fd : queued) ::close(fd);
    ::close(full);
}

INSTANTIATE_TEST_SUITE_P(Ways, DoorHangUp,
                         ::testing::Values(Way::kInheritedSocket, Way::kStdio, Way::kConnectBack),
                         [](const ::testing::TestParamInfo<Way>& info) { return WayName(info.param); });

}  // namespace
}  // namespace e2e
