// The slow-link rule: when a frame waits for a terminal that is behind, when
// to ask the terminal where its cursor is, and what its answer proves. A
// terminal behind a link slower than the screen changes gets only the newest
// screen once it has caught up. Pure: byte counts, times and answers come in,
// decisions go out; the session sends the bytes.
//
// How far the terminal has got is told, best first, by its answers to where
// its cursor is, by the transport's queue, and by the link's rate (declared
// by the board or the command line): bytes sent against the time the link
// needed to carry them. A terminal that never answers is kept current by the
// last two. Where no rate is declared, the queue draining while frames wait,
// or the answers coming while they wait, show it, and what may be queued or
// outstanding becomes half a second of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace appgen {

// A place on the terminal, 1-based; 0 where unknown.
struct CursorPlace {
    int row = 0;
    int column = 0;
};

struct PacingLimits {
    // While more than this is queued and not yet taken by the terminal, frames wait.
    std::size_t max_queued_output = 256;
    // Where the queue is out of sight, the terminal is asked where its cursor
    // is once this much has gone out since its last answer.
    std::size_t question_after = 128;
    // The link's rate in bytes a second, where it is known; 0 where not.
    std::uint32_t link_bytes_per_second = 0;
};

class Pacing {
public:
    // The question of where the terminal's cursor is; its answer (CSI row;
    // column R) comes once the terminal has shown everything sent before it.
    static constexpr std::string_view kQuestion = "\x1b[6n";
    // A question without an answer for this long is taken as lost, and the
    // terminal as having caught up.
    static constexpr std::int64_t kAnswerLostMs = 10'000;
    // On a link whose rate is known (declared, or seen draining the queue),
    // at most this much of its time is queued or outstanding since the last
    // answer before frames wait (and never more than max_queued_output): a
    // frame sent once the queue is down to it is shown within a second.
    static constexpr std::int64_t kLinkQueueMs = 500;

    // `unseen`: the transport cannot tell how much it holds (the other side of
    // a pseudo-terminal), so only the terminal's answers tell.
    Pacing(const PacingLimits& limits, bool unseen) : limits_(limits), unseen_(unseen) {}

    // `bytes` went out to the terminal at `now`.
    void Sent(std::size_t bytes, std::int64_t now);

    enum class Frame : std::uint8_t {
        kSend,         // the terminal keeps up: send the frame
        kWait,         // hold the frame back and look again soon
        kAskAndWait,   // hold it back, and send the question alone now
    };
    // Whether a frame may go out at `now`. `queued` asks the transport how
    // much it holds (asked only when what it last told plus what went since
    // could pass the limit); `cursor` is where the terminal's cursor is once
    // it has shown everything sent.
    Frame BeforeFrame(std::int64_t now, const std::function<std::optional<std::size_t>()>& queued,
                      CursorPlace cursor);

    // Whether a frame of `frame_bytes` that goes out now carries the question
    // at its end (the cursor is then at `cursor`): once a terminal has
    // answered, each time enough has gone out since its last answer; before
    // that, once.
    bool AskWithFrame(std::size_t frame_bytes, std::int64_t now, CursorPlace cursor);

    // A cursor report from the terminal at `now`: true when it answers the
    // question, and so shows the terminal has taken everything sent up to
    // it. A report of another place is not the answer (keys can look like
    // one); after a write in the last column terminals differ by one on where
    // the cursor waits, so the column may be one off.
    bool TakeAnswer(CursorPlace report, std::int64_t now);

    // Whether a question is out whose answer, once the terminal has shown it
    // answers, is still to come.
    bool AnswerDue() const { return asked_at_.has_value() && answered_; }

    // The most that may be queued, or outstanding since the terminal's last
    // answer, before frames wait: half a second of the link where its rate is
    // known or has been seen, and never more than max_queued_output.
    std::size_t QueueLimit() const;

    // The link's rate as seen draining the transport's queue while frames
    // waited, or from the answers of a terminal that frames waited for, in
    // bytes a second; 0 until seen.
    std::uint32_t SeenRate() const { return seen_rate_; }

    // A queue in sight is timed as it drains over at least this long, with
    // nothing sent and more than the limit queued all along (the link busy).
    static constexpr std::int64_t kRateWindowMs = 100;

private:
    void Asked(std::uint64_t at, std::int64_t now, CursorPlace cursor);
    void CarryUntil(std::int64_t now);

    PacingLimits limits_;
    bool unseen_;
    // `sent_` counts every byte written. Where the transport can tell, at
    // most `queued_bound_` of them are still queued (what it last told, plus
    // what went since); unknown at the start.
    std::uint64_t sent_ = 0;
    std::optional<std::size_t> queued_bound_;
    // When the transport was last asked, and what had gone out by then.
    std::int64_t looked_at_ = -1;
    std::uint64_t looked_sent_ = 0;
    // Where it cannot: the question went out when `sent_` was `asked_at_`; an
    // answer shows everything up to there (`shown_`). A terminal that never
    // answered is held back only by the link's rate.
    bool answered_ = false;
    std::optional<std::uint64_t> asked_at_;
    CursorPlace expected_{};
    std::int64_t asked_time_ = 0;   // 0: never asked
    std::uint64_t shown_ = 0;
    // A frame was held back for the answer to the question that is out.
    bool waited_for_answer_ = false;
    // Since when the terminal has had something to show, as far as its
    // answers tell; none while it has shown everything sent.
    std::optional<std::int64_t> behind_since_;
    std::int64_t last_frame_ = 0;  // when a frame last went out or waited
    // On a link of a known rate: what it has not carried yet, in thousandths
    // of a byte, as of `link_time_`.
    std::uint64_t link_milli_queued_ = 0;
    std::int64_t link_time_ = 0;
    // A queue in sight draining while frames wait: what it told at `drain_time_`
    // when `drain_sent_` had gone out; and the rate that made of it.
    struct DrainLook {
        std::int64_t time;
        std::size_t queued;
        std::uint64_t sent;
    };
    std::optional<DrainLook> drain_from_;
    std::uint32_t seen_rate_ = 0;
    void Drained(std::int64_t now, std::size_t queued);
};

}  // namespace appgen
