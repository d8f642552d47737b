// Fuzzes the line mode's input: the bytes a caller types, in reads as they
// come, gathered into lines and taken as answers, menu choices and names.
//
// Input: a first byte of settings (bit 0: code page 437 input, bit 1: echo in
// code page 437, bit 2: the program echoes, bit 3: the terminal's driver hands
// over the lines), then reads: a length byte and that many bytes each.
//
// Checked: every line keeps at most kMostKept codes that are not glyphs and
// as many of the name's glyphs, and no Backspace, no Enter and no other glyph
// of a control code; the echo holds no control byte but Backspace and the
// line end; an answer taken is within its limits and has no Backspace or CR;
// what the terminal is shown of it holds no control byte; a menu choice is
// an item. Without the driver's lines, the lines do not depend on how the
// bytes were split into reads.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "model/kinds.h"
#include "plain/conversation.h"
#include "plain/line_input.h"

namespace {

using appgen::InputCharset;
using appgen::OutputEncoding;
using appgen::ShortText;
using appgen::plain::Entry;
using appgen::plain::Line;
using appgen::plain::LineCode;
using appgen::plain::LineInput;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_line_input: %s\n", what);
    std::abort();
}

void CheckLine(const Line& line) {
    std::size_t text = 0, glyphs = 0;
    for (const LineCode& code : line.codes) {
        if (code.glyph) {
            if (!appgen::plain::NameGlyph(code.code)) Fail("a glyph of a control code kept that no entry takes");
            ++glyphs;
        } else {
            if (code.code == 8) Fail("a Backspace kept in a line");
            if (code.code == 13) Fail("an Enter kept in a line");
            ++text;
        }
    }
    if (text > LineInput::kMostKept || glyphs > LineInput::kMostKept) Fail("a line keeps more than its bound");
    if ((line.more > 0 && text < LineInput::kMostKept) || (line.more_glyphs > 0 && glyphs < LineInput::kMostKept)) {
        Fail("codes counted past a bound that was not reached");
    }
}

void CheckShown(const std::string& shown) {
    for (const char c : shown) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) Fail("a control byte shown of an answer");
    }
}

void CheckAnswers(const Line& line) {
    const auto kinds = appgen::model::Kinds();
    const auto choice = appgen::plain::ParseMenuChoice(line);
    if (const int* item = std::get_if<int>(&choice)) {
        if (*item < 1 || static_cast<std::size_t>(*item) > kinds.size() + 1) Fail("a menu choice that is no item");
    }
    for (const std::size_t most : {std::size_t{1}, std::size_t{19}, std::size_t{78}}) {
        for (const Entry entry : {Entry::kAnswer, Entry::kFileName}) {
            const auto taken = appgen::plain::TakeAnswer(line, entry == Entry::kFileName ? 8 : most, entry);
            const auto* answer = std::get_if<ShortText>(&taken);
            if (!answer) continue;
            const std::size_t length = answer->Length();
            if (length == 0 || length > (entry == Entry::kFileName ? 8 : most)) Fail("an answer past its limits");
            if (entry == Entry::kFileName && length < appgen::plain::kShortestName) Fail("a name too short");
            for (std::size_t i = 0; i < length; ++i) {
                const std::uint8_t c = (*answer)[i];
                if (c == 8 || c == 13) Fail("an answer holds Backspace or CR");
            }
            CheckShown(appgen::plain::Shown(answer->View(), OutputEncoding::kUtf8));
            CheckShown(appgen::plain::Shown(answer->View(), OutputEncoding::kCp437));
        }
    }
}

void CheckEcho(const std::string& echo) {
    for (const char c : echo) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 0x1B) Fail("an Escape in the echo");
        if ((b < 0x20 && b != '\b' && b != '\r' && b != '\n') || b == 0x7F) Fail("a control byte in the echo");
    }
}

struct Gathered {
    std::vector<std::vector<LineCode>> lines;
    bool ctrl_c = false;
};

Gathered Gather(const std::vector<std::string>& reads, InputCharset charset, OutputEncoding echo_encoding,
                bool echo, bool driver_lines) {
    LineInput input(charset, echo_encoding, echo, "\r\n", driver_lines);
    Gathered out;
    const auto take = [&] {
        while (input.HasLine()) {
            const Line line = input.TakeLine();
            CheckLine(line);
            CheckAnswers(line);
            out.lines.push_back(line.codes);
        }
        CheckEcho(input.TakeEcho());
    };
    for (const std::string& read : reads) {
        if (input.Break()) break;
        input.Feed(reinterpret_cast<const std::uint8_t*>(read.data()), read.size(), 0);
        take();
    }
    input.Expire(1'000);
    take();
    input.End();
    take();
    CheckEcho(input.PendingEcho());
    out.ctrl_c = input.Break();
    return out;
}

bool Same(const std::vector<std::vector<LineCode>>& a, const std::vector<std::vector<LineCode>>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].size() != b[i].size()) return false;
        for (std::size_t k = 0; k < a[i].size(); ++k) {
            if (a[i][k].code != b[i][k].code || a[i][k].glyph != b[i][k].glyph) return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t settings = data[0];
    const InputCharset charset = (settings & 1) ? InputCharset::kCp437 : InputCharset::kUtf8;
    const OutputEncoding echo_encoding = (settings & 2) ? OutputEncoding::kCp437 : OutputEncoding::kUtf8;
    const bool echo = (settings & 4) != 0;
    const bool driver_lines = (settings & 8) != 0;
    std::vector<std::string> reads;
    std::string whole;
    for (std::size_t i = 1; i < size;) {
        const std::size_t length = std::min<std::size_t>(data[i], size - i - 1);
        reads.emplace_back(reinterpret_cast<const char*>(data + i + 1), length);
        whole += reads.back();
        i += 1 + length;
    }
    const Gathered split = Gather(reads, charset, echo_encoding, echo, driver_lines);
    if (!driver_lines) {
        const Gathered at_once = Gather({whole}, charset, echo_encoding, echo, false);
        if (split.ctrl_c != at_once.ctrl_c || !Same(split.lines, at_once.lines)) {
            Fail("the lines depend on how the bytes were split into reads");
        }
    }
    return 0;
}
