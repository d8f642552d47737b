// The transport: how one session's bytes reach the applicant and come back.
// A transport moves bytes, tells the terminal's size, and reports
// what happened outside the byte stream (signals, a hang-up, a resize). It knows
// nothing of keys, screens or the program: the session drives it.
//
// Transports: the terminal (a tty or pipes on descriptors 0 and 1), a socket
// handed over by a board (with the telnet layer), and the fakes of the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/clock.h"
#include "core/types.h"

namespace appgen {

// Things that happened since the session last asked.
struct TransportEvents {
    bool interrupt = false;   // the user or the system asks the session to end (SIGINT, SIGTERM)
    bool hang_up = false;     // the line is gone (SIGHUP, the peer closed)
    bool resized = false;     // the terminal's size may have changed
    bool redraw = false;      // the terminal's content is unknown (continued after a stop)
    bool stop = false;        // a stop was asked for (SIGTSTP): the session stops at a frame boundary
    int terminate_signal = 0; // another signal whose default ends the process: end, then die by it
    bool Any() const { return interrupt || hang_up || resized || redraw || stop || terminate_signal != 0; }
};


enum class ReadResult : std::uint8_t {
    kBytes,    // `got` bytes were read
    kNothing,  // nothing to read just now
    kEnd,      // the input has ended for good
};

class Transport {
public:
    virtual ~Transport() = default;

    // Waits until input is ready (only when `want_input`), an event is pending,
    // or `timeout_ms` has passed (kWaitForever: no limit). May return early;
    // the session looks again. True when input may be ready to read.
    virtual bool Wait(std::int64_t timeout_ms, bool want_input) = 0;

    // Reads up to `room` bytes that are ready, without waiting.
    virtual ReadResult Read(std::uint8_t* bytes, std::size_t room, std::size_t& got) = 0;

    // Whether input is ready to be read now, without waiting.
    virtual bool InputReady() = 0;

    // Sends all of `bytes`. False when the other end is gone, when it has not
    // taken them all within `timeout_ms` (kWaitForever: no limit), or when a
    // break was asked for while it was not taking bytes: what was not sent is
    // dropped.
    virtual bool Write(std::string_view bytes, std::int64_t timeout_ms = kWaitForever) = 0;

    // Takes the pending events (and clears them).
    virtual TransportEvents TakeEvents() = 0;

    // The terminal's size as far as the transport knows it; nullopt when
    // nothing tells (a pipe, a socket without a size report).
    virtual std::optional<TerminalSize> Size() = 0;

    // Bytes written and not yet taken by the other end, where that can be told.
    virtual std::optional<std::size_t> OutputQueued() { return std::nullopt; }

    // Whether the other end may fall behind out of sight: bytes it has not
    // taken are held where OutputQueued cannot see them (the other side of a
    // pseudo-terminal). The session then asks the terminal how far it has got.
    virtual bool ProgressUnseen() { return false; }

    // Waits (at most `timeout_ms`) until the written bytes have gone out.
    virtual void Drain(int /*timeout_ms*/) {}

    // Gives the terminal back to whoever had it before (modes restored) and,
    // after Stop, takes it again. The session has written its own sequences
    // and drained the output before it calls these.
    virtual void Release() {}
    virtual void Reacquire() {}

    // Stops the process for real (a stop asked from outside), returning once
    // it has been continued. The terminal is released around it by the caller.
    virtual void StopProcess() {}
};

// A stop asked from outside, once the session has written its own sequences
// and drained them: the terminal given back, the process stopped until it is
// continued, the terminal taken again.
inline void StopUntilContinued(Transport& transport) {
    transport.Release();
    transport.StopProcess();
    transport.Reacquire();
}

}  // namespace appgen
