// The program over a slow link: its pseudo-terminal read at 2400 baud (240
// bytes a second) by a terminal that answers where its cursor is, as
// terminals do, and by one that never answers (many telnet and BBS clients).
// The kernel's buffers between the two sides hold many seconds at that rate,
// so only the terminal's answers, or the link's rate given on the command
// line, tell the program how far behind it is. A door's socket is paced by
// what the kernel says is still queued on it, without a rate.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "program_ui.h"
#include "pty_run.h"
#include "pty_session.h"
#include "screen_reader.h"
#include "support.h"

namespace e2e {
namespace {

using appgen::testing::kNsPerMs;
using appgen::testing::NowNs;

constexpr std::string_view kWhereIsTheCursor = "\x1b[6n";
constexpr double kBytesPerSecond = 240;

// The program on a terminal that shows what it reads and, when `answers`,
// answers each question of where its cursor is, from the screen as it stands
// right after the question.
class AnsweringTerminal {
public:
    AnsweringTerminal(const std::filesystem::path& cwd, bool answers, std::vector<std::string> argv)
        : answering_(answers) {
        session_.OnOutput([this](std::string_view, std::int64_t) { Took(); });
        appgen::testing::PtyOptions options;
        options.argv = std::move(argv);
        options.argv.insert(options.argv.begin(), AppgenPath());
        options.cwd = cwd.string();
        options.unset = {"COLORTERM"};
        options.set = {"TERM=xterm-256color"};
        error_ = session_.Start(options);
    }
    ~AnsweringTerminal() {
        session_.HangUp();
        session_.WaitForExit(TimeoutMs() * kNsPerMs);
    }

    const std::string& error() const { return error_; }
    appgen::testing::PtySession& session() { return session_; }
    const appgen::testing::TerminalModel& model() const { return reader_.model(); }
    int answers() const { return answers_; }
    int questions() const { return questions_; }

