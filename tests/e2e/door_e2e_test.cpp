// appgen as a socket door on loopback. The test plays the board: it listens on
// 127.0.0.1, takes one caller, writes a DOOR32.SYS with the connection's
// number and starts appgen with that socket inherited. The caller is Debian's
// telnet in a tmux pane. The applicant fills a form; the file must be exact,
// the client's negotiations (at the start and on a resize) must not reach the
// form, and Enter must count once whether it comes as CR LF or CR NUL. In
// code page 437 the bytes the caller received, converted with iconv, must
// show the same screens as utf8 mode.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>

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
        if (!Installed("telnet")) GTEST_SKIP() << "telnet is not installed: no caller for the door";  \
        if (!Installed("iconv")) GTEST_SKIP() << "iconv is not installed";                             \
    } while (0)

// The board: one listening socket on loopback, one caller, one door run.
class Board {
public:
    Board() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;  // a free port
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~Board() {
        if (door_ > 0 && !status_) {
            ::kill(door_, SIGTERM);
            if (!WaitForDoor(2000)) {
                ::kill(door_, SIGKILL);
                WaitForDoor(2000);
            }
        }
        for (int fd : {listener_, caller_}) {
            if (fd >= 0) ::close(fd);
        }
    }
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    int port() const { return port_; }

    bool Accept(int timeout_ms) {
        struct pollfd p = {listener_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return false;
        caller_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return caller_ >= 0;
    }

    // Writes the drop file as a socket door's (comm type 2, the socket's
    // number, LF line ends) and runs appgen in `dir` with the socket as
    // its only way to the caller: standard input is /dev/null, standard
    // output and error go to files. Like a board, it keeps its own copy of
    // the socket: the caller stays connected after the door, until the
    // board (the test) is done.
    bool StartDoor(const std::filesystem::path& dir, const std::vector<std::string>& options) {
        const std::string drop = (dir / "DOOR32.SYS").string();
        WriteFile(drop, "2\n" + std::to_string(caller_) +
                            "\n115200\nLoopback BBS\n7\nJane Doe\nMoth\n50\n60\n1\n4\n");
        std::vector<std::string> argv = {AppgenPath(), "--door", drop};
        argv.insert(argv.end(), options.begin(), options.end());
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        const std::string in_dir = dir.string();
        const std::string out = (dir / "door.out").string(), err = (dir / "door.err").string();

        door_ = ::fork();
        if (door_ == 0) {
            const int null = ::open("/dev/null", O_RDONLY);
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (null < 0 || o < 0 || e < 0 || ::dup2(null, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 ||
                ::chdir(in_dir.c_str()) != 0 || ::fcntl(caller_, F_SETFD, 0) != 0) {
                ::_exit(127);
            }
            ::setenv("TERM", "ansi-bbs", 1);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        return door_ > 0;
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

private:
    int listener_ = -1;
    int caller_ = -1;
    int port_ = 0;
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
            Tmux({"new-session", "-d", "-s", "caller", "-x", "80", "-y", "25", "sh " + ShellQuote(d + "/caller.sh")});
        if (started.status != 0) {
            error_ = "tmux new-session failed: " + started.output;
            return;
        }
        running_ = true;
        if (capture) {
            const CommandResult viewer =
                Tmux({"new-session", "-d", "-s", "viewer", "-x", "80", "-y", "25", "exec sleep 60"});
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
        Tmux({"respawn-pane", "-k", "-t", "viewer",
              // Raw output, as telnet has it: a line feed must not return the carriage.
              "stty -opost; cat " + ShellQuote((dir_ / "replay.txt").string()) + "; touch " + ShellQuote(done) +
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
    DoorRun(bool cp437, bool crlf) : cp437_(cp437) {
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
        if (!board_.StartDoor(dir_.path(), options)) error_ = "cannot start appgen";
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
    DoorRun run(false, true);
    ApplyThroughTheDoor(run, kForms[3], "BBSDOOR", true);
}

// Code page 437 (the door's default) as iconv converts what telnet received;
// Enter as CR NUL.
TEST(SocketDoor, Cp437FormThroughTelnetConvertedWithIconv) {
    E2E_REQUIRE_DOOR();
    DoorRun run(true, false);
    ApplyThroughTheDoor(run, kForms[0], "ARTDOOR", false);
}

// The caller hangs up in the middle of the form: the door ends within 5 s
// and leaves no application file.
TEST(SocketDoor, CallerHangsUpMidForm) {
    E2E_REQUIRE_DOOR();
    DoorRun run(false, false);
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
    const std::vector<std::string> known = {"DOOR32.SYS", "door.out", "door.err", "caller.sh", "telnet.pid"};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(run.dir().path())) {
        const std::string file = entry.path().filename().string();
        EXPECT_TRUE(!entry.is_regular_file() || std::find(known.begin(), known.end(), file) != known.end())
            << "left behind: " << entry.path();
    }
}

}  // namespace
}  // namespace e2e
