// Bad bytes from the keyboard, through the real program: seeded random byte
// streams, broken escape sequences and broken UTF-8 between real keys, and
// bursts of thousands of keys typed ahead. The program runs on a
// pseudo-terminal of the test's own (80x25, TERM=xterm-256color); everything
// it writes is read at once and replayed into the terminal model, which
// refuses any sequence it does not know, any stray control byte and any
// broken UTF-8. The files the forms write are read back byte for byte.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../terminal_model.h"
#include "console/cp437.h"
#include "harness.h"

extern char** environ;

namespace e2e {
namespace {

namespace fs = std::filesystem;
using appgen::testing::TerminalModel;
using Clock = std::chrono::steady_clock;

long ElapsedMs(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

constexpr char kEsc = '\x1b';

std::string Utf8(char32_t cp) {
    char bytes[4];
    const int n = appgen::EncodeUtf8(cp, bytes);
    return std::string(bytes, static_cast<std::size_t>(n));
}

// One of the 256 glyphs of code page 437 (the glyph of code 0 is the blank).
bool IsCp437Glyph(char32_t glyph) {
    const auto code = appgen::UnicodeToCp437(glyph);
    return code && appgen::Cp437ToUnicode(*code) == glyph;
}

// Bytes for a failure message: printable ASCII as it is, the rest as \xNN.
std::string Escaped(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            text += c;
        } else {
            text += "\\x";
            text += kHex[b >> 4];
            text += kHex[b & 15];
        }
    }
    return text;
}

std::string Repeat(std::string_view bytes, std::size_t times) {
    std::string all;
    for (std::size_t i = 0; i < times; ++i) all += bytes;
    return all;
}

// ---------------------------------------------------------------- the model's screen

// `length` cells from (column, row) on, as UTF-8.
std::string ModelText(const TerminalModel& model, int column, int row, int length) {
    std::string text;
    for (int c = column; c < column + length && c <= 80; ++c) text += Utf8(model.At(row, c).glyph);
    return text;
}

std::string ModelDump(const TerminalModel& model) {
    std::ostringstream dump;
    for (int r = 1; r <= 25; ++r) {
        std::string row = ModelText(model, 1, r, 80);
        while (!row.empty() && row.back() == ' ') row.pop_back();
        dump << (r < 10 ? " " : "") << r << "|" << row << "\n";
    }
    dump << "cursor at column " << model.CursorColumn() << " row " << model.CursorRow()
         << (model.CursorVisible() ? ", shown" : ", hidden") << "\n";
    return dump.str();
}

// The whole screen as one string, row after row (so that text wrapped from
// column 80 to the next row reads on).
std::string ModelAllText(const TerminalModel& model) {
    std::string text;
    for (int r = 1; r <= 25; ++r) text += ModelText(model, 1, r, 80);
    return text;
}

bool TitleWaiting(const TerminalModel& model) {
    if (ModelText(model, 1, 1, 28) != "[■Press a Key To Continue■] ") return false;
    const std::string spinner = ModelText(model, 29, 1, 1);
    return std::find(std::begin(kSpinnerFrames), std::end(kSpinnerFrames), spinner) != std::end(kSpinnerFrames);
}

// The menu item lit on the model's screen: its label as the lit labels read,
// in white, every other label as the picture has it. 0 when none is.
int LitItem(const TerminalModel& model) {
    static const ExpectedScreen menu = ArtScreen("menu");
    int lit = 0;
    for (int item = 1; item <= 5; ++item) {
        const int row = 6 + item;
        const std::string shown = ModelText(model, 24, row, 24);
        bool white = true;
        for (int c = 24; c < 48; ++c) white = white && model.At(row, c).fg == 15;
        std::string picture;
        for (int c = 24; c < 48; ++c) picture += menu.At(c, row).glyph;
        if (shown == kLitLabels[item - 1] && white) {
            if (lit != 0) return 0;
            lit = item;
        } else if (shown != picture) {
            return 0;
        }
    }
    return lit;
}

// The form's picture, glyph for glyph, with the cursor shown on its first field.
bool FormShown(const TerminalModel& model, const FormKind& form) {
    const ExpectedScreen art = ArtScreen(form.art);
    for (int r = 1; r <= 25; ++r) {
        for (int c = 1; c <= 80; ++c) {
            if (Utf8(model.At(r, c).glyph) != art.At(c, r).glyph) return false;
        }
    }
    return model.CursorVisible() && model.CursorColumn() == form.first_column &&
           model.CursorRow() == form.first_row;
}

// ---------------------------------------------------------------- the output

// Strict UTF-8 outside the control sequences (no overlong forms, surrogates
// or code points past U+10FFFF), and every character one of code page 437's
// glyphs. Empty when all is well.
std::string OutputTextProblem(std::string_view out) {
    for (std::size_t i = 0; i < out.size();) {
        const auto b = static_cast<unsigned char>(out[i]);
        if (b == 0x1b && i + 1 < out.size() && out[i + 1] == '[') {
            std::size_t j = i + 2;
            while (j < out.size() && !(out[j] >= 0x40 && out[j] <= 0x7E)) ++j;
            i = j + 1;
            continue;
        }
        if (b < 0x80) {
            ++i;
            continue;
        }
        const int extra = b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : -1;
        auto problem = [&](std::string_view what) {
            return std::string(what) + " at byte " + std::to_string(i) + ": " +
                   Escaped(out.substr(i >= 16 ? i - 16 : 0, 40));
        };
        if (extra < 0 || i + static_cast<std::size_t>(extra) >= out.size()) return problem("bad UTF-8 lead byte");
        char32_t cp = b & (extra == 1 ? 0x1F : extra == 2 ? 0x0F : 0x07);
        for (int k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(out[i + static_cast<std::size_t>(k)]);
            if ((c & 0xC0) != 0x80) return problem("bad UTF-8 continuation");
            cp = (cp << 6) | (c & 0x3F);
        }
        const char32_t least = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return problem("overlong or invalid UTF-8");
        if (!IsCp437Glyph(cp)) return problem("a character that is no code page 437 glyph");
        i += static_cast<std::size_t>(extra) + 1;
    }
    return {};
}

// ---------------------------------------------------------------- the program on a pseudo-terminal

// appgen started in `cwd` on a new pseudo-terminal whose master side the
// test holds: what it writes is read whenever the test waits (so the
// program never blocks on output) and replayed into the model; keys are
// written as the terminal takes them.
class PtyRun {
public:
    explicit PtyRun(const fs::path& cwd) { Start(cwd); }
    ~PtyRun();
    PtyRun(const PtyRun&) = delete;
    PtyRun& operator=(const PtyRun&) = delete;

