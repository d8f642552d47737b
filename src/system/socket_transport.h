// The socket transport: one caller's connection handed over by a board (a
// "socket door"), with the telnet layer when the board passes the telnet
// stream as it came. The board owns the listening socket and this process
// only talks over the connected one; the descriptor is not closed here.
//
// Signals are not handled here. Whoever owns them (the process's signal
// handlers and their self-pipe, shared with the terminal transport) hands in
// a wake descriptor that becomes readable when something happened, and a
// function that drains it and says what happened; the transport waits on that
// descriptor and the socket together, in one epoll set kept from wait to wait,
// and merges those events with its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/failure.h"
#include "core/telnet.h"
#include "core/transport.h"
#include "system/handle.h"
#include "system/wait_set.h"

namespace appgen {

// What happens outside the byte stream (signals), as another part sees it.
struct OutsideEvents {
    int wake_fd = -1;                         // readable when `take` has something; -1: none
    std::function<TransportEvents()> take;    // drains wake_fd, returns and clears the events
};

struct SocketTransportOptions {
    bool telnet = true;
    // A write that makes no progress this long means the caller is gone.
    int write_stall_ms = 10000;
    OutsideEvents outside;
};

class SocketTransport final : public Transport {
public:
    // `fd` is a connected stream socket. Sets keepalive on it (a dead peer is
    // noticed within about two minutes even while nobody types) and, with the
    // telnet layer, queues the opening negotiation, sent at once if it can be.
    SocketTransport(int fd, SocketTransportOptions options = {});
    // The same over the connection `socket` holds (it stays the handle's).
    explicit SocketTransport(const Handle& socket, SocketTransportOptions options = {})
        : SocketTransport(socket.Descriptor(), std::move(options)) {}

    bool Wait(std::int64_t timeout_ms, bool want_input) override;
    ReadResult Read(std::uint8_t* bytes, std::size_t room, std::size_t& got) override;
    bool InputReady() override;
    bool Write(std::string_view bytes, std::int64_t timeout_ms = kWaitForever) override;
    TransportEvents TakeEvents() override;
    std::optional<TerminalSize> Size() override;
    std::optional<std::size_t> OutputQueued() override;
    void Drain(int timeout_ms) override;

    // Whether the caller is gone (a read of 0 bytes, a reset, a write that failed).
    bool HungUp() const { return hung_up_; }

private:
    void HangUp();
    // Sends what is pending without waiting; false once the line is gone.
    bool SendPending();
    // Sends `pending_`, waiting for room at most write_stall_ms without
    // progress, and at most `timeout_ms` in all.
    bool SendAll(std::int64_t timeout_ms);
    void TakeOutside();

    int fd_;
    SocketTransportOptions options_;
    std::optional<telnet::Layer> telnet_;
    std::string pending_;       // bytes to send, already escaped
    std::string escaped_;       // reused for escaping
    TransportEvents events_;    // own events and those taken from outside early
    bool hung_up_ = false;
    bool input_ended_ = false;
    WaitSet wait_set_;          // the socket and the wake descriptor, what every wait sleeps on
};

}  // namespace appgen
