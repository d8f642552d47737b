// Key decoding: ASCII and control bytes, UTF-8 characters, and the escape
// sequences of xterm-style terminals (normal and application cursor mode),
// rxvt and the Linux console.
#include "console/keydecoder.h"

#include "console/cp437.h"

namespace appgen {
namespace {

// PC scan codes of the keys without a character.
constexpr std::uint8_t kUp = 72, kDown = 80, kLeft = 75, kRight = 77, kHome = 71, kEnd = 79,
                       kPageUp = 73, kPageDown = 81, kInsert = 82, kDelete = 83, kF1 = 59,
                       kF11 = 133, kF12 = 134, kShiftTab = 15, kCtrlAt = 3;

// Counts the bytes after "ESC [", final byte included, so a sequence of 32 still decodes.
constexpr int kMaxCsiLength = 32;

// Finals shared by CSI and SS3 sequences. Returns false, adding nothing, for a final it does not
// know, which lets FinishSs3 go on to the keypad. P to S are F1 to F4: 'R' gives 59 + 2 = 61, F3.
bool CursorFinal(std::uint8_t final, DecodedKeys& out) {
    switch (final) {
        case 'A': out.AddExtended(kUp); return true;
        case 'B': out.AddExtended(kDown); return true;
        case 'C': out.AddExtended(kRight); return true;
        case 'D': out.AddExtended(kLeft); return true;
        case 'H': out.AddExtended(kHome); return true;
        case 'F': out.AddExtended(kEnd); return true;
        case 'P': case 'Q': case 'R': case 'S':
            out.AddExtended(static_cast<std::uint8_t>(kF1 + (final - 'P')));
            return true;
        default: return false;
    }
}

}  // namespace

DecodedKeys KeyDecoder::Feed(std::uint8_t byte, std::int64_t now) {
    // Settle an overdue Escape before looking at the new byte, so that a late '[' counts as a key
    // of its own. The codes of both land in `out`, at most three: 27 and an extended pair.
    DecodedKeys out = Expire(now);
    switch (mode_) {
        case Mode::kGround:
            Ground(byte, out);
            break;
        case Mode::kEscape:
            if (byte == '[') {
                mode_ = Mode::kCsi;
                // The last sequence leaves its numbers behind, so clear them here.
                params_ = {};
                param_count_ = 0;
                odd_csi_ = false;
                csi_length_ = 0;
            } else if (byte == 'O') {
                mode_ = Mode::kSs3;
            } else {
                // Escape followed by another key (as Alt sends it): both keys count.
                mode_ = Mode::kGround;
                // Escape goes in before the other key to keep the typing order. If that key is
                // Escape again, Ground leaves the second one pending.
                out.Add(27);
                Ground(byte, out);
            }
            break;
        case Mode::kCsi:
            if (++csi_length_ > kMaxCsiLength) {
                mode_ = Mode::kCsiDiscard;  // a runaway sequence: drop it to its end
            } else if (byte == '[' && csi_length_ == 1) {
                // Must be tested before the finals, since '[' lies in their range too.
                mode_ = Mode::kLinuxFunction;
            } else if (byte >= '0' && byte <= '9') {
                // A count of 0 means no number or semicolon yet, as in "ESC [ A"; a number left
                // empty stays 0.
                if (param_count_ == 0) param_count_ = 1;
                if (param_count_ <= 2) {
                    int& p = params_[param_count_ - 1];
                    // Stops growing at 99999 at most, so a long run of digits cannot overflow the
                    // int.
                    if (p < 10000) p = p * 10 + (byte - '0');
                }
            } else if (byte == ';') {
                if (param_count_ == 0) param_count_ = 1;
                ++param_count_;
            } else if (byte >= 0x20 && byte <= 0x3F) {
                // Reading goes on to the final byte, so the rest of the sequence is not taken for
                // typed characters.
                odd_csi_ = true;  // private markers and intermediates: not a key
            } else if (byte >= 0x40 && byte <= 0x7E) {
                mode_ = Mode::kGround;
                if (!odd_csi_) FinishCsi(byte, out);
            } else {
                // A control byte inside a sequence: the sequence is broken.
                mode_ = Mode::kGround;
                // Ground may itself start a new sequence, for instance on Escape, so mode_ has to
                // be reset before this call and not after it.
                Ground(byte, out);
            }
            break;
        case Mode::kCsiDiscard:
            if (byte >= 0x40 && byte <= 0x7E) {
                mode_ = Mode::kGround;
            } else if (byte < 0x20 || byte > 0x7E) {
                mode_ = Mode::kGround;
                Ground(byte, out);
            }
            break;
        case Mode::kSs3:
            mode_ = Mode::kGround;
            if (byte >= 0x40 && byte <= 0x7E) {
                FinishSs3(byte, out);
            } else {
                Ground(byte, out);
            }
            break;
        case Mode::kLinuxFunction:
            mode_ = Mode::kGround;
            if (byte >= 'A' && byte <= 'E') {
                // 'A' to 'E' are F1 to F5: 'C' gives 59 + 2 = 61, F3.
                out.AddExtended(static_cast<std::uint8_t>(kF1 + (byte - 'A')));
            } else if (byte < 0x20 || byte >= 0x7F) {
                Ground(byte, out);
            }
            break;
        case Mode::kUtf8:
            if ((byte & 0xC0) != 0x80) {
                // Broken sequence: drop what came so far, read this byte afresh.
                mode_ = Mode::kGround;
                Ground(byte, out);
                break;
            }
            // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 0x29 =
            // 0xE9.
            utf8_value_ = (utf8_value_ << 6) | (byte & 0x3F);
            if (--utf8_needed_ == 0) {
                mode_ = Mode::kGround;
                // Rejects overlong forms (E0 80 80 gives 0, below 0x800), values past the last
                // code point (F4 90 80 80 gives 0x110000) and surrogates.
                const bool valid = utf8_value_ >= utf8_min_ && utf8_value_ <= 0x10FFFF &&
                                   (utf8_value_ < 0xD800 || utf8_value_ > 0xDFFF);
                if (valid && utf8_value_ >= 0x80) {
                    // A character that code page 437 lacks gives no key.
                    if (auto code = UnicodeToCp437(utf8_value_)) out.Add(*code);
                }
            }
            break;
    }
    // Runs after the switch because several modes reach Ground. The time is that of the Escape and
    // later bytes do not renew it, so the timeout covers the whole sequence.
    if (mode_ == Mode::kEscape && byte == 27) escape_time_ = now;
    return out;
}

// Decodes a byte that belongs to no pending sequence. Expects mode_ to be kGround already and
// changes it only for Escape or a UTF-8 lead byte.
void KeyDecoder::Ground(std::uint8_t byte, DecodedKeys& out) {
    if (byte == 27) {
        mode_ = Mode::kEscape;
        return;
    }
    if (byte == 3) {
        out.ctrl_break = true;
        return;
    }
    // A bare 0 would read as the start of an extended key, so it goes out as the pair 0, 3.
    if (byte == 0) {
        out.AddExtended(kCtrlAt);
        return;
    }
    // Many terminals send 127 for Backspace; the PC code is 8.
    if (byte == 127) {
        out.Add(8);
        return;
    }
    if (byte < 0x80) {
        out.Add(byte);
        return;
    }
    // C0 and C1 could only begin overlong forms, so the range starts at C2.
    if (byte >= 0xC2 && byte <= 0xDF) {
        utf8_needed_ = 1;
        utf8_value_ = byte & 0x1F;
        utf8_min_ = 0x80;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        utf8_needed_ = 2;
        utf8_value_ = byte & 0x0F;
        utf8_min_ = 0x800;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        utf8_needed_ = 3;
        utf8_value_ = byte & 0x07;
        utf8_min_ = 0x10000;
    } else {
        return;  // a stray continuation byte or a byte UTF-8 never uses
    }
    mode_ = Mode::kUtf8;
}

// With '~' the first number names the key, otherwise the final does. The second number, the
// modifiers, is never looked at: "ESC [ 3 ; 5 ~" is a plain Delete.
void KeyDecoder::FinishCsi(std::uint8_t final, DecodedKeys& out) {
    if (final == '~') {
        switch (params_[0]) {
            case 1: case 7: out.AddExtended(kHome); break;
            case 2: out.AddExtended(kInsert); break;
            case 3: out.AddExtended(kDelete); break;
            case 4: case 8: out.AddExtended(kEnd); break;
            case 5: out.AddExtended(kPageUp); break;
            case 6: out.AddExtended(kPageDown); break;
            case 11: case 12: case 13: case 14: case 15:
                out.AddExtended(static_cast<std::uint8_t>(kF1 + params_[0] - 11));
                break;
            case 17: case 18: case 19: case 20: case 21:
                // The numbering skips 16, hence a second range: 17 gives 59 + 5 = 64, F6.
                out.AddExtended(static_cast<std::uint8_t>(kF1 + 5 + params_[0] - 17));
                break;
            case 23: out.AddExtended(kF11); break;
            case 24: out.AddExtended(kF12); break;
            default: break;  // paste brackets and keys the PC never had
        }
        return;
    }
    if (final == 'Z') {
        out.AddExtended(kShiftTab);
        return;
    }
    // Cursor keys, with or without modifiers ("ESC [ 1 ; 5 A"); reports such as
    // the cursor position ("ESC [ 24 ; 80 R") carry two numbers and no "1".
    if (param_count_ >= 2 && params_[0] != 1) return;
    // Unknown finals add nothing, so the result can be ignored.
    CursorFinal(final, out);
}

void KeyDecoder::FinishSs3(std::uint8_t final, DecodedKeys& out) {
    if (CursorFinal(final, out)) return;
    // The keypad in application mode.
    if (final == 'M') {
        out.Add(13);
    } else if (final >= 'j' && final <= 'y') {
        // Indexed by distance from 'j': 'p' is 6 further on and gives '0'.
        static constexpr char kKeypad[] = "*+,-./0123456789";
        out.Add(static_cast<std::uint8_t>(kKeypad[final - 'j']));
    }
}

DecodedKeys KeyDecoder::Expire(std::int64_t now) {
    DecodedKeys out;
    // The deadline itself counts as expired: an Escape at 1000 is settled from 1050 on.
    if (auto deadline = Deadline(); deadline && now >= *deadline) out = Flush();
    return out;
}

DecodedKeys KeyDecoder::Flush() {
    DecodedKeys out;
    // Only a lone Escape is a key in itself; a partial sequence or UTF-8 character gives no codes.
    if (mode_ == Mode::kEscape) out.Add(27);
    mode_ = Mode::kGround;
    return out;
}

std::optional<std::int64_t> KeyDecoder::Deadline() const {
    // A partial UTF-8 character has no deadline; it waits for the next byte, however late.
    if (mode_ == Mode::kGround || mode_ == Mode::kUtf8) return std::nullopt;
    return escape_time_ + kEscapeTimeoutMs;
}

}  // namespace appgen
