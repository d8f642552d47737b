// The host seam: what the console services need from the machine they run on.
// The program links the terminal host (host_terminal.cpp); the tests link a
// scripted keyboard with a fake clock in its place.
#pragma once

#include <cstdint>
#include <string>

namespace appgen::host {

inline constexpr std::int64_t kForever = INT64_MAX;

// Milliseconds on a monotonic clock.
std::int64_t NowMs();

// Makes the terminal show the console's screen and cursor, and rings pending bells.
void Present();

// Waits until NowMs() >= deadline, or until keys, a Ctrl-Break or the end of
// input arrive in the console state during the call. Never spins.
void WaitForInput(std::int64_t deadline);

}  // namespace appgen::host

namespace appgen::host {

// Takes the terminal for the program: raw keyboard, signal handling, the
// first frame. Called once before the program runs.
void Start();

// Gives the terminal back: the last frame shown, the cursor on the line below
// the last row in use, colours and modes restored; then prints `report` (if
// any) on standard output. Safe to call more than once.
void Stop(const std::string& report);

}  // namespace appgen::host
