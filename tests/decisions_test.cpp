// The staff's decisions file: each decision read back as it was made, whatever
// its note holds, and the last one on a file holding.
#include <gtest/gtest.h>

#include <string>

#include "model/decisions.h"

namespace appgen::model {
namespace {

TEST(Decisions, LinesKeepTheirBytesAndReadBackAsTheirValues) {
    struct Case {
        Decision decision;
        const char* text;
    } cases[] = {
        {{"2027-01-04T12:00:00Z", "AB.COD", Verdict::kAccepted, "mira", "welcome aboard"},
         "2027-01-04T12:00:00Z\tAB.COD\taccepted\tmira\twelcome aboard\n"},
        {{"2027-01-04T12:00:01Z", "AB.COD", Verdict::kDeclined, "zed", ""},
         "2027-01-04T12:00:01Z\tAB.COD\tdeclined\tzed\t\n"},
        // A note that tries to be a line of its own, or a field more: it is
        // read back as the note it was.
        {{"2027-01-04T12:00:02Z", "\xc3\x84x.ART", Verdict::kHeld, "mira",
          "later\taccepted\tboss\r\n2027-01-04T12:00:03Z\tAB.COD\taccepted\tboss\tforged\\"},
         "2027-01-04T12:00:02Z\t\xc3\x84x.ART\theld\tmira\t"
         "later\\taccepted\\tboss\\r\\n2027-01-04T12:00:03Z\\tAB.COD\\taccepted\\tboss\\tforged\\\\\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatDecisionLine(c.decision), c.text);
        std::string text = c.text;
        text.pop_back();
        const auto parsed = ParseDecisionLine(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(parsed->time, c.decision.time);
        EXPECT_EQ(parsed->file, c.decision.file);
        EXPECT_EQ(parsed->verdict, c.decision.verdict);
        EXPECT_EQ(parsed->staff, c.decision.staff);
        EXPECT_EQ(parsed->note, c.decision.note);
    }
}

TEST(Decisions, WhatIsNoDecisionIsNotTakenForOne) {
    for (const char* line : {
             "time\tfile\tdecision\tstaff\tnote",                        // the header
             "2027-01-04T12:00:00Z\tAB.COD\taccepted\tmira",              // cut short
             "2027-01-04T12:00:00Z\tAB.COD\taccepted\tmira\tnote\textra",  // a value too many
             "2027-01-04T12:00:00Z\tAB.COD\tpending\tmira\tnote",          // no decision
             "2027-01-04T12:00:00Z\tAB.COD\tapproved\tmira\tnote",         // unknown
             "2027-01-04T12:00:00Z\t\taccepted\tmira\tnote",               // no file
             "",
         }) {
        EXPECT_FALSE(ParseDecisionLine(line)) << line;
    }
}

TEST(Decisions, TheLastDecisionHoldsAndTheHistoryStays) {
    const std::string text = std::string(kDecisionsHeader) +
                             "2027-01-04T12:00:00Z\tAB.COD\theld\tmira\tasking the others\n"
                             "2027-01-04T12:00:05Z\tCD.ART\tdeclined\tzed\tno samples\n"
                             "2027-01-04T12:01:00Z\tAB.COD\taccepted\tzed\tok\r\n"
                             "2027-01-04T12:02:00Z\tCD.ART\taccepted\tmi";  // cut by a crash
    const DecisionHistory history = ReadDecisions(text);
    ASSERT_EQ(history.size(), 2u);
    ASSERT_EQ(history.at("AB.COD").size(), 2u);
    EXPECT_EQ(LastDecision(history, "AB.COD")->verdict, Verdict::kAccepted);
    EXPECT_EQ(LastDecision(history, "AB.COD")->staff, "zed");
    EXPECT_EQ(history.at("AB.COD").front().note, "asking the others");
    EXPECT_EQ(LastDecision(history, "CD.ART")->verdict, Verdict::kDeclined);
    EXPECT_EQ(LastDecision(history, "EF.CAR"), nullptr);
}

}  // namespace
}  // namespace appgen::model
