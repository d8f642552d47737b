// Key decoding from terminal bytes to PC key codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/keydecoder.h"

namespace appgen {
namespace {

// Feeds `bytes` all at time 0, then lets time run out; returns the codes, with
// -1 standing for Ctrl-Break.
std::vector<int> Decode(const std::string& bytes) {
    KeyDecoder decoder;
    std::vector<int> codes;
    auto take = [&](const DecodedKeys& keys) {
        for (int i = 0; i < keys.count; ++i) codes.push_back(keys.codes[i]);
        if (keys.ctrl_break) codes.push_back(-1);
    };
    for (char b : bytes) take(decoder.Feed(static_cast<std::uint8_t>(b), 0));
    take(decoder.Expire(1000));
    return codes;
}

struct Case {
    const char* name;
    std::string bytes;
    std::vector<int> codes;
};

class KeyDecoderTable : public ::testing::TestWithParam<Case> {};

TEST_P(KeyDecoderTable, Decodes) { EXPECT_EQ(Decode(GetParam().bytes), GetParam().codes); }

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyDecoderTable,
    ::testing::Values(
        Case{"Printable", "aZ ~", {'a', 'Z', ' ', '~'}},
        Case{"EnterBackspaceTab", "\r\x7f\b\t", {13, 8, 8, 9}},
        Case{"CtrlLetters", "\x01\x1a\x13\x11", {1, 26, 19, 17}},
        Case{"CtrlC", "a\x03", {'a', -1}},
        Case{"LoneEscape", "\x1b", {27}},
        Case{"EscapeThenKey", "\x1bx", {27, 'x'}},
        Case{"ArrowsNormal", "\x1b[A\x1b[B\x1b[D\x1b[C", {0, 72, 0, 80, 0, 75, 0, 77}},
        Case{"ArrowsApplication", "\x1bOA\x1bOB\x1bOD\x1bOC", {0, 72, 0, 80, 0, 75, 0, 77}},
        Case{"HomeEnd", "\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
             {0, 71, 0, 79, 0, 71, 0, 79, 0, 71, 0, 79, 0, 71, 0, 79}},
        Case{"InsDelPages", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {0, 82, 0, 83, 0, 73, 0, 81}},
        Case{"F1toF4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {0, 59, 0, 60, 0, 61, 0, 62}},
        Case{"F1toF12Tilde",
             "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~"
             "\x1b[23~\x1b[24~",
             {0, 59, 0, 60, 0, 61, 0, 62, 0, 63, 0, 64, 0, 65, 0, 66, 0, 67, 0, 68, 0, 133, 0, 134}},
        Case{"LinuxConsoleF1toF5", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
             {0, 59, 0, 60, 0, 61, 0, 62, 0, 63}},
        Case{"ModifiedArrowIsTheArrow", "\x1b[1;5A\x1b[1;2D", {0, 72, 0, 75}},
        Case{"ShiftTab", "\x1b[Z", {0, 15}},
        Case{"Utf8ToCodePage437", "\xc3\xa9\xe2\x96\x88\xe2\x94\x80\xc2\xa0", {130, 219, 196, 255}},
        Case{"Utf8GlyphsOfLowCodes", "\xe2\x98\xba\xe2\x8c\x82", {1, 127}},
        Case{"Utf8WithoutCodePage437", "\xe2\x82\xac\xf0\x9f\x98\x80x", {'x'}},
        Case{"BrokenUtf8IsDropped", "\xc3x\x80\xff\xe2\x94y", {'x', 'y'}},
        Case{"OverlongUtf8IsDropped", "\xc0\xa1\xe0\x80\xa1z", {'z'}},
        Case{"ReportsAreNotKeys", "\x1b[24;80R\x1b[?1;2c\x1b[200~q\x1b[201~", {'q'}},
        Case{"UnknownSequencesVanish", "\x1b[99~\x1b[5;5;5x\x1bO~k", {'k'}},
        Case{"RunawaySequenceIsDropped", "\x1b[" + std::string(40, '1') + "Aok", {'o', 'k'}},
        Case{"ControlByteBreaksASequence", "\x1b[1\rz", {13, 'z'}},
        Case{"CtrlAtIsExtended", std::string(1, '\0'), {0, 3}}),
    [](const auto& info) { return info.param.name; });

TEST(KeyDecoder, EscapeWaitsFiftyMillisecondsForTheRestOfASequence) {
    KeyDecoder d;
    EXPECT_EQ(d.Feed(27, 1000).count, 0);
    ASSERT_TRUE(d.Deadline());
    EXPECT_EQ(*d.Deadline(), 1050);
    EXPECT_EQ(d.Expire(1049).count, 0);
    // Within the timeout the sequence completes.
    DecodedKeys up = d.Feed('[', 1049);
    up = d.Feed('A', 1049);
    ASSERT_EQ(up.count, 2);
    EXPECT_EQ(up.codes[1], 72);
    // A lone Escape followed by a key after the timeout is two keys.
    d.Feed(27, 2000);
    DecodedKeys late = d.Feed('[', 2050);
    ASSERT_EQ(late.count, 2);
    EXPECT_EQ(late.codes[0], 27);
    EXPECT_EQ(late.codes[1], '[');
    EXPECT_FALSE(d.Deadline());
}

TEST(KeyDecoder, FlushAtEndOfInputSettlesAnEscape) {
    KeyDecoder d;
    d.Feed(27, 0);
    const DecodedKeys keys = d.Flush();
    ASSERT_EQ(keys.count, 1);
    EXPECT_EQ(keys.codes[0], 27);
    EXPECT_FALSE(d.Deadline());
}

}  // namespace
}  // namespace appgen
