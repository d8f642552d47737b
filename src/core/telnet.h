// The telnet layer of a connection handed over by a board: takes telnet
// commands and option negotiations out of what the caller sends, keeps the
// window size the caller reports, answers negotiations, and doubles byte 255
// in what goes out. Pure: bytes in, bytes out; the transport moves them.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/types.h"

namespace appgen::telnet {

inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;

inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kEcho = 1;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kWindowSize = 31;  // NAWS

// The options this end uses. It offers to echo and to suppress go-ahead (the
// caller's client then sends each key as typed and shows only what the
// program draws) and asks for the window size. Binary mode is accepted either
// way when the client asks: the data is 8-bit in any case. Every other option
// is refused, once per option, so that two ends never keep answering each other.
class Layer {
public:
    // Queues the opening requests: IAC WILL ECHO, IAC WILL SGA, IAC DO NAWS.
    Layer();

    // Takes `size` bytes from the caller and writes the data among them to
    // `out` (which may be `in`: the data is never longer than the input).
    // Returns the number of data bytes. Commands split across calls are
    // taken up where they stopped. Enter comes out as one CR, whether it came
    // as CR LF, CR NUL or a lone CR.
    std::size_t Filter(const std::uint8_t* in, std::size_t size, std::uint8_t* out);

    // The answers to send, as they are (never escaped), and clears them.
    std::string TakeReplies();
    bool HasReplies() const { return !replies_.empty(); }

    // The window size the caller last reported (NAWS), if any.
    std::optional<TerminalSize> WindowSize() const { return size_; }
    // Whether a report changed the size since the last call.
    bool TakeResized();

    // Appends `bytes` to `out` with every 255 doubled.
    static void Escape(std::string_view bytes, std::string& out);

private:
    enum class State : std::uint8_t { kData, kCommand, kOption, kSubOption, kSubData, kSubCommand };

    void Data(std::uint8_t byte, std::uint8_t* out, std::size_t& written);
    void Command(std::uint8_t byte, std::uint8_t* out, std::size_t& written);
    void Negotiate(std::uint8_t verb, std::uint8_t option);
    // Per option, the state of one end's side of it: on (that end WILL); a
    // request of ours not answered yet; a refusal already sent.
    struct Side {
        std::bitset<256> on, asked, refused;
    };
    // The other end asks `side`'s option on (`enable`) or off; `allowed` says
    // whether we agree to it on; `yes` / `no` are the verbs we answer with.
    void Answer(Side& side, std::uint8_t option, bool enable, bool allowed, std::uint8_t yes, std::uint8_t no);
    void EndSubnegotiation();
    void Send(std::uint8_t verb, std::uint8_t option);

    static bool WeUse(std::uint8_t option);
    static bool TheyMay(std::uint8_t option);

    State state_ = State::kData;
    bool after_cr_ = false;
    std::uint8_t verb_ = 0;
    std::uint8_t sub_option_ = 0;
    // Subnegotiation content; longer ones than this are read to their end
    // and dropped (only a window size is ever used, which has four bytes).
    static constexpr std::size_t kSubCapacity = 16;
    std::uint8_t sub_[kSubCapacity] = {};
    std::size_t sub_length_ = 0;
    bool sub_overflow_ = false;

    Side ours_, theirs_;  // our options (we WILL) and theirs (they WILL)

    std::string replies_;
    std::optional<TerminalSize> size_;
    bool resized_ = false;
};

}  // namespace appgen::telnet
