// Turns the bytes a terminal sends for keys into PC key codes: a character key
// gives its code-page-437 code; a key without one gives 0 and then its scan code.
// What the terminal sends that is not a key (replies to queries, strings,
// mouse reports) is consumed whole; a cursor position report is handed back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace appgen {

// How the terminal encodes the characters it sends.
enum class InputCharset : std::uint8_t {
    kUtf8,   // UTF-8; a byte 0x80-0x9F on its own (not among a character's
             // bytes) is an 8-bit control: 0x9B is CSI
    kCp437,  // well-formed UTF-8 still decodes; any other byte 128-255 is that code page 437 code
};

// "ESC [ row ; column R": where the terminal says its cursor is.
struct CursorReport {
    int row = 0;
    int column = 0;
    friend constexpr bool operator==(const CursorReport&, const CursorReport&) = default;
};

// The codes decoded from one byte (or one expiry): at most kMaxCodes of them,
// for instance an unfinished character settled as code page 437 and then an
// extended key's two codes.
struct DecodedKeys {
    static constexpr int kMaxCodes = 5;
    std::array<std::uint8_t, kMaxCodes> codes{};
    int count = 0;
    // Bit i set: codes[i] is a character typed as text whose code is also a
    // control code (1-31, 127): the glyph ◘ is code 8, but it is not Backspace.
    std::uint8_t glyphs = 0;
    bool ctrl_break = false;  // the Ctrl-C key
    // A cursor position report that ended with this byte. Never a key: the
    // caller uses it only where it asked the terminal for one.
    std::optional<CursorReport> cursor_report;

    void Add(std::uint8_t code) { codes[count++] = code; }
    void AddExtended(std::uint8_t scan) { Add(0); Add(scan); }
    void AddGlyph(std::uint8_t code) {
        glyphs = static_cast<std::uint8_t>(glyphs | (1u << count));
        Add(code);
    }
    bool IsGlyph(int i) const { return (glyphs >> i) & 1u; }
};

class KeyDecoder {
public:
    // A lone Escape counts as the Escape key once this long has passed without
    // the rest of a sequence; an unfinished sequence or string is dropped once
    // this long has passed since its last byte.
    static constexpr std::int64_t kEscapeTimeoutMs = 50;
    // A string (OSC, DCS, APC, PM, SOS) longer than this is given up: the
    // bytes after it are read as keys again.
    static constexpr int kMaxStringLength = 1024;

    explicit KeyDecoder(InputCharset charset = InputCharset::kUtf8) : charset_(charset) {}

    // Feeds one byte that arrived at time `now` (milliseconds).
    DecodedKeys Feed(std::uint8_t byte, std::int64_t now);
    // Settles what is pending when no byte has come for the timeout: a lone
    // Escape becomes code 27; in code page 437 input the bytes of an
    // unfinished UTF-8 character become their code page 437 codes; an
    // unfinished sequence or string is dropped.
    DecodedKeys Expire(std::int64_t now);
    // Settles whatever is pending, as at the end of input.
    DecodedKeys Flush();
    // When Expire would next act, if anything is pending.
    std::optional<std::int64_t> Deadline() const;

private:
    enum class Mode : std::uint8_t {
        kGround, kEscape, kCsi, kCsiDiscard, kSs3, kLinuxFunction, kUtf8,
        kString, kStringEscape, kMouse
    };

    void Step(std::uint8_t byte, DecodedKeys& out);
    void Ground(std::uint8_t byte, DecodedKeys& out);
    void AfterEscape(std::uint8_t byte, DecodedKeys& out);
    void EightBitControl(char32_t control);
    void StartCsi();
    void StartString();
    void StartUtf8(std::uint8_t lead);
    void Utf8Continuation(std::uint8_t byte, DecodedKeys& out);
    void DropUtf8(DecodedKeys& out);
    void FinishCsi(std::uint8_t final, DecodedKeys& out);
    void FinishSs3(std::uint8_t final, DecodedKeys& out);
    void Mouse(std::uint8_t byte, DecodedKeys& out);
    void Settle(DecodedKeys& out);

    InputCharset charset_;
    Mode mode_ = Mode::kGround;
    std::int64_t last_time_ = 0;  // when the pending sequence's last byte came
    // CSI parameters: the first two numbers, how many there are, whether any
    // private or intermediate bytes were seen, and the length so far.
    std::array<int, 2> params_{};
    int param_count_ = 0;
    bool odd_csi_ = false;
    int csi_length_ = 0;
    int string_length_ = 0;
    // X10 mouse report: the bytes still to come, and whether the last one was
    // the lead byte of a UTF-8 coordinate.
    int mouse_left_ = 0;
    bool mouse_lead_ = false;
    // UTF-8: the code point so far, the continuation bytes still expected, the
    // range the next one must lie in, and the bytes held so far.
    char32_t utf8_value_ = 0;
    int utf8_needed_ = 0;
    std::uint8_t utf8_low_ = 0x80, utf8_high_ = 0xBF;
    std::array<std::uint8_t, 3> utf8_bytes_{};
    int utf8_held_ = 0;
    // Whether the byte being read (in_utf8_) and the one before it
    // (after_utf8_) belong to a UTF-8 character, whole or broken.
    bool in_utf8_ = false;
    bool after_utf8_ = false;
};

}  // namespace appgen