    const std::string& start_error() const { return start_error_; }
    const TerminalModel& model() const { return model_; }
    const std::string& output() const { return output_; }
    // The first sequence the model refused, or empty.
    const std::string& model_error() const { return model_error_; }

    // Key bytes, handed to the terminal in one write(); what it does not take
    // at once follows as it makes room.
    void Send(std::string_view bytes);
    // Everything sent has been written and read from the terminal by the program.
    bool InputConsumed();
    ::testing::AssertionResult WaitFor(const std::string& what, const std::function<bool()>& ok,
                                       int timeout_ms = 0);
    ::testing::AssertionResult WaitUntilConsumed(int timeout_ms = 0) {
        return WaitFor("the program to read every key sent", [&] { return InputConsumed(); }, timeout_ms);
    }
    // Closes the master side: the terminal hangs up.
    void HangUp();
    bool Ended() {
        Reap();
        return status_.has_value();
    }
    // The wait status once the program has ended (reading its output meanwhile).
    std::optional<int> WaitForEnd(int timeout_ms = 0);
    std::string Describe();

private:
    void Start(const fs::path& cwd);
    void Pump(int wait_ms);
    void WritePending();
    void ReadAvailable();
    void FeedModel(bool everything);
    void Reap();

    std::string start_error_;
    int master_ = -1;
    int slave_ = -1;  // held open to look at the program's unread input
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string pending_;
    Clock::time_point last_write_ = Clock::now();
    std::string output_;
    std::size_t fed_ = 0;
    TerminalModel model_{80, 25};
    std::string model_error_;
};

void PtyRun::Start(const fs::path& cwd) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0) {
        start_error_ = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
        return;
    }
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct winsize size = {};
    size.ws_row = 25;
    size.ws_col = 80;
    if (slave_ < 0 || ::ioctl(slave_, TIOCSWINSZ, &size) != 0) {
        start_error_ = std::string("cannot open or size ") + name + ": " + std::strerror(errno);
        return;
    }
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view var = *e;
        if (var.rfind("TERM=", 0) == 0 || var.rfind("COLORTERM=", 0) == 0) continue;
        env.emplace_back(var);
    }
    env.emplace_back("TERM=xterm-256color");
    std::vector<char*> envp;
    for (std::string& var : env) envp.push_back(var.data());
    envp.push_back(nullptr);
    std::string program = AppgenPath();
    char* argv[] = {program.data(), nullptr};
    const std::string dir = cwd.string();

    pid_ = ::fork();
    if (pid_ < 0) {
        start_error_ = std::string("fork: ") + std::strerror(errno);
        return;
    }
    if (pid_ == 0) {
        // The program leads a session of its own with this terminal as its
        // controlling terminal, as a shell would start it.
        ::setsid();
        ::ioctl(slave_, TIOCSCTTY, 0);
        for (int fd = 0; fd <= 2; ++fd) ::dup2(slave_, fd);
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Keys written before the program has set its terminal modes would be
    // echoed and line-edited: wait for its first output, which follows them.
    const auto started = Clock::now();
    while (output_.empty() && !Ended() && ElapsedMs(started) < TimeoutMs()) Pump(10);
    if (output_.empty()) start_error_ = "the program wrote nothing\n" + Describe();
}

