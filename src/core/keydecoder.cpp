// Key decoding: ASCII and control bytes, UTF-8 characters (or code page 437
// bytes), the escape sequences of xterm-style terminals (normal and application
// cursor mode), rxvt and the Linux console, in their 7-bit and 8-bit forms.
// The 8-bit controls (CSI 0x9B, SS3 0x8F, the string introducers, ST 0x9C)
// count as raw bytes in UTF-8 input only, where no character uses them on
// their own, and as UTF-8 characters U+0080-U+009F in either input; in code
// page 437 input the raw bytes are the characters Ç to ƒ, but for 0x9C (£),
// which still ends a string.
//
// What a terminal sends that is not a key is consumed whole:
// - control strings (OSC, DCS, APC, PM, SOS), up to BEL or ST (ESC \ or 0x9C).
//   A control byte other than BEL and ESC inside one breaks it and is read as
//   a key, so Enter, Backspace and Ctrl-C always get through. A string that is
//   never ended is dropped when nothing has come for the escape timeout, or
//   after kMaxStringLength bytes; either way what follows is read as keys.
//   ESC followed by anything but "\" also ends it, and starts a new sequence.
//   The Alt key with ] P _ ^ X sends the same bytes as a string's start, so
//   those Alt keys give nothing.
// - reports: "CSI row ; column R" is a cursor position report and is handed
//   back, never a key, even "CSI 1 ; 2 R", which xterm also sends for Shift-F3
//   (F3 itself, "SS3 R", stays F3); other CSI sequences with private markers
//   or intermediates (device attributes, SGR mouse "CSI < b;x;y M") are dropped.
// - X10 mouse reports, "CSI M" and three bytes (a coordinate past column 95
//   may come as a two-byte UTF-8 character in UTF-8 input).
#include "core/keydecoder.h"

#include <cstddef>

#include "core/cp437.h"
#include "core/keycodes.h"

