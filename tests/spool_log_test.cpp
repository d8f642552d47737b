// The spool's log line: written as the log has always held it, read back as
// it was written, whatever the values hold.
#include <gtest/gtest.h>

#include <string>

#include "model/spool_log.h"

namespace appgen::model {
namespace {

bool operator==(const LogLine& a, const LogLine& b) {
    return a.time == b.time && a.file == b.file && a.kind == b.kind && a.size == b.size && a.source == b.source;
}

TEST(SpoolLog, LinesKeepTheirBytesAndReadBackAsTheirValues) {
    struct Case {
        LogLine line;
        const char* text;
    } cases[] = {
        {{"2026-12-22T09:00:00Z", "AB.COD", "coder", "412", "ssh 192.0.2.1"},
         "2026-12-22T09:00:00Z\tAB.COD\tcoder\t412\tssh 192.0.2.1\n"},
        {{"2026-12-22T09:00:01Z", "AB.COD", std::string(kMailLine), std::string(kHanded), "to staff@example.org"},
         "2026-12-22T09:00:01Z\tAB.COD\tmail\thanded\tto staff@example.org\n"},
        {{"2026-12-22T09:00:02Z", "AB.COD", std::string(kMailLine), std::string(kNotHanded), "sendmail exited with 75"},
         "2026-12-22T09:00:02Z\tAB.COD\tmail\tfailed\tsendmail exited with 75\n"},
        // What comes from outside: every byte that could end a value or a
        // line, or move a terminal, escaped; UTF-8 kept, other bytes as \xHH.
        {{"2026-12-22T09:00:03Z", "\xc3\x84x.COD", "coder", "5",
          "door a\tb\\c\nd\r\x1b[31m\x7f\xc2\x85\xff\xc3\xa9"},
         "2026-12-22T09:00:03Z\t\xc3\x84x.COD\tcoder\t5\tdoor a\\tb\\\\c\\nd\\r\\x1b[31m\\x7f\\xc2\\x85\\xff\xc3\xa9\n"},
        {{"2026-12-22T09:00:04Z", "", "", "", ""}, "2026-12-22T09:00:04Z\t\t\t\t\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatLogLine(c.line), c.text);
        std::string text = c.text;
        text.pop_back();
        const auto parsed = ParseLogLine(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_TRUE(*parsed == c.line) << text;
        const auto with_cr = ParseLogLine(text + "\r");
        ASSERT_TRUE(with_cr);
        EXPECT_TRUE(*with_cr == c.line) << "a CR before the LF is no part of the source";
    }
    EXPECT_EQ(kLogHeader, "time\tfile\tkind\tsize\tsource\n");
    EXPECT_EQ(kLogName, "applications.log");
}

TEST(SpoolLog, WhatIsNoLineOfTheLogIsPassedOver) {
    for (const char* text : {"", "time\tfile\tkind\tsize\tsource", "2026-12-22T09:00:00Z", "AB.COD\tcoder\t5\tlocal",
                             "\t2026\tAB.COD"}) {
        EXPECT_FALSE(ParseLogLine(text)) << text;
    }
    // A line cut short keeps what it has; a source may hold a tab only escaped,
    // so whatever follows the fourth tab is the source.
    const auto cut = ParseLogLine("2026-12-22T09:00:00Z\tAB.COD\tcoder");
    ASSERT_TRUE(cut);
    EXPECT_TRUE(*cut == (LogLine{"2026-12-22T09:00:00Z", "AB.COD", "coder", "", ""}));
    const auto glued = ParseLogLine("2026-12-22T09:00:00Z\tAB.COD\tcoder\t5\tlocal\tmore");
    ASSERT_TRUE(glued);
    EXPECT_EQ(glued->source, "local\tmore");
}

TEST(SpoolLog, HandOffLinesAreToldFromDeliveries) {
    const LogLine delivery{"t", "AB.COD", "coder", "5", "local"};
    const LogLine handed{"t", "AB.COD", std::string(kMailLine), std::string(kHanded), "to a@b"};
    const LogLine failed{"t", "AB.COD", std::string(kMailLine), std::string(kNotHanded), "why"};
    EXPECT_FALSE(delivery.IsHandOff());
    EXPECT_TRUE(handed.IsHandOff() && handed.Handed());
    EXPECT_TRUE(failed.IsHandOff() && !failed.Handed());
}

TEST(SpoolLog, EscapesUndoAndLooseBackslashesReadAsTheirCharacter) {
    struct Case {
        const char* escaped;
        std::string value;
    } cases[] = {
        {"a\\tb", "a\tb"}, {"\\\\", "\\"}, {"\\x41\\x7f", std::string("A\x7f")}, {"\\x4", "x4"},
        {"\\xZZ", "xZZ"},   {"end\\", "end\\"}, {"\\q", "q"},                    {"\\x00", std::string(1, '\0')},
    };
    for (const Case& c : cases) EXPECT_EQ(UnescapeLogValue(c.escaped), c.value) << c.escaped;
    for (int b = 0; b < 256; ++b) {
        const std::string value(1, static_cast<char>(b));
        EXPECT_EQ(UnescapeLogValue(EscapeLogValue(value)), value) << b;
    }
}

}  // namespace
}  // namespace appgen::model