PtyRun::~PtyRun() {
    if (pid_ > 0 && !Ended()) {
        // After an earlier failure, the program was left where the test stopped.
        if (!::testing::Test::HasFailure()) {
            ADD_FAILURE() << "the program (pid " << pid_ << ") was still running at the end of the test; killed";
        }
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
}

void PtyRun::Reap() {
    if (pid_ <= 0 || status_) return;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
}

void PtyRun::Send(std::string_view bytes) {
    pending_.append(bytes);
    WritePending();
}

void PtyRun::WritePending() {
    if (master_ < 0 || pending_.empty()) return;
    const ssize_t n = ::write(master_, pending_.data(), pending_.size());
    if (n > 0) {
        pending_.erase(0, static_cast<std::size_t>(n));
        last_write_ = Clock::now();
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        ADD_FAILURE() << "writing keys to the terminal failed: " << std::strerror(errno);
        pending_.clear();
    }
}

void PtyRun::ReadAvailable() {
    if (master_ < 0) return;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) {
            output_.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // nothing more for now (EAGAIN), or the terminal is gone
        }
    }
    FeedModel(false);
}

// Where the sequence or character that starts at `i` ends, or npos when the
// output so far ends inside it.
std::size_t UnitEnd(std::string_view out, std::size_t i) {
    const auto b = static_cast<unsigned char>(out[i]);
    std::size_t next = i + 1;
    if (b == 0x1b) {
        if (i + 1 >= out.size()) return std::string_view::npos;
        next = i + 2;
        if (out[i + 1] == '[') {
            while (next < out.size() && !(out[next] >= 0x40 && out[next] <= 0x7E)) ++next;
            if (next >= out.size()) return std::string_view::npos;
            ++next;
        }
    } else if (b >= 0xC0) {
        next = i + 1 + (b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1);
        if (next > out.size()) return std::string_view::npos;
    }
    return next;
}

// Replays the output into the model up to the end of the last complete
// sequence or character (a read may end inside one); `everything` replays
// the rest too, which must then be complete.
void PtyRun::FeedModel(bool everything) {
    if (!model_error_.empty()) return;
    const std::string_view out = output_;
    std::size_t end = fed_;
    if (everything) {
        end = out.size();
    } else {
        for (std::size_t next; end < out.size() && (next = UnitEnd(out, end)) != std::string_view::npos;) end = next;
    }
    if (end == fed_) return;
    const TerminalModel before = model_;
    std::string error;
    if (!model_.Feed(out.substr(fed_, end - fed_), error)) {
        // Replay the piece again one sequence or character at a time to find
        // where it goes wrong.
        model_ = before;
        std::size_t at = fed_;
        for (std::size_t next; at < end; at = next) {
            next = std::min(end, UnitEnd(out, at));
            if (!model_.Feed(out.substr(at, next - at), error)) break;
        }
        model_error_ = error + " at output byte " + std::to_string(at) + ": " +
                       Escaped(out.substr(at >= 40 ? at - 40 : 0, std::min<std::size_t>(at, 40) + 40)) +
                       " (the bad part starts after " + std::to_string(std::min<std::size_t>(at, 40)) +
                       " bytes)";
    }
    fed_ = end;
}

void PtyRun::Pump(int wait_ms) {
    Reap();
    if (master_ < 0) {
        if (wait_ms > 0) SleepMs(wait_ms);
        Reap();
        return;
    }
    struct pollfd p = {master_, static_cast<short>(POLLIN | (pending_.empty() ? 0 : POLLOUT)), 0};
    const int ready = ::poll(&p, 1, wait_ms);
    if (ready > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) ReadAvailable();
    if (ready > 0 && (p.revents & POLLOUT)) WritePending();
    Reap();
}

bool PtyRun::InputConsumed() {
    if (!pending_.empty() || slave_ < 0) return false;
    // Bytes just written may not have reached the terminal's input queue yet.
    if (ElapsedMs(last_write_) < 20) return false;
    int unread = 0;
    return ::ioctl(slave_, FIONREAD, &unread) == 0 && unread == 0;
}

::testing::AssertionResult PtyRun::WaitFor(const std::string& what, const std::function<bool()>& ok,
                                           int timeout_ms) {
    if (!start_error_.empty()) return ::testing::AssertionFailure() << start_error_;
    const int limit = timeout_ms > 0 ? timeout_ms : TimeoutMs();
    const auto start = Clock::now();
    for (;;) {
        Pump(5);
        if (ok()) return ::testing::AssertionSuccess();
        if (Ended() || ElapsedMs(start) > limit) {
            ReadAvailable();
            if (ok()) return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << "waited " << ElapsedMs(start) << " ms for " << what << "\n"
                                                 << Describe();
        }
    }
}

void PtyRun::HangUp() {
    ReadAvailable();
    if (master_ >= 0) ::close(master_);
    master_ = -1;
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
}

std::optional<int> PtyRun::WaitForEnd(int timeout_ms) {
    const int limit = timeout_ms > 0 ? timeout_ms : TimeoutMs();
    const auto start = Clock::now();
    while (!Ended() && ElapsedMs(start) <= limit) Pump(5);
    if (!status_) return std::nullopt;
    ReadAvailable();
    FeedModel(true);
    return status_;
}

