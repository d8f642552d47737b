// The program over a slow link: its pseudo-terminal read at 2400 baud (240
// bytes a second) by a terminal that answers where its cursor is, as
// terminals do, and by one that never answers (many telnet and BBS clients).
// The kernel's buffers between the two sides hold many seconds at that rate,
// so only the terminal's answers, or the link's rate given on the command
// line, tell the program how far behind it is.
#include <algorithm>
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

}  // namespace
}  // namespace e2e
