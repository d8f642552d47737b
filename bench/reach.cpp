// Sessions brought to a screen, read back through the terminal model since
// the art colours its words letter by letter.
#include "reach.h"

#include <unistd.h>

#include <fstream>
#include <string>
#include <string_view>

#include "screen_reader.h"

namespace appgen::bench {

double CpuNs(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    // Starts at 0 so that a file that cannot be opened, as when the process is gone, gives 0. Only
    // the first number in the file is read.
    double ns = 0;
    in >> ns;
    return ns;
}

testing::PtyOptions SessionOptions(const std::vector<std::string>& argv) {
    testing::PtyOptions options;
    options.argv = argv;
    options.unset = {"COLORTERM", "LINES", "COLUMNS"};
    options.set = {"TERM=xterm-256color", "LC_ALL=C.UTF-8"};
    options.hold_terminal = false;
    return options;
}

bool ReachScreen(std::vector<std::unique_ptr<testing::PtySession>>& sessions, bool kick) {
    // Each session climbs these steps on its own. One pass over the sessions moves each on by at
    // most one step, so its screen is read again before the next keys go out. Without `kick` the
    // title is already the goal.
    enum Step { kTitle, kMenu, kForm, kThere };
    std::vector<Step> step(sessions.size(), kTitle);
    std::vector<testing::ScreenReader> screens(sessions.size(), testing::ScreenReader(80, 25));
    const auto shows = [&](std::size_t i, std::string_view text) {
        return testing::ModelAllText(screens[i].model()).find(text) != std::string::npos;
    };
    const std::int64_t deadline = testing::NowNs() + 60000 * testing::kNsPerMs;
    for (;;) {
        bool all = true;
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            testing::PtySession& s = *sessions[i];
            s.Drain();
            screens[i].Feed(s.Output());
            if (step[i] == kTitle && shows(i, "Press a Key")) {
                if (kick) {
                    s.Send(" ");
                    step[i] = kMenu;
                } else {
                    step[i] = kThere;
                }
            } else if (step[i] == kMenu && shows(i, "Quit Application")) {
                // One carriage return for the menu, then 24 answers of "a" and Enter: 49 bytes in
                // a single write.
                std::string keys = "\r";
                for (int f = 0; f < 24; ++f) keys += "a\r";
                s.Send(keys);
                step[i] = kForm;
            } else if (step[i] == kForm && shows(i, "Kick a Key")) {
                step[i] = kThere;
            }
            all = all && step[i] == kThere;
        }
        if (all) return true;
        // Tested after a whole pass, so sessions that arrive during the last pass still count. An
        // empty list has already returned true above.
        if (testing::NowNs() > deadline) return false;
        ::usleep(2000);
    }
}

}  // namespace appgen::bench
