#include "core/pacing.h"

#include <algorithm>

namespace appgen {

[[gnu::hot]] void Pacing::Sent(std::size_t bytes, std::int64_t now) {
    sent_ += bytes;
    if (queued_bound_) *queued_bound_ += bytes;
    // After a pause with no frame to send, the terminal may have caught up:
    // it is behind again from these bytes on.
    if (!behind_since_ || now - last_frame_ > kRateWindowMs) behind_since_ = now;
    last_frame_ = std::max(last_frame_, now);
    if (limits_.link_bytes_per_second != 0) {
        CarryUntil(now);
        link_milli_queued_ += std::uint64_t{bytes} * 1000;
    }
}

// What the link carried since it was last looked at, at its rate.
void Pacing::CarryUntil(std::int64_t now) {
    if (now > link_time_) {
        const std::uint64_t carried =
            static_cast<std::uint64_t>(now - link_time_) * limits_.link_bytes_per_second;
        link_milli_queued_ -= std::min(link_milli_queued_, carried);
    }
    link_time_ = std::max(link_time_, now);
}

std::size_t Pacing::QueueLimit() const {
    // A declared rate is trusted over one seen; a seen one over none.
    const std::uint32_t rate = limits_.link_bytes_per_second != 0 ? limits_.link_bytes_per_second : seen_rate_;
    if (rate == 0) return limits_.max_queued_output;
    const std::uint64_t rate_limit = std::uint64_t{rate} * kLinkQueueMs / 1000;
    return static_cast<std::size_t>(std::min<std::uint64_t>(limits_.max_queued_output, rate_limit));
}

// A look at a queue above the limit while a frame waits. Between two such
// looks with nothing sent the link was busy all along, so what left the queue
// is what it carried: its rate. A window starts again whenever bytes went out.
void Pacing::Drained(std::int64_t now, std::size_t queued) {
    if (!drain_from_ || drain_from_->sent != sent_ || queued > drain_from_->queued) {
        drain_from_ = DrainLook{now, queued, sent_};
        return;
    }
    const std::int64_t elapsed = now - drain_from_->time;
    if (elapsed < kRateWindowMs) return;
    const std::uint64_t carried = drain_from_->queued - queued;
    // A link that carried nothing yet tells nothing of its rate (a stall, or
    // slower than a byte a window): the window runs on.
    if (carried == 0) return;
    seen_rate_ = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(carried * 1000 / static_cast<std::uint64_t>(elapsed), UINT32_MAX));
    drain_from_ = DrainLook{now, queued, sent_};
}

void Pacing::Asked(std::uint64_t at, std::int64_t now, CursorPlace cursor) {
    asked_at_ = at;
    waited_for_answer_ = false;
    expected_ = cursor;
    asked_time_ = std::max<std::int64_t>(now, 1);
}

[[gnu::hot]] Pacing::Frame Pacing::BeforeFrame(std::int64_t now,
                                  const std::function<std::optional<std::size_t>()>& queued,
                                  CursorPlace cursor) {
    last_frame_ = std::max(last_frame_, now);
    // A declared rate holds whatever else tells: a frame waits while more is
    // queued than the link carries in the time allowed (a terminal that
    // answers may still be behind a link slower than its answers show).
    if (limits_.link_bytes_per_second != 0) {
        CarryUntil(now);
        if (link_milli_queued_ > std::uint64_t{QueueLimit()} * 1000) return Frame::kWait;
    }
    if (!unseen_) {
        // The transport is asked only when what it last told plus what went
        // since could pass the limit: a terminal that keeps up costs one look
        // in many frames.
        const std::size_t limit = QueueLimit();
        if (queued_bound_ && *queued_bound_ <= limit) return Frame::kSend;
        // A queue told over the limit this very millisecond, with nothing
        // sent since, is not asked again: a link drains little in that time,
        // and a frame held back is tried again on the next.
        if (queued_bound_ && looked_at_ == now && looked_sent_ == sent_) return Frame::kWait;
        queued_bound_ = queued();
        looked_at_ = now;
        looked_sent_ = sent_;
        if (!queued_bound_ || *queued_bound_ <= limit) {
            drain_from_.reset();
            return Frame::kSend;
        }
        Drained(now, *queued_bound_);
        return Frame::kWait;
    }
    // A terminal that never answered is held back by the link's rate alone.
    if (!answered_) return Frame::kSend;
    if (asked_at_ && now - asked_time_ >= kAnswerLostMs) {
        asked_at_.reset();
        shown_ = sent_;
        behind_since_.reset();
    }
    if (sent_ - shown_ <= QueueLimit()) return Frame::kSend;
    if (asked_at_) {
        waited_for_answer_ = true;
        return Frame::kWait;
    }
    // More went out after the last question than the limit, and nothing is
    // asked: only a question of its own can tell when the terminal has caught up.
    Asked(sent_ + kQuestion.size(), now, cursor);
    waited_for_answer_ = true;
    return Frame::kAskAndWait;
}

[[gnu::hot]] bool Pacing::AskWithFrame(std::size_t frame_bytes, std::int64_t now, CursorPlace cursor) {
    if (!unseen_ || asked_at_ || frame_bytes == 0) return false;
    if (answered_ ? sent_ + frame_bytes - shown_ < limits_.question_after : asked_time_ != 0) return false;
    Asked(sent_ + frame_bytes + kQuestion.size(), now, cursor);
    return true;
}

bool Pacing::TakeAnswer(CursorPlace report, std::int64_t now) {
    if (!asked_at_) return false;
    const bool row_ok = expected_.row == 0 || report.row == expected_.row;
    const bool column_ok = expected_.column == 0 || report.column == expected_.column ||
                           report.column == expected_.column + 1 || report.column + 1 == expected_.column;
    if (!row_ok || !column_ok) return false;
    // A frame waited for this answer: the terminal was behind all along
    // since it had something to show after its last answer, so what it has
    // shown since, over that time, is the link's rate.
    if (answered_ && waited_for_answer_ && behind_since_ && now - *behind_since_ >= kRateWindowMs &&
        *asked_at_ > shown_) {
        seen_rate_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(
            (*asked_at_ - shown_) * 1000 / static_cast<std::uint64_t>(now - *behind_since_), UINT32_MAX));
    }
    shown_ = std::max(shown_, *asked_at_);
    // What went out after the question is still to show; else the terminal
    // is idle until the next bytes go.
    behind_since_ = sent_ > shown_ ? std::optional<std::int64_t>(now) : std::nullopt;
    asked_at_.reset();
    answered_ = true;
    return true;
}

}  // namespace appgen