std::string PtyRun::Describe() {
    std::ostringstream text;
    if (status_) {
        if (WIFEXITED(*status_)) text << "the program exited with " << WEXITSTATUS(*status_) << "\n";
        if (WIFSIGNALED(*status_)) text << "the program was killed by signal " << WTERMSIG(*status_) << "\n";
    }
    if (!pending_.empty()) text << pending_.size() << " key bytes not yet taken by the terminal\n";
    if (!model_error_.empty()) text << "malformed output: " << model_error_ << "\n";
    text << output_.size() << " bytes of output; the screen:\n" << ModelDump(model_);
    return text.str();
}

// ---------------------------------------------------------------- shared checks

// Everything the program wrote was well formed, and what the screen holds at
// the end is code page 437 glyphs only.
void ExpectWellFormed(PtyRun& run) {
    EXPECT_EQ(run.model_error(), "") << "the output holds what a terminal would not take";
    EXPECT_EQ(OutputTextProblem(run.output()), "");
    int bad = 0;
    std::ostringstream cells;
    for (int r = 1; r <= 25; ++r) {
        for (int c = 1; c <= 80; ++c) {
            const char32_t glyph = run.model().At(r, c).glyph;
            if (!IsCp437Glyph(glyph) && ++bad <= 8) {
                cells << "\n  column " << c << " row " << r << ": U+" << std::hex
                      << static_cast<std::uint32_t>(glyph) << std::dec;
            }
        }
    }
    EXPECT_EQ(bad, 0) << "cells that hold no code page 437 glyph:" << cells.str() << "\n" << ModelDump(run.model());
}

// A normal exit with `code`: no death by a signal, and within the timeout.
void ExpectExit(PtyRun& run, int code, int timeout_ms = 0) {
    const auto status = run.WaitForEnd(timeout_ms);
    ASSERT_TRUE(status.has_value()) << "the program did not end\n" << run.Describe();
    EXPECT_FALSE(WIFSIGNALED(*status)) << "the program died of signal " << WTERMSIG(*status) << "\n"
                                       << run.Describe();
    ASSERT_TRUE(WIFEXITED(*status)) << run.Describe();
    EXPECT_EQ(WEXITSTATUS(*status), code) << run.Describe();
}

::testing::AssertionResult WaitForTitle(PtyRun& run) {
    return run.WaitFor("the title's prompt with its spinner", [&] { return TitleWaiting(run.model()); });
}

::testing::AssertionResult WaitForMenu(PtyRun& run, int item) {
    return run.WaitFor("the menu with item " + std::to_string(item) + " lit",
                       [&] { return run.InputConsumed() && LitItem(run.model()) == item; });
}

::testing::AssertionResult WaitForForm(PtyRun& run, const FormKind& form) {
    return run.WaitFor(std::string("the ") + form.name + " form", [&] { return FormShown(run.model(), form); });
}

// A scratch directory with the program's working directory one level down,
// so that a stray "../" in a typed file name still lands in scratch space.
struct WorkDir {
    ScratchDir scratch;
    fs::path cwd = scratch / "cwd";
    WorkDir() { fs::create_directory(cwd); }
};

// ---------------------------------------------------------------- random byte streams

