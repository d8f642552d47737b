// The floor: the least a program can do for the same work, to tell the
// program's own cost from this machine's. Runs on a pseudo-terminal like the
// program.
//   appgen_bench_floor echo            raw keys, each byte written straight back; Ctrl-D ends it
//   appgen_bench_floor tick MS BYTES...  every MS milliseconds one write of each BYTES bytes;
//                                      any key ends it
//   appgen_bench_floor reply FILE      one byte (CR) once ready, then for each key the bytes
//                                      of FILE in one write; Ctrl-D ends it. Runs on a
//                                      socket too (stdin and stdout the same socket).
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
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
    if (argc >= 3 && std::strcmp(argv[1], "reply") == 0) {
        std::ifstream in(argv[2], std::ios::binary);
        if (!in) return 2;
        const std::string reply((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (write(STDOUT_FILENO, "\r", 1) < 0) return 1;
        char buffer[256];
        for (;;) {
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || std::memchr(buffer, 4, static_cast<std::size_t>(n))) return 0;
            for (std::size_t at = 0; at < reply.size();) {
                const ssize_t w = write(STDOUT_FILENO, reply.data() + at, reply.size() - at);
                if (w < 0) return 1;
                at += static_cast<std::size_t>(w);
            }
        }
    }
    return 2;
}
