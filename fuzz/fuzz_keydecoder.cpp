// Fuzzes the key decoder with byte streams and their arrival times.
//
// Input: pairs of bytes (step, key byte). The low seven bits of `step` are the
// milliseconds since the previous byte (0: it came in the same read); the top
// bit says the host woke up in between, as its poll timeout makes it do at the
// decoder's deadline. A last unpaired byte is ignored. The end of the input is
// the end of the keyboard input: what is pending is flushed.
//
// Two decoders read the same stream: one only through Feed, the other also
// through the Expire calls of those wake-ups. Both must deliver the same keys:
// an Escape settled at its deadline or when the next byte comes is the same
// Escape. Every single result is checked on its own as well.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "console/keydecoder.h"

namespace {

using appgen::DecodedKeys;
using appgen::KeyDecoder;

[[noreturn]] void Fail(const char* what, const DecodedKeys* keys = nullptr) {
    std::fprintf(stderr, "fuzz_keydecoder: %s\n", what);
    if (keys) {
        std::fprintf(stderr, "  result: count %d, codes", keys->count);
        for (std::uint8_t c : keys->codes) std::fprintf(stderr, " %d", c);
        std::fprintf(stderr, ", ctrl_break %d\n", keys->ctrl_break ? 1 : 0);
    }
    std::abort();
}

// What one decoder delivered so far.
struct Delivered {
    std::vector<std::uint8_t> codes;
    int breaks = 0;
};

enum class From { kFeed, kSettle };  // Feed, or Expire / Flush

// Checks one result and adds it to what was delivered. A 0 is an extended key
// and its scan code must come with it: the program reads the two as one key,
// and a result is all the host hands over at a time.
void Take(const DecodedKeys& keys, From from, Delivered& delivered) {
    const int room = static_cast<int>(keys.codes.size());
    if (keys.count < 0 || keys.count > room) Fail("code count out of range", &keys);
    if (from == From::kSettle) {
        // Settling pending input gives at most the Escape key, never Ctrl-C.
        if (keys.count > 1 || (keys.count == 1 && keys.codes[0] != 27) || keys.ctrl_break) {
            Fail("Expire/Flush gave something other than one Escape", &keys);
        }
    }
    for (int i = 0; i < keys.count; ++i) {
        if (keys.codes[i] == 0) {
            if (i + 1 >= keys.count) Fail("extended key 0 without its scan code in the same result", &keys);
            if (keys.codes[i + 1] == 0) Fail("extended key with scan code 0", &keys);
            delivered.codes.push_back(0);
            ++i;
        }
        delivered.codes.push_back(keys.codes[i]);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    KeyDecoder plain;  // only Feed
    KeyDecoder woken;  // Feed, and Expire when the host wakes up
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

    if (plain_keys.codes != woken_keys.codes || plain_keys.breaks != woken_keys.breaks) {
        std::fprintf(stderr, "  Feed only: %zu codes, %d breaks; with wake-ups: %zu codes, %d breaks\n",
                     plain_keys.codes.size(), plain_keys.breaks, woken_keys.codes.size(),
                     woken_keys.breaks);
        Fail("the keys depend on whether Expire was called at the deadline");
    }
    return 0;
}
