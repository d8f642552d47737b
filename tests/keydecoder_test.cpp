// Key decoding from terminal bytes to PC key codes.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/keydecoder.h"

namespace appgen {
namespace {

// Feeds terminal bytes to a KeyDecoder and compares the key codes, break marks and cursor reports
// that come out with expected lists. The tables run through Decode, which gives every byte the
// same time and then expires the decoder once, so they check content and not timing. The tests
// written out one by one pass times of their own to Feed, Expire and Deadline, and so pin the 50
// ms wait and what is settled when it ends. Trickle joins the two, sending whole replies spread
// over time. Each decoder is local to one call or test, so no state passes between cases.
constexpr int kBreak = -1;
// A character typed as text whose code is also a control code.
constexpr int Glyph(int code) { return 0x100 + code; }

// Feeds `bytes` all at time 0, then lets time run out; returns the codes, with
// kBreak standing for Ctrl-Break and Glyph(c) for a typed glyph; the cursor
// reports go to `reports`.
std::vector<int> Decode(const std::string& bytes, InputCharset charset = InputCharset::kUtf8,
                        std::vector<CursorReport>* reports = nullptr) {
    // A fresh decoder for each call: a sequence left open by one row cannot swallow the first
    // bytes of the next.
    KeyDecoder decoder(charset);
    std::vector<int> codes;
    // One result can hold codes, a break and a report together. The codes go in before the break,
    // which the row with \xc9\x03 in code page 437 input relies on: the held 201 must come out
    // ahead of kBreak.
    auto take = [&](const DecodedKeys& keys) {
        EXPECT_LE(keys.count, DecodedKeys::kMaxCodes);
        // Glyph adds 256, so the typed glyph of code 8 is listed as 264 and cannot pass for the
        // Backspace key's 8, nor the key for the glyph.
        for (int i = 0; i < keys.count; ++i) codes.push_back(keys.IsGlyph(i) ? Glyph(keys.codes[i]) : keys.codes[i]);
        if (keys.ctrl_break) codes.push_back(kBreak);
        // Without a `reports` list a report is let go unseen, so the key tables only prove that a
        // report gives no codes.
        if (keys.cursor_report && reports) reports->push_back(*keys.cursor_report);
    };
    // Where char is signed, byte 0xC3 reads as -61; the cast makes it 195 again.
    for (char b : bytes) take(decoder.Feed(static_cast<std::uint8_t>(b), 0));
    // Time 1000 is far beyond the 50 ms wait that began at 0, so whatever is still held gets
    // settled: a lone Escape comes out as 27, and an unfinished \xf0\x9f\x98 in code page 437
    // input as 240, 159, 152.
    take(decoder.Expire(1000));
    return codes;
}

struct Case {
    const char* name;
    // Built from a literal, the string would end at the first zero byte, so the Ctrl-@ row uses
    // the count constructor. A hex escape also takes in every hex digit after it, which is why
    // rows write "\x9b" "A" in two pieces.
    std::string bytes;
    // An extended key takes two entries, a 0 and then its second code: {0, 72} is one Up key.
    std::vector<int> codes;
    // Last and with a default, so that rows for UTF-8 input can leave it out.
    InputCharset charset = InputCharset::kUtf8;
    // GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the
    // raw bytes of the object.
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class KeyDecoderTable : public ::testing::TestWithParam<Case> {};

TEST_P(KeyDecoderTable, Decodes) {
    // The whole list must match in order, so an extra code fails as surely as a missing one; an
    // empty list demands that nothing comes out.
    EXPECT_EQ(Decode(GetParam().bytes, GetParam().charset), GetParam().codes);
}

// Rows often end in a plain key to show that the decoder has recovered. In the runaway row, the
// forty digits and the final A are swallowed together and only 'o' and 'k' remain. The tilde
// numbers have gaps, 15 being F5 and 17 F6, and the codes jump too: F10 is 68 but F11 is 133. Row
// names become test names, so they must be unique in their suite and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyDecoderTable,
    ::testing::Values(
        Case{"Printable", "aZ ~", {'a', 'Z', ' ', '~'}},
        Case{"EnterBackspaceTab", "\r\x7f\b\t", {13, 8, 8, 9}},
        Case{"CtrlLetters", "\x01\x1a\x13\x11", {1, 26, 19, 17}},
        Case{"CtrlC", "a\x03", {'a', kBreak}},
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
        Case{"Utf8GlyphsOfLowCodes", "\xe2\x98\xba\xe2\x8c\x82", {Glyph(1), Glyph(127)}},
        Case{"Utf8WithoutCodePage437", "\xe2\x82\xac\xf0\x9f\x98\x80x", {'x'}},
        Case{"BrokenUtf8IsDropped", "\xc3x\x80\xff\xe2\x94y", {'x', 'y'}},
        Case{"OverlongUtf8IsDropped", "\xc0\xa1\xe0\x80\xa1z", {'z'}},
        Case{"ReportsAreNotKeys", "\x1b[24;80R\x1b[?1;2c\x1b[200~q\x1b[201~", {'q'}},
        Case{"UnknownSequencesVanish", "\x1b[99~\x1b[5;5;5x\x1bO~k", {'k'}},
        Case{"RunawaySequenceIsDropped", "\x1b[" + std::string(40, '1') + "Aok", {'o', 'k'}},
        Case{"ControlByteBreaksASequence", "\x1b[1\rz", {13, 'z'}},
        Case{"CtrlAtIsExtended", std::string(1, '\0'), {0, 3}},
        Case{"EightBitCsiAndSs3Keys", "\x9b" "A\x8fP\xc2\x9b" "B", {0, 72, 0, 59, 0, 80}},
        Case{"F3WithoutModifiersStaysF3", "\x1bOR\x1b[13~\x1b[R", {0, 61, 0, 61, 0, 61}}),
    [](const auto& info) { return info.param.name; });

// What the terminal sends unasked (or in reply to the program's own queries):
// consumed whole, never a key.
INSTANTIATE_TEST_SUITE_P(
    NotKeys, KeyDecoderTable,
    ::testing::Values(
        Case{"OscColourReplyEndedByBel", "\x1b]11;rgb:0000/0000/0000\x07q", {'q'}},
        Case{"OscColourReplyEndedBySt", "\x1b]10;rgb:ffff/ffff/ffff\x1b\\q", {'q'}},
        Case{"DcsReply", "\x1bP1$r0;1m\x1b\\\x1bP>|xterm(390)\x1b\\q", {'q'}},
        Case{"ApcPmSos", "\x1b_Gi=1;OK\x1b\\\x1b^pm\x1b\\\x1bXsos\x1b\\q", {'q'}},
        Case{"EightBitStrings",
             "\x9d" "11;rgb:0/0/0\x9c\x90" "x\x9c\x9f" "y\x07\x9e" "z\x9c\x98" "w\x1b\\q", {'q'}},
        Case{"Utf8EncodedEightBitString", "\xc2\x9d" "0;t\xc2\x9cq", {'q'}},
        Case{"StringPayloadWithHighBytes", "\x1b]2;\xc3\xa9\xff\x9b\x07q", {'q'}},
        Case{"AltPStartsAStringAndGivesNothing", "\x1bP", {}},
        Case{"ControlByteBreaksAString", "\x1b]11;rg\rx\x1bPab\x7f", {13, 'x', 8}},
        Case{"CtrlCInsideAStringStillBreaks", "\x1b]0;\x03x", {kBreak, 'x'}},
        Case{"EscapeInAStringBeginsASequence", "\x1b]0;t\x1b[Ax\x1b]0;\x1bq", {0, 72, 'x', 27, 'q'}},
        Case{"StringAtItsLongestStillVanishes",
             "\x1b]" + std::string(KeyDecoder::kMaxStringLength, 'a') + "\x07q", {'q'}},
        Case{"OverlongStringIsGivenUp",
             "\x1b]" + std::string(KeyDecoder::kMaxStringLength, 'a') + "bc", {'b', 'c'}},
        Case{"X10Mouse", "\x1b[M !!\x1b[M#\xff\xffq", {'q'}},
        Case{"X10MouseUtf8Coordinates", "\x1b[M \xc3\xbf\xc2\xa0q\x1b[M !\xc3q", {'q', 'q'}},
        Case{"X10MouseBrokenByControl", "\x1b[M \x03", {kBreak}},
        Case{"SgrMouse", "\x1b[<0;12;5M\x1b[<0;12;5m\x9b<35;1;1Mq", {'q'}},
        Case{"UrxvtMouse", "\x1b[32;12;5Mq", {'q'}},
        Case{"EightBitCursorReport", "\x9b" "24;80Rq", {'q'}},
        // Continuation bytes of a broken or finished character are no controls.
        Case{"BytesOfACharacterAreNoEightBitControls", "\xf4\x90" "ab\xc3\xa9\x9b" "A\xe2\x94\x9d" "B",
             {'a', 'b', 130, 'A', 'B'}}),
    [](const auto& info) { return info.param.name; });

// A character typed in UTF-8 whose code page 437 code is a control code is
// marked as a glyph; the control keys themselves are not.
INSTANTIATE_TEST_SUITE_P(
    Glyphs, KeyDecoderTable,
    ::testing::Values(
        Case{"EditingAndControlGlyphs",
             "\xe2\x97\x98\xe2\x99\xaa\xe2\x80\xa2\xe2\x97\x99\xe2\x86\x90\xe2\x97\x8b",
             {Glyph(8), Glyph(13), Glyph(7), Glyph(10), Glyph(27), Glyph(9)}},
        Case{"ParagraphSectionHouse", "\xc2\xb6\xc2\xa7\xe2\x8c\x82", {Glyph(20), Glyph(21), Glyph(127)}},
        Case{"KeysBesideTheirGlyphs", "\b\xe2\x97\x98\r\xe2\x99\xaa\x7f", {8, Glyph(8), 13, Glyph(13), 8}},
        Case{"OtherCharactersAreNotGlyphs", "a\xc3\xa9\xe2\x96\x88", {'a', 130, 219}},
        Case{"GlyphsInCodePage437Input", "\xe2\x97\x98\xc2\xa7", {Glyph(8), Glyph(21)},
             InputCharset::kCp437}),
    [](const auto& info) { return info.param.name; });

// Code page 437 input: well-formed UTF-8 decodes, every other byte 128-255 is
// the code page 437 character of that code.
INSTANTIATE_TEST_SUITE_P(
    CodePage437, KeyDecoderTable,
    ::testing::Values(
        Case{"HighBytesAreTheirCodes", "\x80\x9b\x9d\x9c\x90\xb0\xff", {128, 155, 157, 156, 144, 176, 255},
             InputCharset::kCp437},
        Case{"WellFormedUtf8StillDecodes", "\xc3\xa9\xe2\x96\x88\xf0\x9f\x98\x80x", {130, 219, 'x'},
             InputCharset::kCp437},
        Case{"BrokenUtf8IsCharacters", "\xc3x\xe2\x94y\xe9\xff", {195, 'x', 226, 148, 'y', 233, 255},
             InputCharset::kCp437},
        Case{"OverlongAndSurrogateBytesAreCharacters", "\xc0\xa1\xe0\x80\xed\xa0\x80",
             {192, 161, 224, 128, 237, 160, 128}, InputCharset::kCp437},
        Case{"UnfinishedCharacterAtTheEnd", "\xf0\x9f\x98", {240, 159, 152}, InputCharset::kCp437},
        Case{"LeadByteBeforeAKey", "\xda\x1b[A\xc9\x03", {218, 0, 72, 201, kBreak}, InputCharset::kCp437},
        Case{"EightBitControlsAreCharacters", "\x9b" "2R", {155, '2', 'R'}, InputCharset::kCp437},
        Case{"SequencesAndStringsStillWork", "\x1b[B\x1bOP\x1b]11;x\x07\x1b[24;80Rq", {0, 80, 0, 59, 'q'},
             InputCharset::kCp437},
        Case{"Utf8ModeDropsTheSameBytes", "\xc3x\xe9\xff\xb0", {'x'}}),
    [](const auto& info) { return info.param.name; });

struct ReportCase {
    const char* name;
    std::string bytes;
    // Each report holds the two numbers in the order they were sent, with 1 for an empty one:
    // \x1b[9;R gives {9, 1}.
    std::vector<CursorReport> reports;
    std::vector<int> codes;
    friend void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }
};

class CursorReportTable : public ::testing::TestWithParam<ReportCase> {};

TEST_P(CursorReportTable, IsReportedAndIsNoKey) {
    std::vector<CursorReport> reports;
    // This has to run before the next check, because the call to Decode is what fills `reports`.
    EXPECT_EQ(Decode(GetParam().bytes, InputCharset::kUtf8, &reports), GetParam().codes);
    EXPECT_EQ(reports, GetParam().reports);
}

// The same final R can mean a key or a report. \x1b[R without numbers is F3 in the key table,
// while \x1b[;R, with its separator, is the report {1, 1}. Three numbers, or a leading question
// mark, give neither a report nor a key.
INSTANTIATE_TEST_SUITE_P(
    Reports, CursorReportTable,
    ::testing::Values(
        ReportCase{"SevenBit", "\x1b[24;80R", {{24, 80}}, {}},
        ReportCase{"EightBit", "\x9b" "25;132R", {{25, 132}}, {}},
        ReportCase{"EightBitAsUtf8", "\xc2\x9b" "5;7R", {{5, 7}}, {}},
        ReportCase{"ShiftF3FormIsAReport", "\x1b[1;2R", {{1, 2}}, {}},
        ReportCase{"EmptyNumbersAreOne", "\x1b[;R\x1b[9;R", {{1, 1}, {9, 1}}, {}},
        ReportCase{"ClampedQueryReply", "\x1b[999;999R", {{999, 999}}, {}},
        ReportCase{"BetweenKeys", "a\x1b[24;80Rb\x1b[50;160R", {{24, 80}, {50, 160}}, {'a', 'b'}},
        ReportCase{"ThreeNumbersOrPrivateIsNoReport", "\x1b[24;80;1R\x1b[?24;80;1R", {}, {}}),
    [](const auto& info) { return info.param.name; });

TEST(KeyDecoder, EscapeWaitsFiftyMillisecondsForTheRestOfASequence) {
    KeyDecoder d;
    EXPECT_EQ(d.Feed(27, 1000).count, 0);
    // Stops the test here if there is no deadline, as the next line would read an empty optional.
    ASSERT_TRUE(d.Deadline());
    EXPECT_EQ(*d.Deadline(), 1050);
    // One millisecond early: nothing comes out, and the Escape must stay held for the bytes that
    // follow.
    EXPECT_EQ(d.Expire(1049).count, 0);
    // Within the timeout the sequence completes.
    DecodedKeys up = d.Feed('[', 1049);
    // Replaces the result of '[', since the key arrives only with the last byte of the sequence.
    up = d.Feed('A', 1049);
    ASSERT_EQ(up.count, 2);
    EXPECT_EQ(up.codes[1], 72);
    // A lone Escape followed by a key after the timeout is two keys.
    d.Feed(27, 2000);
    // Expire is not called in between, so Feed itself must settle the overdue Escape before it
    // takes the new byte. 2050 is exactly 2000 + 50, which shows that the wait is over at the
    // deadline and not just after it.
    DecodedKeys late = d.Feed('[', 2050);
    ASSERT_EQ(late.count, 2);
    EXPECT_EQ(late.codes[0], 27);
    EXPECT_EQ(late.codes[1], '[');
    // After the timeout '[' is an ordinary character, so nothing is left waiting.
    EXPECT_FALSE(d.Deadline());
}

TEST(KeyDecoder, FlushAtEndOfInputSettlesAnEscape) {
    KeyDecoder d;
    d.Feed(27, 0);
    // Flush takes no time: the Escape is settled although its 50 ms have not passed.
    const DecodedKeys keys = d.Flush();
    ASSERT_EQ(keys.count, 1);
    EXPECT_EQ(keys.codes[0], 27);
    EXPECT_FALSE(d.Deadline());
}

// Feeds `bytes` one at a time, `gap` ms apart, waking the decoder before each
// byte as the host does; returns the codes and the reports.
struct Trickled {
    std::vector<int> codes;
    std::vector<CursorReport> reports;
};
Trickled Trickle(const std::string& bytes, std::int64_t gap) {
    KeyDecoder d;
    Trickled got;
    auto take = [&](const DecodedKeys& keys) {
        // Unlike Decode, this neither marks glyphs nor records Ctrl-Break, so input that depends
        // on either needs Decode.
        for (int i = 0; i < keys.count; ++i) got.codes.push_back(keys.codes[i]);
        if (keys.cursor_report) got.reports.push_back(*keys.cursor_report);
    };
    std::int64_t now = 5000;
    for (char b : bytes) {
        // With a gap of 50 ms or more this call would settle a held sequence before its next byte
        // came; at 30 ms it finds nothing due.
        take(d.Expire(now));
        take(d.Feed(static_cast<std::uint8_t>(b), now));
        now += gap;
    }
    // Settles whatever the last byte left open, so that it shows up in the result.
    take(d.Expire(now + 1000));
    return got;
}

TEST(KeyDecoder, RepliesSplitAcrossReadsStillVanishWhole) {
    // Each byte in a read of its own, 30 ms apart: a reply that takes longer
    // than the escape timeout in all still counts as one, since the timeout
    // runs from its last byte.
    const std::string replies[] = {
        "\x1b]11;rgb:0000/0000/0000\x1b\\",
        "\x1bP1$r0m\x1b\\",
        "\x9d" "4;1;rgb:cdcd/0000/0000\x9c",
        "\x1b[M !!",
        "\x1b[<0;120;40M",
    };
    for (const auto& reply : replies) {
        // The first reply has 25 bytes, so it spans 24 gaps or 720 ms. The added 'q' shows that
        // the reply has ended: it would be missing if the string were still open, and joined by
        // other codes if part of the reply leaked out.
        const Trickled got = Trickle(reply + "q", 30);
        // PrintToString escapes the control bytes, so that a failure message does not send the
        // sequence to the terminal.
        EXPECT_EQ(got.codes, std::vector<int>{'q'}) << "reply " << ::testing::PrintToString(reply);
    }
    const Trickled report = Trickle("\x1b[24;80Rq", 30);
    EXPECT_EQ(report.codes, std::vector<int>{'q'});
    EXPECT_EQ(report.reports, (std::vector<CursorReport>{{24, 80}}));
}

TEST(KeyDecoder, AStringThatNeverEndsLetsKeysThroughAfterAPause) {
    KeyDecoder d;
    for (char b : std::string("\x1b]11;rgb:00")) EXPECT_EQ(d.Feed(static_cast<std::uint8_t>(b), 100).count, 0);
    ASSERT_TRUE(d.Deadline());
    EXPECT_EQ(*d.Deadline(), 150);
    EXPECT_EQ(d.Feed('0', 140).count, 0);  // still the string: it came in time
    // The wait starts again with each byte: 140 + 50 is 190.
    EXPECT_EQ(*d.Deadline(), 190);
    EXPECT_EQ(d.Expire(189).count, 0);
    EXPECT_EQ(d.Expire(190).count, 0);  // dropped, and nothing of it is a key
    EXPECT_FALSE(d.Deadline());
    // Were the string still open, this 'x' would be swallowed as part of it.
    const DecodedKeys key = d.Feed('x', 400);
    ASSERT_EQ(key.count, 1);
    EXPECT_EQ(key.codes[0], 'x');
}

TEST(KeyDecoder, CodePage437LeadByteAloneIsItsCharacterAfterTheTimeout) {
    KeyDecoder d(InputCharset::kCp437);
    // 0xDB has the bit pattern of a two-byte UTF-8 lead, so the decoder cannot tell yet which it
    // is and holds it.
    EXPECT_EQ(d.Feed(0xDB, 100).count, 0);  // █, or the start of a UTF-8 character
    ASSERT_TRUE(d.Deadline());
    EXPECT_EQ(*d.Deadline(), 150);
    const DecodedKeys block = d.Expire(150);
    ASSERT_EQ(block.count, 1);
    EXPECT_EQ(block.codes[0], 0xDB);
    // In UTF-8 input the character waits for the rest of its bytes.
    KeyDecoder utf8;
    utf8.Feed(0xC3, 100);
    // No deadline here: the second byte comes 800 ms later and still completes the character, code
    // 130.
    EXPECT_FALSE(utf8.Deadline());
    const DecodedKeys e = utf8.Feed(0xA9, 900);
    ASSERT_EQ(e.count, 1);
    EXPECT_EQ(e.codes[0], 130);
}

}  // namespace
}  // namespace appgen
