// Telnet (RFC 854 and 855, window size RFC 1073): a filter over the caller's
// bytes and the option negotiation, answered the way RFC 1143 describes: a
// request for a state the option is already in gets no answer, so that no
// two ends keep answering each other.
#include "core/telnet.h"

namespace appgen::telnet {
namespace {

constexpr std::uint8_t kCr = 13;
constexpr std::uint8_t kLf = 10;
constexpr std::uint8_t kNul = 0;

}  // namespace

Layer::Layer() {
    Send(kWill, kEcho);
    ours_.asked.set(kEcho);
    Send(kWill, kSuppressGoAhead);
    ours_.asked.set(kSuppressGoAhead);
    Send(kDo, kWindowSize);
    theirs_.asked.set(kWindowSize);
}

bool Layer::WeUse(std::uint8_t option) {
    return option == kEcho || option == kSuppressGoAhead || option == kBinary;
}

bool Layer::TheyMay(std::uint8_t option) {
    return option == kWindowSize || option == kSuppressGoAhead || option == kBinary;
}

void Layer::Send(std::uint8_t verb, std::uint8_t option) {
    replies_ += static_cast<char>(kIac);
    replies_ += static_cast<char>(verb);
    replies_ += static_cast<char>(option);
}

std::string Layer::TakeReplies() {
    std::string taken;
    taken.swap(replies_);
    return taken;
}

bool Layer::TakeResized() {
    const bool was = resized_;
    resized_ = false;
    return was;
}

void Layer::Escape(std::string_view bytes, std::string& out) {
    for (char c : bytes) {
        out += c;
        if (static_cast<std::uint8_t>(c) == kIac) out += c;
    }
}

// A data byte. Enter is CR followed by LF or NUL, or a CR alone (some
// clients): the CR is the key, and the byte after it is dropped when it is LF
// or NUL, also when it comes in a later read.
void Layer::Data(std::uint8_t byte, std::uint8_t* out, std::size_t& written) {
    if (after_cr_) {
        after_cr_ = false;
        if (byte == kLf || byte == kNul) return;
    }
    out[written++] = byte;
    after_cr_ = byte == kCr;
}

// An answer is never answered (what we asked for), and a refusal is sent once
// per option, so that two ends never loop.
void Layer::Answer(Side& side, std::uint8_t option, bool enable, bool allowed, std::uint8_t yes,
                   std::uint8_t no) {
    if (enable && !allowed) {
        if (!side.refused.test(option)) Send(no, option);
        side.refused.set(option);
    } else if (enable != side.on.test(option)) {
        side.on.set(option, enable);
        if (!side.asked.test(option)) Send(enable ? yes : no, option);
    }
    side.asked.reset(option);
}

void Layer::Negotiate(std::uint8_t verb, std::uint8_t option) {
    switch (verb) {
        case kWill: Answer(theirs_, option, true, TheyMay(option), kDo, kDont); break;
        case kWont: Answer(theirs_, option, false, true, kDo, kDont); break;
        case kDo: Answer(ours_, option, true, WeUse(option), kWill, kWont); break;
        case kDont: Answer(ours_, option, false, true, kWill, kWont); break;
        default:
            break;
    }
}

void Layer::EndSubnegotiation() {
    if (sub_option_ == kWindowSize && sub_length_ == 4 && !sub_overflow_) {
        const int columns = sub_[0] << 8 | sub_[1];
        const int rows = sub_[2] << 8 | sub_[3];
        // Zero means the client does not know that dimension.
        if (columns > 0 && rows > 0) {
            if (!size_ || size_->columns != columns || size_->rows != rows) resized_ = true;
            size_ = TerminalSize{columns, rows};
        }
    }
    sub_length_ = 0;
    sub_overflow_ = false;
}

// The byte after an IAC.
void Layer::Command(std::uint8_t byte, std::uint8_t* out, std::size_t& written) {
    switch (byte) {
        case kIac:
            state_ = State::kData;
            Data(kIac, out, written);
            break;
        case kWill:
        case kWont:
        case kDo:
        case kDont:
            verb_ = byte;
            state_ = State::kOption;
            break;
        case kSb:
            state_ = State::kSubOption;
            break;
        default:
            // NOP, data mark, break, interrupt, abort output, are you there,
            // erase character, erase line, go ahead, a stray SE: none is a key.
            state_ = State::kData;
            break;
    }
}

std::size_t Layer::Filter(const std::uint8_t* in, std::size_t size, std::uint8_t* out) {
    std::size_t written = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t byte = in[i];
        switch (state_) {
            case State::kData:
                if (byte == kIac) {
                    state_ = State::kCommand;
                } else {
                    Data(byte, out, written);
                }
                break;
            case State::kCommand:
                Command(byte, out, written);
                break;
            case State::kOption:
                Negotiate(verb_, byte);
                state_ = State::kData;
                break;
            case State::kSubOption:
                sub_option_ = byte;
                sub_length_ = 0;
                sub_overflow_ = false;
                state_ = State::kSubData;
                break;
            case State::kSubData:
                if (byte == kIac) {
                    state_ = State::kSubCommand;
                } else if (sub_length_ < kSubCapacity) {
                    sub_[sub_length_++] = byte;
                } else {
                    sub_overflow_ = true;
                }
                break;
            case State::kSubCommand:
                if (byte == kIac) {
                    // A doubled 255 inside: one 255 of the value.
                    if (sub_length_ < kSubCapacity) {
                        sub_[sub_length_++] = kIac;
                    } else {
                        sub_overflow_ = true;
                    }
                    state_ = State::kSubData;
                } else if (byte == kSe) {
                    EndSubnegotiation();
                    state_ = State::kData;
                } else {
                    // A command inside a subnegotiation ends it unfinished
                    // (dropped); the command itself is taken as it stands.
                    sub_length_ = 0;
                    sub_overflow_ = false;
                    Command(byte, out, written);
                }
                break;
        }
    }
    return written;
}

}  // namespace appgen::telnet
