// The floor: the least a program can do for the same work, to tell the
// program's own cost from this machine's. Runs on a pseudo-terminal like the
// program.
//   appgen_bench_floor echo            raw keys, each byte written straight back; Ctrl-D ends it
//   appgen_bench_floor tick MS BYTES...  every MS milliseconds one write of each BYTES bytes;
//                                      any key ends it
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    struct termios t;
    if (tcgetattr(STDIN_FILENO, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(STDIN_FILENO, TCSANOW, &t);
    }
    if (argc >= 2 && std::strcmp(argv[1], "echo") == 0) {
        char buffer[256];
        for (;;) {
            struct pollfd p = {STDIN_FILENO, POLLIN, 0};
            if (poll(&p, 1, -1) < 0) continue;
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0 || std::memchr(buffer, 4, static_cast<std::size_t>(n))) return 0;
            if (write(STDOUT_FILENO, buffer, static_cast<std::size_t>(n)) < 0) return 1;
        }
    }
    if (argc >= 4 && std::strcmp(argv[1], "tick") == 0) {
        const int ms = std::atoi(argv[2]);
        std::vector<std::string> writes;
        for (int i = 3; i < argc; ++i)
            writes.emplace_back(static_cast<std::size_t>(std::atoi(argv[i])), '\b');
        for (;;) {
            struct pollfd p = {STDIN_FILENO, POLLIN, 0};
            if (poll(&p, 1, ms) > 0) return 0;
            for (const std::string& w : writes) {
                if (write(STDOUT_FILENO, w.data(), w.size()) < 0) return 1;
            }
        }
    }
    return 2;
}
