// A host for the bench programs: they use the core library's pure parts (the
// renderer, the image decoder, the menu's drawing, the form tables) and never
// run the program's loop, so nothing here waits or shows anything.
#include <chrono>
#include <string>

#include "console/host.h"

namespace appgen::host {

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
void Present() {}
void WaitForInput(std::int64_t) {}
void Start() {}
void Stop(const std::string&) {}

}  // namespace appgen::host
