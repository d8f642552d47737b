// Turns the bytes a terminal sends for keys into PC key codes: a character key
// gives its code-page-437 code; a key without one gives 0 and then its scan code.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace appgen {

// The codes decoded from one byte (or one expiry): at most an Escape, then an
// extended key's two codes.
struct DecodedKeys {
    std::array<std::uint8_t, 4> codes{};
    int count = 0;
    bool ctrl_break = false;  // the Ctrl-C key
    void Add(std::uint8_t code) { codes[count++] = code; }
    void AddExtended(std::uint8_t scan) { Add(0); Add(scan); }
};

class KeyDecoder {
public:
    // A lone Escape counts as the Escape key once this long has passed without
    // the rest of a sequence.
    static constexpr std::int64_t kEscapeTimeoutMs = 50;

    // Feeds one byte that arrived at time `now` (milliseconds).
    DecodedKeys Feed(std::uint8_t byte, std::int64_t now);
    // Settles what is pending when no byte has come for the timeout: a lone
    // Escape becomes code 27; an unfinished sequence is dropped.
    DecodedKeys Expire(std::int64_t now);
    // Settles whatever is pending, as at the end of input.
    DecodedKeys Flush();
    // When Expire would next act, if anything is pending.
    std::optional<std::int64_t> Deadline() const;

private:
    enum class Mode : std::uint8_t { kGround, kEscape, kCsi, kCsiDiscard, kSs3, kLinuxFunction, kUtf8 };

    void Ground(std::uint8_t byte, DecodedKeys& out);
    void FinishCsi(std::uint8_t final, DecodedKeys& out);
    void FinishSs3(std::uint8_t final, DecodedKeys& out);

    Mode mode_ = Mode::kGround;
    std::int64_t escape_time_ = 0;
    // CSI parameters: the first two numbers, whether any private or
    // intermediate bytes were seen, and the length so far.
    std::array<int, 2> params_{};
    int param_count_ = 0;
    bool odd_csi_ = false;
    int csi_length_ = 0;
    // UTF-8: the code point so far and the continuation bytes still expected.
    char32_t utf8_value_ = 0;
    int utf8_needed_ = 0;
    char32_t utf8_min_ = 0;
};

}  // namespace appgen