namespace appgen {
namespace {

using keys::kCtrlAt, keys::kDelete, keys::kDown, keys::kEnd, keys::kF1, keys::kF11, keys::kF12,
    keys::kHome, keys::kInsert, keys::kLeft, keys::kPageDown, keys::kPageUp, keys::kRight,
    keys::kShiftTab, keys::kUp;

constexpr int kMaxCsiLength = 32;

// The 8-bit controls the decoder acts on (as raw bytes in UTF-8 input, or as
// UTF-8 characters U+0080-U+009F in either charset).
constexpr char32_t kDcs = 0x90, kSos = 0x98, kCsi = 0x9B, kSt = 0x9C, kOsc = 0x9D, kPm = 0x9E,
                   kApc = 0x9F, kSs3 = 0x8F;

constexpr std::uint8_t kBel = 7, kEsc = 27;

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

bool IsControlCode(std::uint8_t code) { return code < 32 || code == 127; }

}  // namespace

DecodedKeys KeyDecoder::Feed(std::uint8_t byte, std::int64_t now) {
    DecodedKeys out = Expire(now);
    after_utf8_ = in_utf8_;
    in_utf8_ = false;
    Step(byte, out);
    last_time_ = now;
    return out;
}

void KeyDecoder::Step(std::uint8_t byte, DecodedKeys& out) {
    switch (mode_) {
        case Mode::kGround:
            Ground(byte, out);
            break;
        case Mode::kEscape:
            AfterEscape(byte, out);
            break;
        case Mode::kCsi:
            if (++csi_length_ > kMaxCsiLength) {
                mode_ = Mode::kCsiDiscard;  // a runaway sequence: drop it to its end
            } else if (byte == '[' && csi_length_ == 1) {
                mode_ = Mode::kLinuxFunction;
            } else if (byte >= '0' && byte <= '9') {
                if (param_count_ == 0) param_count_ = 1;
                if (param_count_ <= 2) {
                    int& p = params_[param_count_ - 1];
                    if (p < 10000) p = p * 10 + (byte - '0');
                }
            } else if (byte == ';') {
                if (param_count_ == 0) param_count_ = 1;
                ++param_count_;
            } else if (byte >= 0x20 && byte <= 0x3F) {
                odd_csi_ = true;  // private markers and intermediates: not a key
            } else if (byte >= 0x40 && byte <= 0x7E) {
                mode_ = Mode::kGround;
                if (!odd_csi_) FinishCsi(byte, out);
            } else {
                // A control byte inside a sequence: the sequence is broken.
                mode_ = Mode::kGround;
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
                out.AddExtended(static_cast<std::uint8_t>(kF1 + (byte - 'A')));
            } else if (byte < 0x20 || byte >= 0x7F) {
                Ground(byte, out);
            }
            break;
        case Mode::kUtf8:
            Utf8Continuation(byte, out);
            break;
        case Mode::kString:
            if (byte == kBel || byte == kSt) {
                mode_ = Mode::kGround;
            } else if (byte == kEsc) {
                mode_ = Mode::kStringEscape;
            } else if (IsControlCode(byte)) {
                mode_ = Mode::kGround;  // not part of a string: the string is broken
                Ground(byte, out);
            } else if (++string_length_ > kMaxStringLength) {
                mode_ = Mode::kGround;  // never ended: give it up, read on as keys
                Ground(byte, out);
            }
            break;
        case Mode::kStringEscape:
            if (byte == '\\') {
                mode_ = Mode::kGround;
            } else {
                // An escape that is not ST ends the string and begins a sequence.
                AfterEscape(byte, out);
            }
            break;
        case Mode::kMouse:
            Mouse(byte, out);
            break;
    }
}

void KeyDecoder::Ground(std::uint8_t byte, DecodedKeys& out) {
    mode_ = Mode::kGround;
    if (byte == kEsc) {
        mode_ = Mode::kEscape;
        return;
    }
    if (byte == 3) {
        out.ctrl_break = true;
        return;
    }
    if (byte == 0) {
        out.AddExtended(kCtrlAt);
        return;
    }
    if (byte == 127) {
        out.Add(8);
        return;
    }
    if (byte < 0x80) {
        out.Add(byte);
        return;
    }
    if (byte >= 0xC2 && byte <= 0xF4) {
        StartUtf8(byte);
        return;
    }
    if (charset_ == InputCharset::kCp437) {
        out.Add(byte);  // code page 437 codes 128-255 are never controls
        return;
    }
    // A byte 0x80-0x9F on its own is an 8-bit control; right after the bytes
    // of a character, whole or broken, it is one more stray continuation byte.
    if (byte <= 0x9F && !after_utf8_) {
        EightBitControl(byte);
        return;
    }
    in_utf8_ = true;  // a stray continuation byte or a byte UTF-8 never uses: dropped
}

void KeyDecoder::AfterEscape(std::uint8_t byte, DecodedKeys& out) {
    switch (byte) {
        case '[': StartCsi(); return;
        case 'O': mode_ = Mode::kSs3; return;
        case ']': case 'P': case '_': case '^': case 'X': StartString(); return;
        default:
            // Escape followed by another key (as Alt sends it): both keys count.
            out.Add(kEsc);
            Ground(byte, out);
            return;
    }
}

void KeyDecoder::EightBitControl(char32_t control) {
    switch (control) {
        case kCsi: StartCsi(); break;
        case kSs3: mode_ = Mode::kSs3; break;
        case kDcs: case kSos: case kOsc: case kPm: case kApc: StartString(); break;
        default: mode_ = Mode::kGround; break;  // ST without a string, and the rest: nothing
    }
}

void KeyDecoder::StartCsi() {
    mode_ = Mode::kCsi;
    params_ = {};
    param_count_ = 0;
    odd_csi_ = false;
    csi_length_ = 0;
}

void KeyDecoder::StartString() {
    mode_ = Mode::kString;
    string_length_ = 0;
}

void KeyDecoder::StartUtf8(std::uint8_t lead) {
    mode_ = Mode::kUtf8;
    in_utf8_ = true;
    utf8_bytes_[0] = lead;
    utf8_held_ = 1;
    utf8_low_ = 0x80;
    utf8_high_ = 0xBF;
    if (lead <= 0xDF) {
        utf8_needed_ = 1;
        utf8_value_ = lead & 0x1F;
    } else if (lead <= 0xEF) {
        utf8_needed_ = 2;
        utf8_value_ = lead & 0x0F;
        if (lead == 0xE0) utf8_low_ = 0xA0;   // no overlong forms
        if (lead == 0xED) utf8_high_ = 0x9F;  // no surrogates
    } else {
        utf8_needed_ = 3;
        utf8_value_ = lead & 0x07;
        if (lead == 0xF0) utf8_low_ = 0x90;   // no overlong forms
        if (lead == 0xF4) utf8_high_ = 0x8F;  // nothing past U+10FFFF
    }
}

void KeyDecoder::Utf8Continuation(std::uint8_t byte, DecodedKeys& out) {
    if (byte < utf8_low_ || byte > utf8_high_) {
        // Not well-formed: drop what came so far (or, in code page 437 input,
        // take those bytes as characters) and read this byte afresh.
        DropUtf8(out);
        Ground(byte, out);
        return;
    }
    in_utf8_ = true;
    utf8_low_ = 0x80;
    utf8_high_ = 0xBF;
    utf8_value_ = (utf8_value_ << 6) | (byte & 0x3F);
    if (--utf8_needed_ > 0) {
        utf8_bytes_[static_cast<std::size_t>(utf8_held_++)] = byte;
        return;
    }
    mode_ = Mode::kGround;
    utf8_held_ = 0;
    if (utf8_value_ <= 0x9F) {
        EightBitControl(utf8_value_);
    } else if (auto code = UnicodeToCp437(utf8_value_)) {
        if (IsControlCode(*code)) {
            out.AddGlyph(*code);
        } else {
            out.Add(*code);
        }
    }
}

void KeyDecoder::DropUtf8(DecodedKeys& out) {
    if (charset_ == InputCharset::kCp437) {
        for (int i = 0; i < utf8_held_; ++i) out.Add(utf8_bytes_[static_cast<std::size_t>(i)]);
    }
    utf8_held_ = 0;
    mode_ = Mode::kGround;
}

void KeyDecoder::FinishCsi(std::uint8_t final, DecodedKeys& out) {
    if (final == 'M' && param_count_ == 0) {
        mode_ = Mode::kMouse;  // X10 mouse report: button, column, row follow
        mouse_left_ = 3;
        mouse_lead_ = false;
        return;
    }
    if (final == 'R' && param_count_ == 2) {
        // Empty parameters mean 1, as in the cursor move that the report mirrors.
        out.cursor_report = CursorReport{params_[0] == 0 ? 1 : params_[0], params_[1] == 0 ? 1 : params_[1]};
        return;
    }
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
    // Cursor keys, with or without modifiers ("ESC [ 1 ; 5 A"); other
    // sequences with two numbers are not keys.
    if (param_count_ >= 2 && params_[0] != 1) return;
    CursorFinal(final, out);
}

void KeyDecoder::FinishSs3(std::uint8_t final, DecodedKeys& out) {
    if (CursorFinal(final, out)) return;
    // The keypad in application mode.
    if (final == 'M') {
        out.Add(13);
    } else if (final >= 'j' && final <= 'y') {
        static constexpr char kKeypad[] = "*+,-./0123456789";
        out.Add(static_cast<std::uint8_t>(kKeypad[final - 'j']));
    }
}

void KeyDecoder::Mouse(std::uint8_t byte, DecodedKeys& out) {
    if (mouse_lead_) {
        mouse_lead_ = false;
        if (byte >= 0x80 && byte <= 0xBF) {
            // The second byte of a UTF-8 coordinate.
            if (mouse_left_ == 0) mode_ = Mode::kGround;
            return;
        }
        if (mouse_left_ == 0) {
            Ground(byte, out);
            return;
        }
    }
    if (byte < 0x20) {
        Ground(byte, out);  // a control byte: the report is broken
        return;
    }
    --mouse_left_;
    mouse_lead_ = charset_ == InputCharset::kUtf8 && byte >= 0xC2 && byte <= 0xDF;
    if (mouse_left_ == 0 && !mouse_lead_) mode_ = Mode::kGround;
}

[[gnu::hot]] DecodedKeys KeyDecoder::Expire(std::int64_t now) {
    DecodedKeys out;
    if (auto deadline = Deadline(); deadline && now >= *deadline) Settle(out);
    return out;
}

DecodedKeys KeyDecoder::Flush() {
    DecodedKeys out;
    Settle(out);
    return out;
}

void KeyDecoder::Settle(DecodedKeys& out) {
    if (mode_ == Mode::kEscape) out.Add(kEsc);
    if (mode_ == Mode::kUtf8) DropUtf8(out);
    mode_ = Mode::kGround;
}

[[gnu::hot]] std::optional<std::int64_t> KeyDecoder::Deadline() const {
    if (mode_ == Mode::kGround) return std::nullopt;
    // In UTF-8 input an unfinished character waits for its next byte; in code
    // page 437 input its bytes may be characters of their own.
    if (mode_ == Mode::kUtf8 && charset_ == InputCharset::kUtf8) return std::nullopt;
    return last_time_ + kEscapeTimeoutMs;
}

}  // namespace appgen
