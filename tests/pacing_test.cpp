// The slow-link rule alone: bytes sent, frames, questions and answers in,
// decisions out.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/pacing.h"
#include "gtest/gtest.h"

namespace appgen {
namespace {

using F = Pacing::Frame;

// One flat record serves all four operations: op decides which of the other fields the test reads,
// and the rest keep their defaults. A kSent step only feeds the rule, while the others also
// compare what it returns with frame or yes.
struct Step {
    enum class Op { kSent, kFrame, kAsk, kAnswer } op;
    // Milliseconds on the case's own clock, given outright and not added up from step to step. A
    // kAnswer step does not use it.
    std::int64_t at = 0;
    std::size_t bytes = 0;                  // kSent: bytes written; kAsk: the frame's size
    // Empty means that the transport cannot tell, which is not the same as 0, an empty queue.
    std::optional<std::size_t> queued;      // kFrame: what the transport tells
    CursorPlace place{};                    // kAnswer: where the terminal says its cursor is
    F frame = F::kSend;                     // kFrame: the decision
    bool yes = false;                       // kAsk: the question goes with it; kAnswer: it is the answer
    int looks = -1;                         // kFrame: how often the transport was asked (-1: any)
};

Step Of(Step::Op op, std::int64_t at = 0, std::size_t bytes = 0) {
    Step s{};
    s.op = op;
    s.at = at;
    s.bytes = bytes;
    return s;
}
Step Sent(std::size_t bytes, std::int64_t at = 0) { return Of(Step::Op::kSent, at, bytes); }
Step Frame(F decision, std::int64_t at = 0, std::optional<std::size_t> queued = std::nullopt, int looks = -1) {
    Step s = Of(Step::Op::kFrame, at);
    s.queued = queued;
    s.frame = decision;
    s.looks = looks;
    return s;
}
Step Ask(std::size_t frame_bytes, bool asked, std::int64_t at = 0) {
    Step s = Of(Step::Op::kAsk, at, frame_bytes);
    s.yes = asked;
    return s;
}
Step Answer(int row, int column, bool is_answer, std::int64_t at = 0) {
    Step s = Of(Step::Op::kAnswer, at);
    s.place = {row, column};
    s.yes = is_answer;
    return s;
}

// The terminal's cursor, once it has shown everything: where every question is asked.
constexpr CursorPlace kCursor{5, 10};

struct PacingCase {
    const char* what;
    // True when the transport's queue is out of sight, so that answers or the link's rate have to
    // tell what was shown.
    bool unseen;
    std::vector<Step> steps;
    std::uint32_t link_rate = 0;  // bytes a second; 0: not known
};

const PacingCase kPacingCases[] = {
    {"a queue in sight: looked at only when what went since could pass the limit", false,
     {Frame(F::kSend, 0, 0, 1), Sent(200), Frame(F::kSend, 0, 0, 0), Sent(100), Frame(F::kSend, 0, 0, 1)}},
    {"a queue in sight that is full holds frames back until it empties", false,
     {Sent(300), Frame(F::kWait, 0, 4096, 1), Frame(F::kWait, 20, 300, 1), Frame(F::kSend, 40, 0, 1)}},
    {"a queue in sight that cannot be told never holds back", false,
     {Sent(5000), Frame(F::kSend, 0, std::nullopt, 1)}},
    {"out of sight: asked once with the first frame", true,
     {Ask(100, true), Sent(104), Ask(100, false), Sent(100)}},
    {"out of sight: a terminal that never answered is never held back", true,
     {Ask(100, true), Sent(104), Sent(5000), Frame(F::kSend), Ask(100, false)}},
    {"out of sight: an answer shows only what went before its question", true,
     {Ask(100, true), Sent(104), Answer(5, 10, true),
      Sent(200), Frame(F::kSend), Ask(100, true), Sent(104),  // 300 since the answer: asked again
      Sent(300), Frame(F::kWait),                             // 604 not shown, the question out
      Answer(5, 10, true),                                    // shows the 408 up to the question, not the 300 after
      Frame(F::kAskAndWait), Sent(4),                         // 300 still unseen: a question alone
      Frame(F::kWait), Answer(5, 11, true), Frame(F::kSend)}},
    {"out of sight: a report of another place is not the answer", true,
     {Ask(100, true), Sent(104), Answer(5, 10, true), Sent(400), Frame(F::kAskAndWait), Sent(4),
      Answer(9, 9, false), Answer(5, 12, false), Frame(F::kWait), Answer(5, 9, true), Frame(F::kSend)}},
    {"out of sight: no question out, no answer taken", true,
     {Answer(5, 10, false), Ask(100, true), Sent(104), Answer(5, 10, true), Answer(5, 10, false)}},
    {"out of sight: a frame under the question's threshold carries none", true,
     {Ask(100, true), Sent(104), Answer(5, 10, true), Ask(100, false), Sent(100), Ask(27, false),
      Ask(28, true)}},
    {"out of sight: an answer lost for ten seconds counts as caught up", true,
     {Ask(100, true, 50), Sent(104), Answer(5, 10, true), Sent(400), Frame(F::kAskAndWait, 100), Sent(4),
      Frame(F::kWait, 10'099), Frame(F::kSend, 10'100)}},
    // Answers that frames waited for come as fast as the link shows what went
    // before them: 304 bytes in 1266 ms is 240 bytes a second, and the limit
    // becomes 120 (without it, the 200 bytes at the end would go).
    {"out of sight: answers a frame waited for show the link's rate, and the limit becomes half a second of it",
     true,
     {Ask(100, true, 0), Sent(104, 0), Answer(5, 10, true, 50),  // the first answer tells no rate
      Sent(300, 100), Frame(F::kAskAndWait, 100), Sent(4, 100), Frame(F::kWait, 1000),
      Answer(5, 10, true, 1366), Sent(200, 1400), Frame(F::kAskAndWait, 1400)}},
    {"out of sight: an answer no frame waited for tells no rate", true,
     {Ask(100, true, 0), Sent(104, 0), Answer(5, 10, true, 50), Sent(200, 100), Ask(100, true, 100),
      Sent(104, 100), Answer(5, 10, true, 2000), Sent(250, 2000), Frame(F::kSend, 2000)}},
    // 354 bytes from 3000 on, not from 100: 242 bytes a second, a limit of 121.
    {"out of sight: after a pause with no frame the terminal counts as behind from the next bytes", true,
     {Ask(100, true, 0), Sent(104, 0), Answer(5, 10, true, 50), Sent(50, 100), Sent(300, 3000),
      Frame(F::kAskAndWait, 3000), Sent(4, 3000), Frame(F::kWait, 3100), Answer(5, 10, true, 4458),
      Sent(121, 4458), Frame(F::kSend, 4458), Sent(1, 4458), Frame(F::kAskAndWait, 4458)}},
    // A link of 240 bytes a second (2400 baud) allows 120 bytes queued.
    {"a known rate: a terminal that never answers waits for the link to carry what went out", true,
     {Ask(100, true, 1000), Sent(104, 1000), Frame(F::kSend, 1000), Sent(400, 1000),
      Frame(F::kWait, 1000), Frame(F::kWait, 2599),  // 120.2 of the 504 still on the link
      Frame(F::kSend, 2600), Sent(30, 2600), Frame(F::kWait, 2600), Frame(F::kSend, 2725)},
     240},
    {"a known rate: time passing with nothing sent carries nothing in advance", true,
     {Sent(100, 1000), Frame(F::kSend, 60'000), Sent(300, 60'000), Frame(F::kWait, 60'000),
      Frame(F::kSend, 60'750)},
     240},
    {"a known rate and a terminal that answers: both hold, the answers' limit half a second of the link", true,
     {Ask(100, true, 1000), Sent(104, 1000), Answer(5, 10, true), Sent(200, 1000),
      Frame(F::kWait, 1000), Frame(F::kWait, 1766),  // 120.16 of the 304 still on the link
      Frame(F::kAskAndWait, 1767),                    // the link is down to 120, but 200 are not shown
      Sent(4, 1767), Answer(5, 10, true), Frame(F::kWait, 1783), Frame(F::kSend, 1784)},
     240},
    {"a known rate and a queue in sight: both hold, the queue's limit half a second of the link", false,
     {Frame(F::kSend, 1000, 0), Sent(200, 1000), Frame(F::kWait, 1000, 0),
      Frame(F::kWait, 1400, 130, 1), Frame(F::kSend, 1401, 100, 1)},
     240},
    {"a queue in sight told over the limit is asked once a millisecond while nothing goes out", false,
     {Sent(300, 0), Frame(F::kWait, 5, 300, 1), Frame(F::kWait, 5, 0, 0), Frame(F::kWait, 5, 0, 0),
      Frame(F::kSend, 6, 0, 1), Sent(400, 6), Frame(F::kWait, 6, 400, 1), Sent(10, 6),
      Frame(F::kWait, 6, 410, 1)}},
    {"a fast link: the limit stays the queue's own", false,
     {Frame(F::kSend, 0, 0), Sent(250, 0), Frame(F::kSend, 0, 250, 0), Sent(10, 0),
      Frame(F::kWait, 1, 260, 1)},
     1'000'000},
    // No rate given: a queue in sight that drains while frames wait (nothing
    // sent, more than the limit queued: the link busy all along) shows it.
    {"no rate given: the queue's drain shows 240 bytes a second, and the limit becomes 120", false,
     {Sent(400, 0), Frame(F::kWait, 0, 400), Frame(F::kWait, 50, 388), Frame(F::kWait, 100, 376),
      Frame(F::kWait, 600, 256),  // the queue's own limit no longer lets it go
      Frame(F::kWait, 700, 121), Frame(F::kSend, 1100, 120)}},
    {"no rate given: bytes sent between looks start the window again", false,
     {Sent(400, 0), Frame(F::kWait, 0, 400), Sent(10, 50), Frame(F::kWait, 60, 405),
      Frame(F::kWait, 150, 390), Frame(F::kWait, 160, 388),  // 17 in 100 ms since the bytes, not 22 in 160
      Frame(F::kWait, 200, 86), Frame(F::kSend, 300, 85)}},
    {"no rate given: a link that stalls tells nothing until it carries again", false,
     {Sent(400, 0), Frame(F::kWait, 0, 400), Frame(F::kWait, 150, 400), Frame(F::kWait, 200, 376),
      Frame(F::kWait, 300, 61), Frame(F::kSend, 400, 60)}},
    {"no rate given: a fast link's drain leaves the queue's own limit", false,
     {Sent(5000, 0), Frame(F::kWait, 0, 5000), Frame(F::kWait, 100, 1000), Frame(F::kSend, 110, 256)}},
    {"no rate given: a queue that went low ends the window", false,
     {Sent(400, 0), Frame(F::kWait, 0, 400), Frame(F::kSend, 60, 100), Sent(300, 60),
      Frame(F::kWait, 70, 400), Frame(F::kWait, 120, 390), Frame(F::kSend, 130, 256)}},
};

TEST(PacingRule, DecisionsStepByStep) {
    for (const PacingCase& c : kPacingCases) {
        Pacing pacing(PacingLimits{256, 128, c.link_rate}, c.unseen);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            switch (s.op) {
                case Step::Op::kSent: pacing.Sent(s.bytes, s.at); break;
                case Step::Op::kFrame: {
                    int looks = 0;
                    const auto queued = [&] {
                        ++looks;
                        return s.queued;
                    };
                    EXPECT_EQ(pacing.BeforeFrame(s.at, queued, kCursor), s.frame) << c.what << ", step " << i;
                    if (s.looks >= 0) {
                        EXPECT_EQ(looks, s.looks) << c.what << ", step " << i;
                    }
                    break;
                }
                case Step::Op::kAsk:
                    EXPECT_EQ(pacing.AskWithFrame(s.bytes, s.at, kCursor), s.yes) << c.what << ", step " << i;
                    break;
                case Step::Op::kAnswer:
                    EXPECT_EQ(pacing.TakeAnswer(s.place, s.at), s.yes) << c.what << ", step " << i;
                    break;
            }
        }
    }
}

}  // namespace
}  // namespace appgen
