// The line mode's input: bytes from the applicant's terminal gathered into
// lines, the way the screen form's field editor reads keys. Pure: bytes and
// times in, lines and the bytes of the echo out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/keydecoder.h"
#include "core/terminal_caps.h"

namespace appgen::plain {

// One code of a line, as the key decoder gave it: `glyph` marks a character
// typed as text whose code page 437 code is also a control code (KeyPress).
struct LineCode {
    std::uint8_t code = 0;
    bool glyph = false;
};

// A code page 437 code that a file name holds as a character when it is typed
// as a glyph, though it is a control code: ¶ (20), § (21) and ⌂ (127). Every
// other glyph of a control code is no text anywhere, as in the form's fields.
constexpr bool NameGlyph(std::uint8_t code) { return code == 20 || code == 21 || code == 127; }

// One line as typed: its codes and how many more came after those, so that an
// over-long line can be told by its length. It keeps at most
// LineInput::kMostKept codes that are not glyphs (`more` counts the rest)
// and as many of the name's glyphs (`more_glyphs` counts the rest); the
// other glyphs of control codes are not kept at all.
struct Line {
    std::vector<LineCode> codes;
    std::size_t more = 0;
    std::size_t more_glyphs = 0;
    std::size_t Length() const { return codes.size() + more + more_glyphs; }
};

// Gathers lines: CR LF, CR NUL, a lone CR and a lone LF each end one. The
// bytes between go through the key decoder in the session's charset, so an
// arrow key or a UTF-8 character is the code or codes the form would get;
// Backspace (BS or DEL) takes back the last code; Ctrl-C is a break. With
// `echo`, what is typed is echoed: printable characters in `echo_encoding`,
// "\b \b" for a Backspace that takes one back, `line_end` at the line's end;
// control codes have no echo, so nothing but text and CR LF goes back.
//
// With `driver_lines`, a terminal's driver hands the lines over (canonical
// mode), one a read: only the LF that ends what one Feed brings ends a line.
// A CR or LF before it was typed after Ctrl-V: LF (Ctrl-J) is text, as the
// form takes it; CR (Ctrl-M), which no answer holds, is dropped.
class LineInput {
public:
    // A line keeps this many codes of each sort; more are counted, not kept.
    static constexpr std::size_t kMostKept = 256;

    LineInput(InputCharset charset, OutputEncoding echo_encoding, bool echo, std::string line_end = "\r\n",
              bool driver_lines = false);

    // Bytes that arrived at `now`.
    void Feed(const std::uint8_t* bytes, std::size_t count, std::int64_t now);
    // Settles an Escape typed on its own once the decoder's time for the rest
    // of a sequence is over.
    void Expire(std::int64_t now);
    // When Expire has something to settle.
    std::optional<std::int64_t> Deadline() const { return decoder_.Deadline(); }
    // The input has ended: a line typed without its end does not count, as
    // an answer without Enter does not in the form.
    void End();

    bool Break() const { return break_; }
    bool HasLine() const { return !lines_.empty(); }
    // The next line; the bytes after it are taken up to the line after.
    Line TakeLine();
    // The echo produced since the last call.
    std::string TakeEcho();
    // The echo of the line typed so far, to show it again after a notice.
    std::string PendingEcho() const;

private:
    void Process();
    void Take(const DecodedKeys& keys);
    void FinishLine();
    std::string EchoOf(const LineCode& code) const;

    KeyDecoder decoder_;
    OutputEncoding echo_encoding_;
    bool echo_;
    std::string line_end_;
    bool driver_lines_;
    std::string raw_;             // bytes come and not yet taken
    std::vector<bool> literal_;   // with driver_lines: which of raw_ are CR or LF typed as text
    std::int64_t raw_at_ = 0;     // when they came
    bool ended_ = false;
    bool after_cr_ = false;
    bool break_ = false;
    Line pending_;
    std::size_t glyphs_kept_ = 0;  // of pending_.codes, the name's glyphs
    std::deque<Line> lines_;      // at most one: the bytes after a line wait
    std::string echo_out_;
};

}  // namespace appgen::plain