    ::testing::AssertionResult WaitFor(const std::string& what, const std::function<bool()>& ok, int timeout_ms) {
        if (session_.WaitUntil(ok, static_cast<std::int64_t>(timeout_ms) * kNsPerMs)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "waited " << timeout_ms << " ms for " << what << "\n"
                                             << appgen::testing::ModelDump(model());
    }

private:
    void Took() {
        const std::string& out = session_.Output();
        for (auto at = out.find(kWhereIsTheCursor, scanned_); at != std::string::npos;
             at = out.find(kWhereIsTheCursor, scanned_)) {
            scanned_ = at + kWhereIsTheCursor.size();
            ++questions_;
            if (!answering_) continue;
            reader_.Feed(std::string_view(out).substr(0, scanned_));
            session_.Send("\x1b[" + std::to_string(model().CursorRow()) + ";" +
                          std::to_string(model().CursorColumn()) + "R");
            ++answers_;
        }
        // A question cut by the end of this read is looked for again.
        if (out.size() >= kWhereIsTheCursor.size()) {
            scanned_ = std::max(scanned_, out.size() - kWhereIsTheCursor.size() + 1);
        }
        reader_.Feed(out);
    }

    appgen::testing::PtySession session_;
    appgen::testing::ScreenReader reader_{80, 25};
    std::string error_;
    bool answering_;
    std::size_t scanned_ = 0;
    int answers_ = 0;
    int questions_ = 0;
};

// Up to "Kick a Key" at the link's full speed (or, where the program is told
// the link's rate, at that rate all along), then 2 s of its animation at 2400
// baud, then a key: its effect must show within 1.5 s.
void KeyShowsWithinASecondAndAHalf(AnsweringTerminal& terminal, int timeout) {
    ASSERT_TRUE(terminal.WaitFor("the title", [&] { return TitleWaiting(terminal.model()); }, timeout));
    terminal.session().Send(" ");
    ASSERT_TRUE(terminal.WaitFor("the menu", [&] { return LitItem(terminal.model()) == 1; }, timeout));
    const FormKind& form = kForms[0];
    terminal.session().Send(MenuKeys(form.item));
    ASSERT_TRUE(terminal.WaitFor("the form", [&] { return FormShown(terminal.model(), form); }, timeout));
    terminal.session().Send(TypedAnswers(ShortAnswers('S', form.fields)));
    auto kick_shown = [&] { return appgen::testing::ModelText(terminal.model(), 33, 24, 10) == "Kick a Key"; };
    ASSERT_TRUE(terminal.WaitFor("the Kick a Key prompt", kick_shown, timeout));
    EXPECT_GT(terminal.questions(), 0) << "the program never asked where the cursor is";

    // The link slows to 2400 baud while "Kick a Key" sends about four times that.
    terminal.session().LimitReads(kBytesPerSecond);
    const std::int64_t slow_from = NowNs();
    const std::size_t read_before = terminal.session().Output().size();
    terminal.session().PumpFor(2000 * kNsPerMs);
    const double animated = static_cast<double>(terminal.session().Output().size() - read_before);

    // The key ends the prompt and is the file name's first character.
    const std::int64_t key_at = NowNs();
    terminal.session().Send("k");
    const bool shown = terminal.session().WaitUntil(
        [&] {
            return appgen::testing::ModelText(terminal.model(), 1, 1, 29) == "What Should We Name The FIle?" &&
                   appgen::testing::ModelText(terminal.model(), 2, 2, 1) == "k";
        },
        10'000 * kNsPerMs);
    const double latency_ms = static_cast<double>(NowNs() - key_at) / 1e6;
    const double read_rate = static_cast<double>(terminal.session().Output().size() - read_before) /
                             (static_cast<double>(NowNs() - slow_from) / 1e9);
    std::printf("at %.0f bytes/s: %.0f bytes of animation read in 2 s, the key's effect shown after %.0f ms "
                "(read at %.0f bytes/s)\n",
                kBytesPerSecond, animated, latency_ms, read_rate);
    ::testing::Test::RecordProperty("key_effect_ms", static_cast<int>(latency_ms));
    ASSERT_TRUE(shown) << appgen::testing::ModelDump(terminal.model());
    EXPECT_LE(latency_ms, 1500);
    terminal.session().LimitReads(0);
}

TEST(SlowLink, AtTwentyFourHundredBaudTheAnimationThinsOutAndAKeyShowsWithinASecondAndAHalf) {
    WorkDir dir;
    AnsweringTerminal terminal(dir.cwd, true, {});
    ASSERT_EQ(terminal.error(), "");
    KeyShowsWithinASecondAndAHalf(terminal, TimeoutMs());
    EXPECT_GT(terminal.answers(), 0);
}

// A terminal that never answers: the link's rate, given, paces the screen.
// Everything up to "Kick a Key" goes out at 2400 baud too, so the waits for
// the screens are long.
TEST(SlowLink, ATerminalThatNeverAnswersIsPacedByTheLinksRateAndAKeyShowsWithinASecondAndAHalf) {
    WorkDir dir;
    AnsweringTerminal terminal(dir.cwd, false, {"--baud", "2400"});
    ASSERT_EQ(terminal.error(), "");
    terminal.session().LimitReads(kBytesPerSecond);
    KeyShowsWithinASecondAndAHalf(terminal, std::max(TimeoutMs(), 60'000));
    EXPECT_EQ(terminal.answers(), 0);
}

// A terminal that answers, on a link slow from the start whose rate is
// given: once it has answered, the rate still holds, and so does the half
// second of the link on what has gone out since its last answer.
TEST(SlowLink, ATerminalThatAnswersOnALinkSlowFromTheStartKeepsTheLinksRate) {
    WorkDir dir;
    AnsweringTerminal terminal(dir.cwd, true, {"--baud", "2400"});
    ASSERT_EQ(terminal.error(), "");
    terminal.session().LimitReads(kBytesPerSecond);
    KeyShowsWithinASecondAndAHalf(terminal, std::max(TimeoutMs(), 60'000));
    EXPECT_GT(terminal.answers(), 0);
}

// A board's caller on a link of 240 bytes a second that never answers, the
// door connected back to the board over loopback with no rate given: the
// socket's queue, and how fast it drains, pace the screen. The board's side
// keeps its receive buffer small, as a link's own buffers are, so that what
// the link has not carried stays in the door's queue where the kernel tells it.
class SlowCaller {
public:
    explicit SlowCaller(const std::filesystem::path& dir) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 1;  // the kernel's least
        ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        // A telnet caller (comm type 2): the drop file's 115200 is the board's own and not used.
        const std::string drop = (dir / "door32.sys").string();
        WriteFile(drop, "2\r\n-1\r\n115200\r\nLoopback BBS\r\n7\r\nJane Doe\r\nMoth\r\n50\r\n60\r\n1\r\n4\r\n");
        std::vector<std::string> argv = {AppgenPath(), "--door", drop, "--door-connect",
                                         std::to_string(ntohs(address.sin_port)), "--charset", "utf8"};
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        const std::string in_dir = dir.string(), err = (dir / "door.err").string();
        door_ = ::fork();
        if (door_ == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (null < 0 || e < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(e, 2) < 0 ||
                ::chdir(in_dir.c_str()) != 0) {
                ::_exit(127);
            }
            ::setenv("TERM", "xterm-256color", 1);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        struct pollfd p = {listener_, POLLIN, 0};
        if (door_ > 0 && ::poll(&p, 1, TimeoutMs()) > 0) door_end_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    ~SlowCaller() {
        if (door_end_ >= 0) ::close(door_end_);
        if (door_ > 0) {
            int status = 0;
            if (!PollUntil([&] { return ::waitpid(door_, &status, WNOHANG) == door_; }, TimeoutMs())) {
                ::kill(door_, SIGKILL);
                ::waitpid(door_, &status, 0);
            }
        }
        if (listener_ >= 0) ::close(listener_);
    }

    bool connected() const { return door_end_ >= 0; }
    const appgen::testing::TerminalModel& model() const { return reader_.model(); }
    std::size_t taken() const { return output_.size(); }
    const std::string& error() const { return reader_.error(); }
    // 0: as fast as the door sends.
    void LimitReads(double bytes_per_second) {
        rate_ = bytes_per_second;
        allowance_ = 0;
        last_ = NowNs();
    }
    void Send(std::string_view keys) { (void)!::write(door_end_, keys.data(), keys.size()); }

    // Reads what the link carries until `ok` holds or `timeout_ms` passes.
    bool WaitUntil(const std::function<bool()>& ok, std::int64_t timeout_ms) {
        const std::int64_t until = NowNs() + timeout_ms * kNsPerMs;
        for (;;) {
            if (ok()) return true;
            if (NowNs() >= until) return false;
            Pump(10);
        }
    }

private:
    void Pump(int wait_ms) {
        std::size_t room = 4096;
        if (rate_ > 0) {
            const std::int64_t now = NowNs();
            allowance_ = std::min(allowance_ + rate_ * static_cast<double>(now - last_) / 1e9, 64.0);
            last_ = now;
            room = static_cast<std::size_t>(allowance_);
        }
        struct pollfd p = {door_end_, POLLIN, 0};
        if (room == 0 || ::poll(&p, 1, wait_ms) <= 0) {
            if (room == 0) ::poll(nullptr, 0, wait_ms);
            return;
        }
        char bytes[4096];
        const ssize_t n = ::read(door_end_, bytes, room);
        if (n <= 0) return;
        allowance_ -= static_cast<double>(n);
        output_.append(bytes, static_cast<std::size_t>(n));
        // The question of the terminal's size goes first; the model knows no
        // device status report but the cursor's.
        constexpr std::string_view kSizeProbe = "\x1b[999;999H\x1b[6n\x1b[255n";
        if (output_.size() < kSizeProbe.size()) return;
        const std::size_t from = std::string_view(output_).substr(0, kSizeProbe.size()) == kSizeProbe ? kSizeProbe.size() : 0;
        reader_.Feed(std::string_view(output_).substr(from));
    }

    int listener_ = -1, door_end_ = -1;
    pid_t door_ = -1;
    std::string output_;
    appgen::testing::ScreenReader reader_{80, 25};
    double rate_ = 0, allowance_ = 0;
    std::int64_t last_ = 0;
};

TEST(SlowLink, ACallerThatNeverAnswersWithNoRateGivenIsPacedByTheSocketsQueue) {
    WorkDir dir;
    SlowCaller caller(dir.cwd);
    ASSERT_TRUE(caller.connected());
    const int timeout = TimeoutMs();
    ASSERT_TRUE(caller.WaitUntil([&] { return TitleWaiting(caller.model()); }, timeout + 2000))
        << caller.error() << ModelDump(caller.model());
    caller.Send(" ");
    ASSERT_TRUE(caller.WaitUntil([&] { return LitItem(caller.model()) == 1; }, timeout));
    const FormKind& form = kForms[0];
    caller.Send(MenuKeys(form.item));
    ASSERT_TRUE(caller.WaitUntil([&] { return FormShown(caller.model(), form); }, timeout));
    caller.Send(TypedAnswers(ShortAnswers('S', form.fields)));
    ASSERT_TRUE(caller.WaitUntil(
        [&] { return appgen::testing::ModelText(caller.model(), 33, 24, 10) == "Kick a Key"; }, timeout));

    // Five seconds of the animation at 2400 baud: unpaced, it would put the
    // key some eleven seconds behind (what piled up, then the key's screen).
    caller.LimitReads(kBytesPerSecond);
    const std::size_t read_before = caller.taken();
    const std::int64_t slow_from = NowNs();
    caller.WaitUntil([] { return false; }, 5000);
    const std::int64_t key_at = NowNs();
    const std::size_t read_at_key = caller.taken();
    caller.Send("k");
    const bool shown = caller.WaitUntil(
        [&] {
            return appgen::testing::ModelText(caller.model(), 1, 1, 29) == "What Should We Name The FIle?" &&
                   appgen::testing::ModelText(caller.model(), 2, 2, 1) == "k";
        },
        10'000);
    const double latency_ms = static_cast<double>(NowNs() - key_at) / 1e6;
    std::printf("at %.0f bytes/s over a socket, no rate given: the key's effect shown after %.0f ms, "
                "%zu bytes read in between (read at %.0f bytes/s)\n",
                kBytesPerSecond, latency_ms, caller.taken() - read_at_key,
                static_cast<double>(caller.taken() - read_before) / (static_cast<double>(NowNs() - slow_from) / 1e9));
    ::testing::Test::RecordProperty("key_effect_ms", static_cast<int>(latency_ms));
    ASSERT_TRUE(shown) << ModelDump(caller.model());
    // A bound of several seconds: what the queue may hold, the link's own
    // buffers and the key's screen itself (about 3 s at this rate).
    EXPECT_LE(latency_ms, 6000);
    caller.LimitReads(0);
    caller.Send("\x03");
}

}  // namespace
}  // namespace e2e