// Random key bytes: plain bytes of every value, printable runs, Enter and
// Backspace, and pieces of what terminals send — CSI and SS3 sequences with
// random parameters and finals (some runaway, some cut short), Linux console
// function keys, bursts of Escape — and UTF-8 whole, cut short, overlong,
// surrogate, past U+10FFFF, stray continuation bytes, 0xFE and 0xFF.
std::string RandomKeyBytes(std::uint32_t seed, std::size_t size) {
    std::mt19937 rng(seed);
    auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    auto cont = [&] { return static_cast<char>(0x80 | pick(64)); };
    std::string s;
    while (s.size() < size) {
        const std::uint32_t kind = pick(100);
        if (kind < 30) {
            for (std::uint32_t n = 1 + pick(64); n > 0; --n) s += static_cast<char>(pick(256));
        } else if (kind < 48) {
            for (std::uint32_t n = 1 + pick(40); n > 0; --n) s += static_cast<char>(0x20 + pick(95));
        } else if (kind < 58) {
            s += "\x1b[";
            if (pick(5) == 0) s += '?';
            for (std::uint32_t n = pick(pick(4) == 0 ? 46 : 6); n > 0; --n) s += "0123456789;"[pick(11)];
            if (pick(10) != 0) s += static_cast<char>(0x40 + pick(63));
        } else if (kind < 63) {
            s += "\x1bO";
            if (pick(3) != 0) s += static_cast<char>(0x20 + pick(95));
        } else if (kind < 66) {
            s += "\x1b[[";
            s += static_cast<char>(0x20 + pick(95));
        } else if (kind < 71) {
            s.append(1 + pick(12), kEsc);
        } else if (kind < 91) {
            switch (pick(9)) {
                case 0: {  // a glyph of the code page
                    const auto code = static_cast<std::uint8_t>(pick(2) ? 128 + pick(128) : 1 + pick(31));
                    s += Utf8(appgen::Cp437ToUnicode(code));
                    break;
                }
                case 1: {  // a character the code page does not have
                    char32_t cp = 0x100 + pick(0x10FFFF - 0x100);
                    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0x4E2D;
                    s += Utf8(cp);
                    break;
                }
                case 2: {  // cut short
                    const std::string whole = Utf8(0x800 + pick(0x10FFFF - 0x800));
                    s += whole.substr(0, 1 + pick(static_cast<std::uint32_t>(whole.size() - 1)));
                    break;
                }
                case 3:  // overlong
                    if (pick(3) == 0) {
                        s += static_cast<char>(0xC0 | pick(2));
                        s += cont();
                    } else if (pick(2) == 0) {
                        s += '\xE0';
                        s += static_cast<char>(0x80 | pick(32));
                        s += cont();
                    } else {
                        s += '\xF0';
                        s += static_cast<char>(0x80 | pick(16));
                        s += cont();
                        s += cont();
                    }
                    break;
                case 4:  // a surrogate
                    s += '\xED';
                    s += static_cast<char>(0xA0 | pick(32));
                    s += cont();
                    break;
                case 5:  // past U+10FFFF
                    s += static_cast<char>(pick(2) ? 0xF4 : 0xF5 + pick(3));
                    s += static_cast<char>(0x90 | pick(16));
                    s += cont();
                    s += cont();
                    break;
                case 6:  // stray continuation bytes
                    for (std::uint32_t n = 1 + pick(3); n > 0; --n) s += cont();
                    break;
                case 7:
                    s += pick(2) ? '\xFE' : '\xFF';
                    break;
                default:  // a lead byte, then no continuation
                    s += static_cast<char>(0xC2 + pick(0x33));
                    s += static_cast<char>(0x20 + pick(95));
                    break;
            }
        } else if (kind < 97) {
            s += '\r';
        } else {
            s += pick(2) ? '\x7f' : '\b';
        }
    }
    s.resize(size);

    // Kept out: Ctrl-C (it ends the program); Up and Down (as sequences or as
    // the menu's H and P), so that every later menu pass chooses item 1 and
    // never Quit, and the whole stream goes through forms; and '/' (also the
    // keypad's ESC O o), so that no typed file name leaves the working directory.
    enum class State { kGround, kEscape, kCsiStart, kCsi, kSs3, kLinux } state = State::kGround;
    for (char& c : s) {
        if (c == '\x03') c = '\x04';
        if (c == 'H' || c == 'P') c = static_cast<char>(c + 32);
        if (c == '/') c = '\\';
        const auto b = static_cast<unsigned char>(c);
        switch (state) {
            case State::kGround:
                state = b == 0x1b ? State::kEscape : State::kGround;
                break;
            case State::kEscape:
                state = b == '[' ? State::kCsiStart : b == 'O' ? State::kSs3 : b == 0x1b ? State::kEscape : State::kGround;
                break;
            case State::kCsiStart:
            case State::kCsi:
                if (state == State::kCsiStart && b == '[') {
                    state = State::kLinux;
                } else if (b >= 0x20 && b <= 0x3F) {
                    state = State::kCsi;
                } else if (b >= 0x40 && b <= 0x7E) {
                    if (c == 'A' || c == 'B') c = 'D';
                    state = State::kGround;
                } else {
                    state = b == 0x1b ? State::kEscape : State::kGround;
                }
                break;
            case State::kSs3:
                if (c == 'A' || c == 'B') c = 'D';
                if (c == 'o') c = 'n';
                state = b == 0x1b ? State::kEscape : State::kGround;
                break;
            case State::kLinux:
                state = b == 0x1b ? State::kEscape : State::kGround;
                break;
        }
    }
    return s;
}

struct RandomCase {
    const char* name;
    const FormKind* form;      // the form the stream starts in
    std::uint32_t seed;
    std::size_t size;
    bool ctrl_c;               // a Ctrl-C ends the stream
};
void PrintTo(const RandomCase& c, std::ostream* out) { *out << c.name; }

class RandomBytes : public ::testing::TestWithParam<RandomCase> {};

