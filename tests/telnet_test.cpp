// The telnet layer: what reaches the keys, what is answered, what size is
// reported, for byte streams cut into reads at awkward places.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/telnet.h"

namespace appgen::telnet {
namespace {

std::string Bytes(std::initializer_list<int> codes) {
    std::string out;
    for (int c : codes) out += static_cast<char>(c);
    return out;
}

const std::string kOpening = Bytes({kIac, kWill, kEcho, kIac, kWill, kSuppressGoAhead, kIac, kDo, kWindowSize});

struct Outcome {
    std::string data;
    std::string replies;
    std::optional<TerminalSize> size;
    int resizes = 0;
};

// Feeds the reads in turn (after taking the opening requests).
Outcome Feed(const std::vector<std::string>& reads) {
    Layer layer;
    layer.TakeReplies();
    Outcome out;
    for (const std::string& read : reads) {
        std::vector<std::uint8_t> buffer(read.begin(), read.end());
        const std::size_t n = layer.Filter(buffer.data(), buffer.size(), buffer.data());
        out.data.append(reinterpret_cast<const char*>(buffer.data()), n);
        out.replies += layer.TakeReplies();
        if (layer.TakeResized()) ++out.resizes;
    }
    out.size = layer.WindowSize();
    return out;
}

struct Case {
    Case(const char* name, std::vector<std::string> reads, std::string data, std::string replies,
         std::optional<TerminalSize> size = std::nullopt, int resizes = 0)
        : name(name), reads(std::move(reads)), data(std::move(data)), replies(std::move(replies)), size(size),
          resizes(resizes) {}
    const char* name;
    std::vector<std::string> reads;
    std::string data;
    std::string replies;
    std::optional<TerminalSize> size;
    int resizes;
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class TelnetTable : public ::testing::TestWithParam<Case> {};

TEST_P(TelnetTable, FiltersAndAnswers) {
    const Case& c = GetParam();
    const Outcome got = Feed(c.reads);
    EXPECT_EQ(got.data, c.data);
    EXPECT_EQ(got.replies, c.replies);
    ASSERT_EQ(got.size.has_value(), c.size.has_value());
    if (c.size) {
        EXPECT_EQ(got.size->columns, c.size->columns);
        EXPECT_EQ(got.size->rows, c.size->rows);
    }
    EXPECT_EQ(got.resizes, c.resizes);

    // The same bytes a byte at a time give the same data, answers and size.
    std::vector<std::string> single;
    for (const std::string& read : c.reads) {
        for (char b : read) single.emplace_back(1, b);
    }
    const Outcome bytewise = Feed(single);
    EXPECT_EQ(bytewise.data, c.data);
    EXPECT_EQ(bytewise.replies, c.replies);
    EXPECT_EQ(bytewise.size.has_value(), c.size.has_value());
}

const std::string kNaws80x25 = Bytes({kIac, kSb, kWindowSize, 0, 80, 0, 25, kIac, kSe});

INSTANTIATE_TEST_SUITE_P(
    Streams, TelnetTable,
    ::testing::Values(
        Case{"PlainKeys", {"abc", "de"}, "abcde", ""},
        // Enter: one CR whatever follows it; the LF or NUL after it is never a key.
        Case{"CrLf", {"a\r\nb"}, "a\rb", ""},
        Case{"CrNul", {std::string("a\r\0b", 4)}, "a\rb", ""},
        Case{"LoneCr", {"a\rb"}, "a\rb", ""},
        Case{"TwoEntersOneLf", {"\r\r\n"}, "\r\r", ""},
        Case{"CrLfAcrossReads", {"a\r", "\nb"}, "a\rb", ""},
        Case{"CrNulAcrossReads", {"\r", std::string(1, '\0'), "x"}, "\rx", ""},
        Case{"LfAloneIsData", {"a\nb"}, "a\nb", ""},
        Case{"CrCommandLf", {std::string("\r") + Bytes({kIac, 241}) + "\n"}, "\r", ""},
        // A data 255 comes doubled, also split between reads.
        Case{"DoubledIac", {std::string("a") + Bytes({kIac, kIac}) + "b"}, "a\xff" "b", ""},
        Case{"DoubledIacAcrossReads", {Bytes({kIac}), Bytes({kIac}) + "z"}, "\xffz", ""},
        // A client's usual answers to the opening, cut everywhere: no key, no reply.
        Case{"AnswersSplitAcrossReads",
             {Bytes({kIac}), Bytes({kDo, kEcho, kIac, kDo}), Bytes({kSuppressGoAhead, kIac, kWill, kWindowSize, kIac}),
              Bytes({kSb, kWindowSize, 0, 80}), Bytes({0, 25, kIac}), Bytes({kSe}) + "k"},
             "k", "", TerminalSize{80, 25}, 1},
        Case{"NawsValueWithDoubled255",
             {Bytes({kIac, kSb, kWindowSize, 1, kIac, kIac, 0, 50, kIac, kSe}) + "q"}, "q", "",
             TerminalSize{511, 50}, 1},
        // A client that negotiates nothing, then reports a size unasked.
        Case{"NothingThenNaws", {"hello", Bytes({kIac, kSb, kWindowSize, 0, 100, 0, 40, kIac, kSe})}, "hello", "",
             TerminalSize{100, 40}, 1},
        Case{"SameSizeTwiceOneResize", {kNaws80x25, kNaws80x25}, "", "", TerminalSize{80, 25}, 1},
        Case{"NewSizeResizesAgain", {kNaws80x25, Bytes({kIac, kSb, kWindowSize, 0, 132, 0, 43, kIac, kSe})}, "", "",
             TerminalSize{132, 43}, 2},
        Case{"ZeroSizeIgnored", {Bytes({kIac, kSb, kWindowSize, 0, 0, 0, 25, kIac, kSe})}, "", "", std::nullopt},
        Case{"ShortNawsIgnored", {Bytes({kIac, kSb, kWindowSize, 0, 80, 0, kIac, kSe})}, "", "", std::nullopt},
        // Options it does not use: refused once each, however often asked.
        Case{"RefusesOncePerOption",
             {Bytes({kIac, kDo, 24}), Bytes({kIac, kDo, 24, kIac, kWill, 24}), Bytes({kIac, kWill, 24, kIac, kDo, 5})},
             "", Bytes({kIac, kWont, 24, kIac, kDont, 24, kIac, kWont, 5})},
        // What it uses: an unasked request is agreed to, an answer is not answered.
        Case{"AgreesToWhatItUses",
             {Bytes({kIac, kWill, kSuppressGoAhead, kIac, kDo, kBinary, kIac, kWill, kBinary, kIac, kDo, kEcho})}, "",
             Bytes({kIac, kDo, kSuppressGoAhead, kIac, kWill, kBinary, kIac, kDo, kBinary})},
        Case{"SwitchOffAcknowledgedOnce",
             {Bytes({kIac, kDo, kEcho}), Bytes({kIac, kDont, kEcho}), Bytes({kIac, kDont, kEcho})}, "",
             Bytes({kIac, kWont, kEcho})},
        Case{"RefusedAnswerNotAnswered", {Bytes({kIac, kWont, kWindowSize, kIac, kDont, kEcho})}, "", ""},
        Case{"OtherCommandsDropped", {std::string("a") + Bytes({kIac, 241, kIac, 246, kIac, 249, kIac, kSe}) + "b"}, "ab", ""},
        // Other subnegotiations, however long, are read to their end and dropped.
        Case{"LongSubnegotiationDropped",
             {Bytes({kIac, kSb, 24, 0}) + "a-terminal-type-name-longer-than-any-buffer" + Bytes({kIac, kIac}),
              Bytes({kIac, kSe}) + "z"},
             "z", ""},
        // A command inside an unfinished subnegotiation ends it and is taken.
        Case{"CommandBreaksSubnegotiation", {Bytes({kIac, kSb, kWindowSize, 0, 80, kIac, kWill, 24}) + "k"}, "k",
             Bytes({kIac, kDont, 24}), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Telnet, AsksForWhatItUsesAtStart) {
    Layer layer;
    EXPECT_EQ(layer.TakeReplies(), kOpening);
    EXPECT_FALSE(layer.HasReplies());
    EXPECT_FALSE(layer.WindowSize());
}

TEST(Telnet, OutputDoublesIac) {
    std::string out = "x";
    Layer::Escape(std::string("a\xff\xff" "b\r\n", 6), out);
    EXPECT_EQ(out, std::string("xa\xff\xff\xff\xff" "b\r\n", 9));
}

// Two ends of this kind talking to each other fall quiet: nobody answers an
// answer, and nobody refuses twice.
TEST(Telnet, TwoEndsFallQuiet) {
    Layer a, b;
    std::string to_b = a.TakeReplies(), to_a = b.TakeReplies();
    int rounds = 0;
    for (; rounds < 10 && !(to_a.empty() && to_b.empty()); ++rounds) {
        std::string buffer_b = to_b, buffer_a = to_a;
        EXPECT_EQ(b.Filter(reinterpret_cast<std::uint8_t*>(buffer_b.data()), buffer_b.size(),
                           reinterpret_cast<std::uint8_t*>(buffer_b.data())), 0u);
        EXPECT_EQ(a.Filter(reinterpret_cast<std::uint8_t*>(buffer_a.data()), buffer_a.size(),
                           reinterpret_cast<std::uint8_t*>(buffer_a.data())), 0u);
        to_a = b.TakeReplies();
        to_b = a.TakeReplies();
    }
    EXPECT_LE(rounds, 2);
}

}  // namespace
}  // namespace appgen::telnet
