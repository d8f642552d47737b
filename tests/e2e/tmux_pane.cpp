/*
 * Runs the program in a private tmux server, types keys into it and reads the screen back for the
 * tests to compare. The constructor writes a shell script for the pane to run; the script leaves
 * the program's pid, the terminal modes and the exit status as files in the scratch directory, and
 * the waiting methods poll those files or fresh captures. A failed start is stored rather than
 * thrown, and WaitFor reports it. The status file is written last, so once it exists the modes
 * file is complete.
 */
#include "tmux_pane.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "program_ui.h"
#include "pty_session.h"

namespace e2e {

bool TmuxAvailable() {
    static const bool available = [] {
        // A test run from inside tmux must not talk to the surrounding server.
        ::unsetenv("TMUX");
        ::unsetenv("TMUX_PANE");
        const CommandResult r = RunCommand({"tmux", "-V"});
        return r.status == 0 && r.output.rfind("tmux", 0) == 0;
    }();
    return available;
}


::testing::AssertionResult TitleToMenu(Pane& pane) {
    auto title = pane.WaitForText(1, 1, "[■Press a Key To Continue■] ");
    if (!title) return title;
    pane.Keys(" ");
    return pane.WaitFor("the menu with item 1 lit", [&](const ShownScreen& s) {
        return MenuLit(s, 1, pane.palette());
    });
}

// ---------------------------------------------------------------- the pane

Pane::Pane(PaneOptions options) : options_(std::move(options)) {
    static std::atomic<int> counter{0};
    // The pid separates test processes running at once, and the counter separates panes within
    // one. The scratch directory's name must be at least as long as the 11-character prefix, or
    // substr throws.
    socket_ = "appgen-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
              dir_.path().filename().string().substr(std::string("appgen-e2e-").size());
    const std::string d = dir_.path().string();
    auto in_dir = [&](std::string_view name) { return ShellQuote(d + "/" + std::string(name)); };

    // The inner shell writes its own pid and then execs, which keeps the pid, so the file names
    // the program itself. $0 is the program's path and $1 the pid file.
    std::string program = "sh -c 'echo $$ > \"$1\"; ";
    // The limit is set in the inner shell alone, so the outer script can still write its own
    // files. The text goes in unquoted and must be a plain ulimit argument.
    if (!options_.file_size_limit.empty()) program += "ulimit -f " + options_.file_size_limit + "; ";
    program += "exec \"$0\"' " + ShellQuote(AppgenPath()) + " " + in_dir("pid");
    // With piped keys the program's stdin is a pipe, not the terminal. The program stays last in
    // the pipeline, so $? is its status and not cat's.
    if (!options_.piped_keys.empty()) {
        WriteFile(dir_ / "keys.bin", options_.piped_keys);
        program = "cat " + in_dir("keys.bin") + " | " + program;
    }
    std::string script = "cd " + ShellQuote(d) + " || exit 1\n";
    script += "export TERM=" + ShellQuote(options_.term) + "\n";
    script += options_.truecolor ? "export COLORTERM=truecolor\n" : "unset COLORTERM\n";
    script += program + "\n";
    script += "rc=$?\n";
    script += "stty -a > " + in_dir("stty.txt") + " 2>&1\n";
    // No line end: a newline on the last row would scroll the program's screen.
    script += "printf 'EXIT=%s' \"$rc\"\n";
    // The rename makes the status appear whole: a poller finds either no rc file or a finished
    // one.
    script += "echo \"$rc\" > " + in_dir("rc.tmp") + " && mv " + in_dir("rc.tmp") + " " + in_dir("rc") + "\n";
    // Long enough to read the pane; short, should the test die before it kills the server.
    script += "exec sleep 60\n";
    WriteFile(dir_ / "run.sh", script);

    const CommandResult started = TmuxCommand(
        {"new-session", "-d", "-s", "e2e", "-x", std::to_string(options_.width), "-y",
         std::to_string(options_.height), "/bin/sh", d + "/run.sh"});
    if (started.status != 0) {
        start_error_ = "tmux new-session failed: " + started.output;
        return;
    }
    // Set before the checks below, so that the destructor stops the server even when one of them
    // fails.
    server_running_ = true;
    const CommandResult shown =
        TmuxCommand({"display-message", "-p", "-t", "e2e", "#{pane_pid} #{pane_width} #{pane_height} #{socket_path}"});
    int width = 0, height = 0, used = 0;
    long pid = 0;
    // %n is not counted in the result, hence 3. It gives the offset of the socket path: for "4321
    // 80 25 /tmp/s" used is 11, and the rest of the line is the path.
    if (std::sscanf(shown.output.c_str(), "%ld %d %d %n", &pid, &width, &height, &used) != 3) {
        start_error_ = "cannot read the pane: " + shown.output;
        return;
    }
    socket_path_ = shown.output.substr(static_cast<std::size_t>(used));
    while (!socket_path_.empty() && socket_path_.back() == '\n') socket_path_.pop_back();
    pane_pid_ = static_cast<pid_t>(pid);
    width_ = width;
    height_ = height;
    if (width != options_.width || height != options_.height) {
        start_error_ = "the pane is " + std::to_string(width) + "x" + std::to_string(height);
    }
}

Pane::~Pane() {
    if (server_running_) TmuxCommand({"kill-server"});
    if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
    // A program that outlives its terminal (it should not) is not left behind.
    if (const auto text = ReadFile(dir_ / "pid"); text && !text->empty()) {
        const pid_t pid = static_cast<pid_t>(std::atol(text->c_str()));
        if (pid > 0) PollUntil([&] { return ProcessGone(pid); }, 1000);
        const auto info = pid > 0 ? ReadProcess(pid) : std::nullopt;
        // The command name is checked too, since the pid may have been reused by an unrelated
        // process.
        if (info && !ProcessGone(pid) && info->command == "appgen") {
            ADD_FAILURE() << "the program (pid " << pid << ") was still running after its terminal went away; killed";
            ::kill(pid, SIGKILL);
        }
    }
}

CommandResult Pane::TmuxCommand(std::vector<std::string> args) const {
    // -L keeps every command on this pane's own server, and -f /dev/null keeps the user's tmux
    // settings out of it.
    std::vector<std::string> argv = {"tmux", "-u", "-L", socket_, "-f", "/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv);
}

void Pane::Keys(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Up to 512 bytes a command, each command ending at a key's end: the
    // program may read the pieces apart.
    for (std::size_t at = 0, length = 0; at < bytes.size(); at += length) {
        // The loop advances by this length, so it must be at least 1 for non-empty input.
        length = appgen::testing::KeyPrefix(bytes.substr(at), 512);
        std::vector<std::string> args = {"send-keys", "-t", "e2e", "-H"};
        for (std::size_t i = at; i < at + length; ++i) {
            // Unsigned, or a byte from 0x80 up could give a negative index. Escape, 0x1b, becomes
            // "1b": 1 from the high half, 11 from the low.
            const unsigned char b = static_cast<unsigned char>(bytes[i]);
            args.push_back(std::string{kHex[b >> 4], kHex[b & 15]});
        }
        const CommandResult r = TmuxCommand(args);
        EXPECT_EQ(r.status, 0) << "send-keys failed: " << r.output;
    }
}

namespace {

// The bytes a process has read so far (rchar in /proc/<pid>/io), or -1.
long BytesRead(pid_t pid) {
    const auto io = ReadFile("/proc/" + std::to_string(pid) + "/io");
    if (!io || io->rfind("rchar:", 0) != 0) return -1;
    return std::atol(io->c_str() + 6);
}

}  // namespace

::testing::AssertionResult Pane::KeysRead(std::string_view bytes) {
    const auto pid = ProgramPid();
    if (!pid) return ::testing::AssertionFailure() << "the program's pid is not known";
    // Taken before sending, so that only reads made from here on count towards the bytes sent.
    const long before = BytesRead(*pid);
    if (before < 0) return ::testing::AssertionFailure() << "cannot read /proc/" << *pid << "/io";
    Keys(bytes);
    long now = before;
    if (PollUntil([&] { return (now = BytesRead(*pid)) >= before + static_cast<long>(bytes.size()); })) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the program read " << now - before << " of the " << bytes.size()
                                         << " bytes sent\nscreen:\n" << Capture().Dump();
}

ShownScreen Pane::Capture() {
    // -e keeps the colour sequences and -N the trailing spaces, so the parser gets the colours of
    // blank cells at a row's end too.
    const CommandResult r = TmuxCommand({"capture-pane", "-p", "-e", "-N", "-t", "e2e"});
    return ShownScreen::Parse(r.output, width_, height_);
}

std::vector<std::string> Pane::CaptureLines() {
    const CommandResult r = TmuxCommand({"capture-pane", "-p", "-t", "e2e"});
    std::vector<std::string> lines;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

CursorState Pane::Cursor() {
    const CommandResult r = TmuxCommand({"display-message", "-p", "-t", "e2e", "#{cursor_x} #{cursor_y} #{cursor_flag}"});
    CursorState cursor;
    int x = -1, y = -1, flag = 0;
    if (std::sscanf(r.output.c_str(), "%d %d %d", &x, &y, &flag) == 3) {
        // tmux counts from 0 and the tests from 1: "28 0 1" is column 29, row 1, visible. Output
        // that does not parse leaves the default CursorState.
        cursor.column = x + 1;
        cursor.row = y + 1;
        cursor.visible = flag != 0;
    }
    return cursor;
}

void Pane::Resize(int width, int height) {
    const CommandResult r = TmuxCommand({"resize-window", "-t", "e2e", "-x", std::to_string(width), "-y",
                                         std::to_string(height)});
    EXPECT_EQ(r.status, 0) << "resize-window failed: " << r.output;
    width_ = width;
    height_ = height;
}

void Pane::KillPane() {
    const CommandResult r = TmuxCommand({"kill-pane", "-t", "e2e"});
    EXPECT_EQ(r.status, 0) << "kill-pane failed: " << r.output;
}

::testing::AssertionResult Pane::WaitFor(const std::string& what,
                                         const std::function<bool(const ShownScreen&)>& ok,
                                         ShownScreen* last, int timeout_ms) {
    if (!start_error_.empty()) return ::testing::AssertionFailure() << start_error_;
    const int limit = timeout_ms > 0 ? timeout_ms : TimeoutMs();
    const auto start = Clock::now();
    std::optional<Clock::time_point> exited_at;
    ShownScreen screen;
    bool good = false;
    PollUntil([&] {
        screen = Capture();
        good = ok(screen);
        // Once the program has ended, what it left will not change much more.
        if (!good && !exited_at && ExitStatus()) exited_at = Clock::now();
        // A match ends the wait at once; after the program has ended, a screen that still does not
        // match gets about 500 ms more instead of the whole timeout.
        return good || (exited_at && ElapsedMs(*exited_at) > 500);
    }, limit, 15);
    // Filled in on failure too, so callers can describe the screen that did not match.
    if (last) *last = screen;
    if (good) return ::testing::AssertionSuccess();
    const auto status = ExitStatus();
    return ::testing::AssertionFailure()
           << "waited " << ElapsedMs(start) << " ms for " << what
           << (status ? " (the program exited with " + std::to_string(*status) + ")" : "")
           << "\nscreen:\n" << screen.Dump();
}

::testing::AssertionResult Pane::WaitForText(int column, int row, std::string_view text,
                                             ShownScreen* last) {
    std::ostringstream what;
    what << "\"" << text << "\" at column " << column << " row " << row;
    // Counted in glyphs, not bytes: ■ is one cell but three bytes in UTF-8.
    const int length = GlyphCount(text);
    return WaitFor(what.str(), [&](const ShownScreen& s) { return s.Text(column, row, length) == text; }, last);
}

std::optional<pid_t> Pane::ProgramPid() {
    std::optional<pid_t> pid;
    PollUntil([&] {
        // The file can exist before echo has filled it; the newline at the end shows that the
        // number is complete.
        if (const auto text = ReadFile(dir_ / "pid"); text && !text->empty() && text->back() == '\n') {
            pid = static_cast<pid_t>(std::atol(text->c_str()));
        }
        return pid.has_value();
    });
    return pid;
}

std::optional<int> Pane::ExitStatus() {
    const auto text = ReadFile(dir_ / "rc");
    // Nullopt means that no exit has been recorded yet. A program killed by a signal has the
    // status the shell gives it, such as 137 for SIGKILL.
    if (!text || text->empty()) return std::nullopt;
    return std::atoi(text->c_str());
}

std::optional<int> Pane::WaitForExit(int timeout_ms) {
    std::optional<int> status;
    PollUntil([&] { return (status = ExitStatus()).has_value(); }, timeout_ms, 15);
    return status;
}

std::optional<std::string> Pane::Stty() { return ReadFile(dir_ / "stty.txt"); }

// The checks are EXPECTs, so one failure does not hide the next; only a program that does not end
// in time cuts them short, and a default ShownScreen is returned.
ShownScreen Pane::ExpectExit(int status, int exit_row) {
    ShownScreen screen;
    const auto exited = WaitForExit();
    EXPECT_TRUE(exited.has_value()) << "the program did not end\nscreen:\n" << Capture().Dump();
    if (!exited) return screen;
    EXPECT_EQ(*exited, status);
    const std::string line = "EXIT=" + std::to_string(*exited);
    EXPECT_TRUE(WaitFor("\"" + line + "\"", [&](const ShownScreen& s) { return s.FindRow(line) != 0; }, &screen));
    const int row = screen.FindRow(line);
    EXPECT_EQ(row, exit_row) << "the output after the program is not on the row below its screen\n"
                             << screen.Dump();
    // One cell more than the line is read and must be blank: for status 255, nine cells holding
    // "EXIT=255" and a space.
    EXPECT_EQ(screen.Text(1, row, static_cast<int>(line.size()) + 1), line + " ")
        << "the output after the program does not start at column 1\n" << screen.Dump();
    // The script's printf sends no colour codes, so this cell shows the colours the program left
    // active.
    EXPECT_EQ(screen.At(1, row).fg, Colour{}) << "colours not reset for the shell";
    EXPECT_EQ(screen.At(1, row).bg, Colour{}) << "colours not reset for the shell";

    const auto stty = Stty();
    EXPECT_TRUE(stty.has_value());
    if (stty) {
        std::istringstream words(*stty);
        bool echo = false, icanon = false, raw_left = false;
        for (std::string word; words >> word;) {
            // stty ends some words with a semicolon. Whole words are compared, so echoe or echok
            // do not pass for echo, and a cleared mode is a word of its own with a leading minus.
            if (!word.empty() && word.back() == ';') word.pop_back();
            echo |= word == "echo";
            icanon |= word == "icanon";
            raw_left |= word == "-echo" || word == "-icanon";
        }
        EXPECT_TRUE(echo && icanon && !raw_left) << "terminal modes not restored:\n" << *stty;
    }
    EXPECT_TRUE(Cursor().visible) << "the cursor was left hidden";
    if (const auto pid = ProgramPid()) {
        EXPECT_TRUE(ProcessGone(*pid)) << "the program is still running";
    }
    return screen;
}

}  // namespace e2e