// The title's key, the menu keys of one kind, then the random stream. Without
// Ctrl-C the program must read all of it and still run, then end with 255
// when the terminal hangs up; with one at the end it must end there with
// "^C" and 255. (Nothing follows the Ctrl-C: keys that reach the terminal
// after the program gave it back are the terminal's, not the program's.)
TEST_P(RandomBytes, KeepTheOutputWellFormedAndTheProgramAlive) {
    const RandomCase& c = GetParam();
    WorkDir work;
    PtyRun run(work.cwd);
    ASSERT_EQ(run.start_error(), "");
    ASSERT_TRUE(WaitForTitle(run));

    std::string stream = RandomKeyBytes(c.seed, c.size);
    if (c.ctrl_c) stream += '\x03';
    run.Send(" " + MenuKeys(c.form->item));
    run.Send(stream);

    if (c.ctrl_c) {
        ExpectExit(run, 255);
        // "^C" stands where the cursor was; the line end after the screen may
        // have scrolled it off the top, but then the last frame still holds it.
        const std::size_t tail = run.output().size() > 4000 ? run.output().size() - 4000 : 0;
        EXPECT_TRUE(ModelAllText(run.model()).find("^C") != std::string::npos ||
                    run.output().find("^C", tail) != std::string::npos)
            << ModelDump(run.model());
        EXPECT_TRUE(run.model().CursorVisible()) << "the cursor was left hidden";
    } else {
        ASSERT_TRUE(run.WaitUntilConsumed(3 * TimeoutMs()));
        EXPECT_FALSE(run.Ended()) << run.Describe();
        run.HangUp();
        ExpectExit(run, 255);
    }
    ExpectWellFormed(run);

    // The stream went through whole forms: each file the program wrote has
    // its kind's two first lines (the first form is the chosen kind, every
    // later one an artist form).
    int of_kind = 0;
    for (const auto& entry : fs::directory_iterator(work.cwd)) {
        const std::string name = entry.path().filename().string();
        const auto bytes = ReadFile(entry.path());
        ASSERT_TRUE(bytes.has_value()) << Escaped(name);
        bool known = false;
        for (const FormKind* kind : {c.form, &kForms[0]}) {
            const std::string head = std::string(kind->title) + "\r\n" + std::string(80, '-') + "\r\n";
            known = known || bytes->rfind(head, 0) == 0;
        }
        EXPECT_TRUE(known) << "file " << Escaped(name) << " starts " << Escaped(bytes->substr(0, 100));
        const std::string ext = c.form->extension;
        if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0) ++of_kind;
    }
    if (!c.ctrl_c) {
        EXPECT_GE(of_kind, 1) << "no " << c.form->extension << " file was written";
    }
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, RandomBytes,
    ::testing::Values(RandomCase{"FromTheArtistForm", &kForms[0], 11, 100000, false},
                      RandomCase{"FromTheCoderForm", &kForms[1], 12, 100000, false},
                      RandomCase{"FromTheCarrierForm", &kForms[2], 13, 100000, false},
                      RandomCase{"FromTheBbsSiteForm", &kForms[3], 14, 100000, false},
                      RandomCase{"EndingWithCtrlC", &kForms[1], 15, 40000, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- broken sequences

// Bytes that give no key at all: stray and overlong UTF-8 (é and ─ among the
// overlong forms), surrogates, bytes past U+10FFFF, 0xFE/0xFF, characters
// the code page lacks, a runaway CSI of 40 digits, a Linux function key with
// a bad letter, SS3 cut short by the next sequence, terminal reports (device
// attributes, cursor position, focus) and paste brackets.
const std::vector<std::string> kNoKeys = {
    "\x80", "\xBF\xBF", "\xFE", "\xFF", "\xC0\xAF", "\xC1\xBF", "\xE0\x80\xAF", "\xF0\x80\x80\xAF",
    "\xE0\x83\xA9", "\xF0\x82\x94\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF5\x80",
    "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\xEF\xBF\xBD",
    "\x1b[" + std::string(40, '7') + "~", "\x1b[[x", "\x1bO\x1b[[z", "\xE2\x94\x1b[?1;2c",
    "\x1b[24;80R", "\x1b[I", "\x1b[O", "\x1b[200~", "\x1b[201~",
};

std::string AllNoKeys() {
    std::string all;
    for (const std::string& piece : kNoKeys) all += piece;
    return all;
}

// Broken sequences and broken UTF-8 at the title, in the menu and in the
// fields of a carrier form and its file name, between the real keys: what is
// broken gives no key, or exactly the keys its valid parts make, and the keys
// around it all count. The file holds exactly the characters that count.
TEST(BadInput, BrokenSequencesAndBrokenUtf8BetweenRealKeys) {
    const FormKind& form = kForms[2];
    WorkDir work;
    PtyRun run(work.cwd);
    ASSERT_EQ(run.start_error(), "");
    ASSERT_TRUE(WaitForTitle(run));

    // At the title, none of this is a key: the prompt keeps turning. A final
    // ESC O with nothing after it is dropped once its time is up.
    run.Send(AllNoKeys() + "\x1bO");
    ASSERT_TRUE(run.WaitUntilConsumed());
    int turns = 0;
    std::string frame = ModelText(run.model(), 29, 1, 1);
    ASSERT_TRUE(run.WaitFor("the spinner to turn five more times", [&] {
        const std::string now = ModelText(run.model(), 29, 1, 1);
        if (now != frame) ++turns;
        frame = now;
        return turns >= 5 && TitleWaiting(run.model());
    })) << "bytes that are no key took the title away";

    // A burst of lone Escapes is three keys: the first goes on, the menu ignores the others.
    run.Send("\x1b\x1b\x1b");
    ASSERT_TRUE(WaitForMenu(run, 1));

    // In the menu: each broken piece lets the real arrow right behind it count.
    const std::string menu_keys =
        "\x1b[" + std::string(40, '1') + "\x1b[B"  // runaway CSI, then Down      (2)
        + "\x1b[[\x1b[B"                         // Linux function prefix, Down  (3)
        + "\x1bO\x1b[B"                          // SS3 without final, Down      (4)
        + "\xE2\x94\x1bOB"                       // cut UTF-8, Down (SS3)        (5)
        + "\x1b[1;\x1b[A"                        // cut CSI, Up                  (4)
        + "\x1b[2;5B"                            // two numbers, first not 1: no key (4)
        + "\x1b\x1b\x1b\x1b[B"                   // three Escapes, then Down     (5)
        + "\x80\xFF\x1b[1;2A"                    // stray bytes, Shift-Up        (4)
        + "\x1b[A" + AllNoKeys();                // Up                           (3)
    run.Send(menu_keys);
    ASSERT_TRUE(WaitForMenu(run, 3));
    run.Send(AllNoKeys() + "\r");
    ASSERT_TRUE(WaitForForm(run, form));

    std::vector<std::string> answers = ShortAnswers('K', form.fields);
    std::vector<std::string> typed(answers.size());
    // 1: characters around broken pieces; é and █ are code page characters 130 and 219.
    answers[0] = "A\x82" "BC5D\xDB";
    typed[0] = "A\xC3\xA9\x80\xE2\x82" "B\xC0\xAF\xFE\xFF\x1b[" + std::string(40, '9') + "xC\x1bO5\x1b[[xD\x1b[200~"
               "\xE4\xB8\xAD\xE2\x96\x88";
    // 2 (two characters at most): Escape, Escape, then Z, which no longer fits.
    answers[1] = "\x1b\x1b";
    typed[1] = "\x1b\x1bZ";
    // 4: SS3 cut short by Enter: the Enter counts.
    answers[3] = "S";
    typed[3] = "S\x1bO";
    // 5: a lead byte restarting a sequence, ─ and │ (196, 179), a cut
    // four-byte sequence, an overlong one, U+00A0 (255) and U+FFFD (none).
    answers[4] = "V\x82\xC4\xB3\xFFU";
    typed[4] = "V\xC3\xC3\xA9\xE2\x94\x80\xF0\x9F\x98\xE2\x94\x82\xE0\x82\x80\xC2\xA0\xEF\xBF\xBDU";
    // 6: DEL and BS each take one back.
    answers[5] = "ad";
    typed[5] = "abc\x7f\x08" "d";
    for (std::size_t i = 6; i < answers.size(); ++i) typed[i] = kNoKeys[i % kNoKeys.size()] + answers[i];

    run.Send(typed[0] + "\r" + typed[1] + "\r");
    // 3: a lone Escape, once its time is up, is the Escape key (its glyph ←).
    answers[2] = "Q\x1bR";
    run.Send("Q\x1b");
    ASSERT_TRUE(run.WaitFor("Q and the Escape key's glyph in field 3", [&] {
        return ModelText(run.model(), 16, 5, 2) == "Q←";
    }));
    EXPECT_EQ(ModelText(run.model(), 11, 3, 7), "AéBC5D█") << ModelDump(run.model());
    EXPECT_EQ(ModelText(run.model(), 35, 3, 2), "←←") << ModelDump(run.model());
    std::string rest = "R\r";
    for (std::size_t i = 3; i < answers.size(); ++i) rest += typed[i] + "\r";
    // The key at "Kick a Key" is the name's first letter; the name has broken pieces too.
    rest += AllNoKeys() + "N\x80\xFF" "AM\x1b[[xE\r";
    run.Send(rest);
    ASSERT_TRUE(WaitForMenu(run, 1));
    const auto file = ReadFile(work.cwd / "NAME.CAR");
    ASSERT_TRUE(file.has_value()) << "NAME.CAR was not written\n" << run.Describe();
    EXPECT_EQ(Escaped(*file), Escaped(ExpectedFile(form, answers)));

    // Up from item 1 is Quit: the credits, then exit 0.
    run.Send(std::string(kUp) + "\r");
    ExpectExit(run, 0);
    EXPECT_EQ(ModelText(run.model(), 18, 2, 35), "Code By Nova Fist-=-Ansi by Morwena") << ModelDump(run.model());
    ExpectWellFormed(run);
}

// ---------------------------------------------------------------- bursts

// Seeded printable bytes.
std::string Printable(std::uint32_t seed, std::size_t size) {
    std::mt19937 rng(seed);
    std::string s;
    for (std::size_t i = 0; i < size; ++i) s += static_cast<char>(0x20 + rng() % 95);
    return s;
}

// Artist field 10 takes 36 characters. 5000 characters typed at once fill
// it; the rest are read and ignored. Then Backspaces, more characters, the
// rest of the form with empty Enters in between, and a file name 3000
// characters long: more than 8 KB in one write, past the terminal's buffer
// and the program's key queue. Typed while the field waits, or all of it
// (from the title's key on) while the title still turns its spinner, so that
// the key queue fills to the brim during the title's pauses. Everything that
// fits must be in the file.
class TypedAhead : public ::testing::TestWithParam<bool> {};

TEST_P(TypedAhead, ThousandsOfKeysIntoFullFieldsAreConsumedNotLost) {
    const bool at_title = GetParam();
    const FormKind& form = kForms[0];
    WorkDir work;
    PtyRun run(work.cwd);
    ASSERT_EQ(run.start_error(), "");
    ASSERT_TRUE(WaitForTitle(run));

    std::vector<std::string> answers = ShortAnswers('B', form.fields);
    const std::string flood = Printable(21, 5000);
    answers[9] = flood.substr(0, 24) + "0123456789AB";
    std::string burst = flood + Repeat("\x7f\b", 6) + "0123456789AB" + Printable(22, 300) + "\r";
    burst += "\r\r\r" + TypedAnswers(answers, 10);
    burst += "BURSTNAM" + Printable(23, 3000) + "\r";
    const std::string to_field_10 = " " + MenuKeys(form.item) + TypedAnswers(answers, 0, 9);
    if (at_title) {
        run.Send(to_field_10 + burst);
    } else {
        run.Send(to_field_10);
        ASSERT_TRUE(run.WaitFor("the cursor on field 10", [&] {
            return run.InputConsumed() && run.model().CursorColumn() == 2 && run.model().CursorRow() == 19 &&
                   ModelText(run.model(), 22, 15, 2) == answers[8];
        }));
        run.Send(burst);
    }
    ASSERT_TRUE(WaitForMenu(run, 1));
    const auto file = ReadFile(work.cwd / "BURSTNAM.ART");
    ASSERT_TRUE(file.has_value()) << "BURSTNAM.ART was not written\n" << run.Describe();
    EXPECT_EQ(Escaped(*file), Escaped(ExpectedFile(form, answers)));

    run.Send(std::string(kUp) + "\r");
    ExpectExit(run, 0);
    ExpectWellFormed(run);
}

INSTANTIATE_TEST_SUITE_P(BadInput, TypedAhead, ::testing::Values(false, true), [](const auto& info) {
    return std::string(info.param ? "AllAtTheTitle" : "WhileTheFieldWaits");
});

struct ArrowCase {
    const char* name;
    int downs, ups;
    bool mixed_forms;  // CSI, SS3 and Shift-arrows mixed, else CSI only
    bool at_title;     // typed (after the title's key) while the title still waits
    int item;          // from item 1: ((downs - ups) mod 5) + 1
};
void PrintTo(const ArrowCase& c, std::ostream* out) { *out << c.name; }

class MenuArrowBurst : public ::testing::TestWithParam<ArrowCase> {};

// Ten thousand arrows in one write: five times the program's key queue (each
// arrow is two key codes), far more than the terminal's buffer. Not one may
// be lost: the item lit is the one the count gives, and Enter opens its form
// (or, for item 5, quits).
TEST_P(MenuArrowBurst, EveryArrowCounts) {
    const ArrowCase& c = GetParam();
    WorkDir work;
    PtyRun run(work.cwd);
    ASSERT_EQ(run.start_error(), "");
    ASSERT_TRUE(WaitForTitle(run));
    if (!c.at_title) {
        run.Send(" ");
        ASSERT_TRUE(WaitForMenu(run, 1));
    }

    std::vector<bool> down(static_cast<std::size_t>(c.downs), true);
    down.resize(static_cast<std::size_t>(c.downs + c.ups), false);
    std::mt19937 rng(31);
    std::shuffle(down.begin(), down.end(), rng);
    std::string burst = c.at_title ? " " : "";
    for (bool d : down) {
        const std::uint32_t way = c.mixed_forms ? rng() % 3 : 0;
        burst += way == 0 ? (d ? kDown : kUp) : way == 1 ? (d ? kDownSs3 : kUpSs3) : (d ? "\x1b[1;2B" : "\x1b[1;2A");
    }
    run.Send(burst);
    ASSERT_TRUE(run.WaitFor("item " + std::to_string(c.item) + " lit after the burst", [&] {
        return run.InputConsumed() && LitItem(run.model()) == c.item;
    }, 3 * TimeoutMs())) << "lit: item " << LitItem(run.model());
    run.Send(kEnter);
    if (c.item == 5) {
        ExpectExit(run, 0);
        EXPECT_EQ(ModelText(run.model(), 18, 2, 35), "Code By Nova Fist-=-Ansi by Morwena") << ModelDump(run.model());
    } else {
        ASSERT_TRUE(WaitForForm(run, kForms[c.item - 1]));
        run.HangUp();
        ExpectExit(run, 255);
    }
    ExpectWellFormed(run);
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, MenuArrowBurst,
    ::testing::Values(ArrowCase{"TenThousandAndOneDowns", 10001, 0, false, false, 2},
                      ArrowCase{"DownsAndUpsShuffledInThreeForms", 7003, 3000, true, false, 4},
                      ArrowCase{"NineThousandNineHundredNinetyEightUps", 0, 9998, true, false, 3},
                      ArrowCase{"TypedAtTheTitleThenQuit", 7002, 2998, true, true, 5}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
