// The terminal transport: the applicant's terminal (or pipes) on descriptors
// 0 and 1. It puts a terminal into raw mode and gives its modes back, turns
// signals into events through a self-pipe, and tells the window size.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/telnet.h"
#include "core/transport.h"
#include "system/signals.h"
#include "system/wait_set.h"

namespace appgen {

// What a terminal on the input is set to while the program has it.
enum class TerminalMode : std::uint8_t {
    kRaw,    // every key as it is typed, no echo, no signals from keys
    kLines,  // the terminal's own line editing and echo (canonical mode);
             // Ctrl-C interrupts, the quit and suspend keys do nothing
};

class TerminalTransport final : public Transport {
public:
    // Takes descriptors 0 and 1 for the session: the modes of `mode`, signal
    // handlers. A closed standard descriptor is taken as an input that has
    // ended. With `telnet`, the bytes on them are a telnet stream (a board
    // that pumps its caller's connection through pipes as it came).
    explicit TerminalTransport(bool telnet = false, TerminalMode mode = TerminalMode::kRaw);
    ~TerminalTransport() override;
    TerminalTransport(const TerminalTransport&) = delete;
    TerminalTransport& operator=(const TerminalTransport&) = delete;

    // Whether the output goes to a terminal (not a pipe or a file).
    bool OutputIsTerminal() const { return out_tty_; }
    // Whether the input comes from a terminal (whose modes are ours to set).
    bool InputIsTerminal() const { return in_tty_; }

    bool Wait(std::int64_t timeout_ms, bool want_input) override;
    ReadResult Read(std::uint8_t* bytes, std::size_t room, std::size_t& got) override;
    bool InputReady() override;
    bool Write(std::string_view bytes, std::int64_t timeout_ms = kWaitForever) override;
    TransportEvents TakeEvents() override;
    std::optional<TerminalSize> Size() override;
    std::optional<std::size_t> OutputQueued() override;
    bool ProgressUnseen() override { return out_pty_; }
    void Drain(int timeout_ms) override;
    void Release() override;
    void Reacquire() override;
    void StopProcess() override;

private:
    // TCSAFLUSH at the start (what was typed before the program ran is not
    // for it); TCSADRAIN when taking the terminal back after a stop, so that
    // keys typed since the continue are kept.
    void ApplyProgramModes(int when);
    bool BreakAsked();
    void TakeStalledInput();
    bool SendRaw(std::string_view bytes, std::int64_t timeout_ms = kWaitForever);

    int in_ = -1;                 // our own descriptors for the input and the output
    int out_ = -1;
    bool in_tty_ = false;
    bool out_tty_ = false;
    bool out_pty_ = false;        // the output is a pseudo-terminal: its queue is out of sight
    bool input_closed_ = false;
    bool output_closed_ = false;
    int shared_flags_fd_ = -1;    // a descriptor whose O_NONBLOCK we set on a shared description
    int shared_flags_ = 0;
    int termios_fd_ = -1;         // the terminal whose modes we change, or -1
    struct termios saved_termios_ {};
    struct termios program_termios_ {};
    bool held_ = false;           // the terminal is in our modes
    // The terminal's file mode when others could write to it (`write`,
    // `wall`): closed to them for the session (mesg n), given back at the end.
    std::optional<mode_t> saved_file_mode_;
    // A break was reported, or a Ctrl-C read (also one kept while the output
    // was stalled, which the session reads as a key later): the session is ending.
    bool break_taken_ = false;
    std::int64_t break_stall_at_ = -1;  // when a write first waited with a break asked
    std::string stalled_input_;   // input read while waiting for the output
    std::optional<telnet::Layer> telnet_;
    bool telnet_resized_ = false;
    std::string escaped_;         // output with the telnet layer's doubled 255s
    std::optional<WaitSet> wait_set_;  // what Wait sleeps on, made at the first wait
};

}  // namespace appgen
