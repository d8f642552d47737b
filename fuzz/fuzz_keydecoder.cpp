// Fuzzes the key decoder with byte streams and their arrival times.
//
// Input: pairs of bytes (step, key byte). The low seven bits of `step` are the
// milliseconds since the previous byte (0: it came in the same read); the top
// bit says the host woke up in between, as its poll timeout makes it do at the
// decoder's deadline. A last unpaired byte is ignored. The end of the input is
// the end of the keyboard input: what is pending is flushed.
//
// Two decoders read the same stream: one only through Feed, the other also
// through the Expire calls of those wake-ups. Both must deliver the same keys
// and cursor reports: an Escape settled at its deadline or when the next byte
// comes is the same Escape. Every single result is checked on its own as well.
// The stream is read once as UTF-8 input and once as code page 437 input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/keydecoder.h"

namespace {

using appgen::CursorReport;
using appgen::DecodedKeys;
using appgen::InputCharset;
using appgen::KeyDecoder;

[[noreturn]] void Fail(const char* what, const DecodedKeys* keys = nullptr) {
    std::fprintf(stderr, "fuzz_keydecoder: %s\n", what);
    if (keys) {
        std::fprintf(stderr, "  result: count %d, codes", keys->count);
        for (std::uint8_t c : keys->codes) std::fprintf(stderr, " %d", c);
        std::fprintf(stderr, ", glyphs %02x, ctrl_break %d", keys->glyphs, keys->ctrl_break ? 1 : 0);
        if (keys->cursor_report) {
            std::fprintf(stderr, ", cursor report %d;%d", keys->cursor_report->row, keys->cursor_report->column);
        }
        std::fprintf(stderr, "\n");
    }
    std::abort();
}

// What one decoder delivered so far.
struct Delivered {
    std::vector<int> codes;  // a glyph as 256 + its code
    std::vector<CursorReport> reports;
    int breaks = 0;
};

enum class From { kFeed, kSettle };  // Feed, or Expire / Flush

// Checks one result and adds it to what was delivered. A 0 is an extended key
// and its scan code must come with it: the program reads the two as one key,
// and a result is all the host hands over at a time.
void Take(const DecodedKeys& keys, From from, Delivered& delivered) {
    if (keys.count < 0 || keys.count > DecodedKeys::kMaxCodes) Fail("code count out of range", &keys);
    if ((keys.glyphs >> keys.count) != 0) Fail("a glyph mark past the codes", &keys);
    if (from == From::kSettle) {
        // Settling pending input gives at most the Escape key, or the bytes
        // of an unfinished character as code page 437 codes 128-255; never
        // Ctrl-C, a glyph or a report.
        bool escape = keys.count == 1 && keys.codes[0] == 27;
        bool high = keys.count <= 3;
        for (int i = 0; i < keys.count; ++i) high = high && keys.codes[i] >= 128;
        if ((keys.count > 0 && !escape && !high) || keys.ctrl_break || keys.glyphs != 0 ||
            keys.cursor_report) {
            Fail("Expire/Flush gave something other than one Escape or held bytes", &keys);
        }
    }
    for (int i = 0; i < keys.count; ++i) {
        if (keys.IsGlyph(i)) {
            const std::uint8_t c = keys.codes[i];
            if (c == 0 || (c >= 32 && c != 127)) Fail("a glyph mark on a code that is no control code", &keys);
            delivered.codes.push_back(256 + c);
            continue;
        }
        if (keys.codes[i] == 0) {
            if (i + 1 >= keys.count) Fail("extended key 0 without its scan code in the same result", &keys);
            if (keys.codes[i + 1] == 0) Fail("extended key with scan code 0", &keys);
            delivered.codes.push_back(0);
            ++i;
        }
        delivered.codes.push_back(keys.codes[i]);
    }
    if (keys.cursor_report) {
        if (keys.cursor_report->row < 1 || keys.cursor_report->column < 1) Fail("a cursor report below 1", &keys);
        delivered.reports.push_back(*keys.cursor_report);
    }
    if (keys.ctrl_break) ++delivered.breaks;
}

// Whatever is still pending after input handled at `now` is due later than
// `now` (Feed and Expire settle all that is due), and at most one escape
// timeout later (it started with a byte at `now` or before).
void CheckDeadline(const KeyDecoder& decoder, std::int64_t now) {
    if (auto deadline = decoder.Deadline()) {
        if (*deadline <= now) Fail("a deadline that is already due after handling that time");
        if (*deadline > now + KeyDecoder::kEscapeTimeoutMs) Fail("a deadline beyond the escape timeout");
    }
}

void Run(const std::uint8_t* data, std::size_t size, InputCharset charset) {
    KeyDecoder plain(charset);  // only Feed
    KeyDecoder woken(charset);  // Feed, and Expire when the host wakes up
    Delivered plain_keys, woken_keys;
    std::int64_t now = 1'000'000;

    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const std::uint8_t step = data[i];
        const std::uint8_t byte = data[i + 1];
        const std::int64_t previous = now;
        now += step & 0x7F;

        if (step & 0x80) {
            // A wake-up before anything is due settles nothing.
            const DecodedKeys early = woken.Expire(previous);
            Take(early, From::kSettle, woken_keys);
            if (early.count != 0) Fail("Expire before the deadline gave keys", &early);
            CheckDeadline(woken, previous);
            // The wake-up at the deadline settles what is pending.
            if (auto deadline = woken.Deadline(); deadline && *deadline <= now) {
                Take(woken.Expire(*deadline), From::kSettle, woken_keys);
                if (woken.Deadline()) Fail("a deadline still set after Expire at that deadline");
            }
        }

        Take(plain.Feed(byte, now), From::kFeed, plain_keys);
        CheckDeadline(plain, now);
        Take(woken.Feed(byte, now), From::kFeed, woken_keys);
        CheckDeadline(woken, now);
    }

    Take(plain.Flush(), From::kSettle, plain_keys);
    Take(woken.Flush(), From::kSettle, woken_keys);
    if (plain.Deadline() || woken.Deadline()) Fail("a deadline still set after Flush");

    if (plain_keys.codes != woken_keys.codes || plain_keys.breaks != woken_keys.breaks ||
        plain_keys.reports != woken_keys.reports) {
        std::fprintf(stderr,
                     "  %s input; Feed only: %zu codes, %d breaks, %zu reports; with wake-ups: %zu codes, "
                     "%d breaks, %zu reports\n",
                     charset == InputCharset::kUtf8 ? "UTF-8" : "code page 437", plain_keys.codes.size(),
                     plain_keys.breaks, plain_keys.reports.size(), woken_keys.codes.size(), woken_keys.breaks,
                     woken_keys.reports.size());
        Fail("the keys depend on whether Expire was called at the deadline");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Run(data, size, InputCharset::kUtf8);
    Run(data, size, InputCharset::kCp437);
    return 0;
}
