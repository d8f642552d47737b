#include "plain/line_input.h"

#include <utility>

#include "core/cp437.h"

namespace appgen::plain {
namespace {

constexpr std::uint8_t kBackspace = 8;
constexpr std::uint8_t kEnter = 13;

}  // namespace

LineInput::LineInput(InputCharset charset, OutputEncoding echo_encoding, bool echo, std::string line_end,
                     bool driver_lines)
    : decoder_(charset), echo_encoding_(echo_encoding), echo_(echo), line_end_(std::move(line_end)),
      driver_lines_(driver_lines) {}

void LineInput::Feed(const std::uint8_t* bytes, std::size_t count, std::int64_t now) {
    raw_.append(reinterpret_cast<const char*>(bytes), count);
    if (driver_lines_) {
        for (std::size_t i = 0; i < count; ++i) {
            literal_.push_back((bytes[i] == '\r' || bytes[i] == '\n') && !(i + 1 == count && bytes[i] == '\n'));
        }
    }
    raw_at_ = now;
    Process();
}

// Takes the bytes that have come until a line is complete: the bytes after
// it wait for the next question, and so does their echo.
void LineInput::Process() {
    std::size_t i = 0;
    for (; i < raw_.size() && lines_.empty() && !break_; ++i) {
        const auto byte = static_cast<std::uint8_t>(raw_[i]);
        if (driver_lines_ && literal_[i]) {
            if (byte == '\n') Take(decoder_.Feed(byte, raw_at_));
            continue;
        }
        if (after_cr_) {
            after_cr_ = false;
            if (byte == '\n' || byte == 0) continue;  // the rest of CR LF or CR NUL
        }
        if (byte == '\r' || byte == '\n') {
            after_cr_ = byte == '\r';
            Take(decoder_.Flush());
            FinishLine();
            continue;
        }
        Take(decoder_.Feed(byte, raw_at_));
    }
    raw_.erase(0, i);
    if (driver_lines_) literal_.erase(literal_.begin(), literal_.begin() + static_cast<std::ptrdiff_t>(i));
    if (ended_ && raw_.empty() && lines_.empty() && !break_) Take(decoder_.Flush());
}

void LineInput::Expire(std::int64_t now) {
    if (raw_.empty()) Take(decoder_.Expire(now));
}

void LineInput::End() {
    ended_ = true;
    Process();
}

void LineInput::Take(const DecodedKeys& keys) {
    if (keys.ctrl_break) break_ = true;
    for (int i = 0; i < keys.count && !break_; ++i) {
        const LineCode code{keys.codes[static_cast<std::size_t>(i)], keys.IsGlyph(i)};
        if (code.code == kEnter && !code.glyph) {
            FinishLine();  // the keypad's Enter
        } else if (code.code == kBackspace && !code.glyph) {
            if (pending_.more > 0) {
                --pending_.more;
            } else if (pending_.more_glyphs > 0) {
                --pending_.more_glyphs;
            } else if (!pending_.codes.empty()) {
                if (echo_ && !EchoOf(pending_.codes.back()).empty()) echo_out_ += "\b \b";
                if (pending_.codes.back().glyph) --glyphs_kept_;
                pending_.codes.pop_back();
            }
        } else if (code.glyph && !NameGlyph(code.code)) {
            // No text anywhere: the form's fields ignore it too.
        } else if (code.glyph) {
            if (glyphs_kept_ < kMostKept && pending_.more_glyphs == 0) {
                pending_.codes.push_back(code);
                ++glyphs_kept_;
                if (echo_) echo_out_ += EchoOf(code);
            } else {
                ++pending_.more_glyphs;
            }
        } else if (pending_.codes.size() - glyphs_kept_ < kMostKept && pending_.more == 0) {
            pending_.codes.push_back(code);
            if (echo_) echo_out_ += EchoOf(code);
        } else {
            ++pending_.more;
        }
    }
}

void LineInput::FinishLine() {
    if (echo_) echo_out_ += line_end_;
    lines_.push_back(std::move(pending_));
    pending_ = Line{};
    glyphs_kept_ = 0;
}

Line LineInput::TakeLine() {
    Line line = std::move(lines_.front());
    lines_.pop_front();
    Process();
    return line;
}

std::string LineInput::TakeEcho() {
    std::string echo;
    echo.swap(echo_out_);
    return echo;
}

std::string LineInput::PendingEcho() const {
    std::string echo;
    for (const LineCode& code : pending_.codes) echo += EchoOf(code);
    return echo;
}

// A code as the echo shows it: printable ASCII as itself, the characters
// 128-255 in the terminal's encoding, a typed glyph of a control code in
// UTF-8 only (as a code page 437 byte it would be that control code), and
// nothing for a control code.
std::string LineInput::EchoOf(const LineCode& code) const {
    const std::uint8_t c = code.code;
    if (c >= 0x20 && c < 0x7F) return std::string(1, static_cast<char>(c));
    const bool control = c < 0x20 || c == 0x7F;
    if (control && !code.glyph) return {};
    if (echo_encoding_ == OutputEncoding::kCp437) return control ? std::string{} : std::string(1, static_cast<char>(c));
    char utf8[4];
    return std::string(utf8, static_cast<std::size_t>(EncodeUtf8(Cp437ToUnicode(c), utf8)));
}

}  // namespace appgen::plain
