// The clock rule alone: times in, the bottom row's notice and the end out.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/session_clock.h"
#include "core/size_rule.h"
#include "gtest/gtest.h"

namespace appgen {
namespace {

// Times in these tests are whole milliseconds counted from the session's start, so 300 * kS is 300
// seconds.
constexpr std::int64_t kS = 1000;
constexpr std::int64_t kMin = 60'000;

// The wording is spelled out here and compared exactly, leading blank included, so a change of the
// notice's text must be made here too.
std::string Idle(int seconds) {
    return " No key for a while: this session ends in " + std::to_string(seconds) + " s unless a key comes.";
}
std::string Left(int minutes) {
    return " Time left in this session: " + std::to_string(minutes) + (minutes == 1 ? " minute." : " minutes.");
}

// Both time lists must be in rising order, because the replay walks the keys with one index. A key
// later than the last look is not delivered.
struct ClockCase {
    const char* what;
    ClockLimits limits;
    std::vector<std::int64_t> keys;   // when keys came
    std::vector<std::int64_t> looks;  // when the session looked; the last one is checked
    std::string notice;
    bool time_up;
};

// The session starts at 0.
const ClockLimits kIdle{300 * kS, std::nullopt};
// With six minutes in all, the five-minute notice is due at 1 min, three at 3 min, two at 4 min
// and one at 5 min.
const ClockLimits kTime{std::nullopt, 6 * kMin};
// Without a key the idle limit ends this session at 300 s; a key after 60 s makes the time limit
// of 360 s the first to end it.
const ClockLimits kBoth{300 * kS, 6 * kMin};

// Idle seconds are rounded up: with a key at 100 s the end is at 400 s, so a look at 340.5 s has
// 59.5 s left and reads 60. A time notice's ten seconds do not run from its due moment: a first
// look at 200 s, 20 s past the three-minute mark, still shows it.
const ClockCase kClockCases[] = {
    {"no limits, ever", {}, {}, {100 * kMin}, "", false},
    {"idle: quiet until a minute is left", kIdle, {}, {240 * kS - 1}, "", false},
    {"idle: the warning a minute ahead", kIdle, {}, {240 * kS}, Idle(60), false},
    {"idle: a second is counted until it is over", kIdle, {}, {240 * kS + 1}, Idle(60), false},
    {"idle: the next second", kIdle, {}, {241 * kS}, Idle(59), false},
    {"idle: the last second reads 1 s to its end", kIdle, {}, {300 * kS - 1}, Idle(1), false},
    {"idle: over, the notice gone", kIdle, {}, {300 * kS}, "", true},
    {"idle: a key puts it off", kIdle, {100 * kS}, {300 * kS}, "", false},
    {"idle: counted from the last key", kIdle, {100 * kS}, {340 * kS + 500}, Idle(60), false},
    {"idle: over 300 s after the last key", kIdle, {100 * kS}, {400 * kS}, "", true},
    {"time: nothing before five minutes are left", kTime, {}, {kMin - 1}, "", false},
    {"time: five minutes left", kTime, {}, {kMin}, Left(5), false},
    {"time: the notice stays ten seconds", kTime, {}, {kMin, kMin + 10 * kS - 1}, Left(5), false},
    {"time: then goes", kTime, {}, {kMin, kMin + 10 * kS}, "", false},
    {"time: no notice at four minutes", kTime, {}, {kMin, 2 * kMin}, "", false},
    {"time: three minutes left", kTime, {}, {kMin, 3 * kMin}, Left(3), false},
    {"time: a late look gives the latest notice", kTime, {}, {3 * kMin + 20 * kS}, Left(3), false},
    {"time: two minutes left", kTime, {}, {4 * kMin}, Left(2), false},
    {"time: one minute, in the singular", kTime, {}, {5 * kMin}, Left(1), false},
    {"time: keys do not add time", kTime, {350 * kS}, {6 * kMin}, "", true},
    {"time: over", kTime, {}, {6 * kMin - 1, 6 * kMin}, "", true},
    {"both: the idle warning covers a time notice", kBoth, {}, {4 * kMin}, Idle(60), false},
    {"both: the one that comes first ends it", kBoth, {299 * kS}, {6 * kMin}, "", true},
};

TEST(SessionClockRule, NoticesAndTheEndAtEachMoment) {
    for (const ClockCase& c : kClockCases) {
        // A new clock for each case keeps notices and keys of one case out of the next.
        SessionClock clock(c.limits);
        clock.Start(0);
        std::size_t key = 0;
        // Keys up to and including the moment of a look go in before it, so a key at that very
        // moment already counts.
        for (std::int64_t at : c.looks) {
            while (key < c.keys.size() && c.keys[key] <= at) clock.KeyAt(c.keys[key++]);
            clock.Advance(at);
        }
        // Only the state after the last look is checked; earlier looks are there to start a notice
        // that the last one finds still standing or gone.
        EXPECT_EQ(clock.Notice(), c.notice) << c.what;
        EXPECT_EQ(clock.TimeUp(), c.time_up) << c.what;
    }
}

// Woken only when NextEvent says, the session shows every second of the
// idle countdown at its moment and every time notice, and nothing else.
TEST(SessionClockRule, NextEventWakesForEveryChangeAndNoOther) {
    SessionClock clock(kBoth);
    clock.Start(0);
    clock.KeyAt(130 * kS);  // idle ends at 430 s, after the time limit's 360 s
    std::vector<std::pair<std::int64_t, std::string>> seen;
    int wakes = 0;
    for (std::int64_t now = 0; !clock.TimeUp() && wakes < 1000; ++wakes) {
        if (clock.Advance(now).notice_changed) seen.emplace_back(now, clock.Notice());
        if (!clock.TimeUp()) now = clock.NextEvent(now);
    }
    std::vector<std::pair<std::int64_t, std::string>> expected = {
        {kMin, Left(5)}, {kMin + 10 * kS, ""}, {3 * kMin, Left(3)}, {3 * kMin + 10 * kS, ""},
        {4 * kMin, Left(2)}, {4 * kMin + 10 * kS, ""}, {5 * kMin, Left(1)}, {5 * kMin + 10 * kS, ""},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_LE(wakes, 20);

    SessionClock idle(kIdle);
    idle.Start(0);
    seen.clear();
    wakes = 0;
    for (std::int64_t now = 0; !idle.TimeUp() && wakes < 1000; ++wakes) {
        if (idle.Advance(now).notice_changed) seen.emplace_back(now, idle.Notice());
        if (!idle.TimeUp()) now = idle.NextEvent(now);
    }
    expected.clear();
    for (int left = 60; left >= 1; --left) expected.emplace_back(300 * kS - left * kS, Idle(left));
    expected.emplace_back(300 * kS, "");
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(wakes, 62);
}

// The events a conversation of lines says a line for: each time-left notice
// once, and the idle warning once a key, a minute ahead or half-way for a
// timeout of a minute or less (never at once after a key).
TEST(SessionClockRule, LineEventsComeOnceAtTheirMoment) {
    struct Case {
        const char* what;
        ClockLimits limits;
        std::vector<std::int64_t> keys;
        std::vector<std::pair<std::int64_t, std::int64_t>> idle;  // when the warning came, seconds left
        std::vector<std::pair<std::int64_t, std::int64_t>> time;  // when a notice came, minutes left
    } cases[] = {
        {"idle 300 s: a minute ahead, once", kIdle, {}, {{240 * kS, 60}}, {}},
        {"idle 300 s: again after a key", kIdle, {250 * kS}, {{240 * kS, 60}, {490 * kS, 60}}, {}},
        {"idle 60 s: half-way", {60 * kS, std::nullopt}, {}, {{30 * kS, 30}}, {}},
        {"idle 30 s: half-way after every key", {30 * kS, std::nullopt}, {10 * kS, 20 * kS},
         {{35 * kS, 15}}, {}},
        {"idle 90 s: a minute ahead", {90 * kS, std::nullopt}, {}, {{30 * kS, 60}}, {}},
        {"time: 5, 3, 2 and 1 minutes", kTime, {}, {}, {{kMin, 5}, {3 * kMin, 3}, {4 * kMin, 2}, {5 * kMin, 1}}},
    };
    for (const Case& c : cases) {
        SessionClock clock(c.limits);
        clock.Start(0);
        std::vector<std::pair<std::int64_t, std::int64_t>> idle, time;
        std::size_t key = 0;
        for (std::int64_t now = 0; !clock.TimeUp() && now < 20 * kMin;) {
            while (key < c.keys.size() && c.keys[key] <= now) clock.KeyAt(c.keys[key++]);
            const ClockEvents events = clock.Advance(now);
            if (events.idle_seconds_left > 0) idle.emplace_back(now, events.idle_seconds_left);
            if (events.time_left_minutes > 0) time.emplace_back(now, events.time_left_minutes);
            if (clock.TimeUp()) break;
            now = std::min(clock.NextEvent(now), key < c.keys.size() ? c.keys[key] : kNoDeadline);
        }
        EXPECT_EQ(idle, c.idle) << c.what;
        EXPECT_EQ(time, c.time) << c.what;
    }
}

TEST(SessionClockRule, EndsAtIsTheFirstLimitFromTheLastKey) {
    SessionClock none(ClockLimits{});
    none.Start(5);
    EXPECT_EQ(none.EndsAt(), kNoDeadline);
    SessionClock both(kBoth);
    both.Start(0);
    // The idle limit is the nearer one until a key comes.
    EXPECT_EQ(both.EndsAt(), 300 * kS);
    both.KeyAt(200 * kS);
    // The key moves the idle end to 500 s, so the fixed limit of 360 s now comes first.
    EXPECT_EQ(both.EndsAt(), 6 * kMin);
}

// The size rule beside the clock rule: an answer to the size question is a
// size unless it is broken, and a change told is looked at once a frame.
TEST(SizeRule, AnswersAndChangesTold) {
    const struct {
        CursorReport answer;
        int columns, rows;  // the size in use after it, without a size told
    } answers[] = {{{50, 132}, 132, 50}, {{999, 999}, 80, 25}, {{24, 999}, 80, 25}, {{9, 80}, 80, 25},
                   {{24, 80}, 80, 24}};
    for (const auto& a : answers) {
        SizeRule rule;
        rule.Answered(a.answer);
        rule.Take(std::nullopt);
        EXPECT_EQ(rule.Size().columns, a.columns) << a.answer.row << ";" << a.answer.column;
        EXPECT_EQ(rule.Size().rows, a.rows) << a.answer.row << ";" << a.answer.column;
    }
    SizeRule rule;
    rule.Take(TerminalSize{80, 24});
    EXPECT_FALSE(rule.TooSmall());
    EXPECT_EQ(rule.NextLook(), kNoDeadline);
    EXPECT_TRUE(rule.Differs(TerminalSize{79, 24}, 100));
    rule.Take(TerminalSize{79, 24});
    EXPECT_TRUE(rule.TooSmall());
    rule.Told();
    EXPECT_FALSE(rule.Due(100 + SizeRule::kLookMs - 1));
    EXPECT_EQ(rule.NextLook(), 100 + SizeRule::kLookMs);
    EXPECT_TRUE(rule.Due(100 + SizeRule::kLookMs));
    EXPECT_FALSE(rule.Differs(TerminalSize{79, 24}, 120));
    EXPECT_FALSE(rule.Due(1000));
}

}  // namespace
}  // namespace appgen
