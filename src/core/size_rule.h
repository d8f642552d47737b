// The size rule of a session: the terminal's size as the transport tells it,
// or as the terminal answered when asked; a change told is looked at once a
// frame at most (a storm of them costs one redraw a frame, not one each); a
// terminal below 80x24 is too small to draw on. Pure: what is told comes in,
// the size in use and when to look again go out.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/clock.h"
#include "core/keydecoder.h"
#include "core/render.h"
#include "core/types.h"

namespace appgen {

class SizeRule {
public:
    // Size changes are taken at most this often.
    static constexpr std::int64_t kLookMs = 20;
    // The question that makes a terminal tell its size: the cursor sent as
    // far as it goes, then where it is (and a BBS client's own size report,
    // which answers the same way).
    static constexpr std::string_view kQuestion = "\x1b[999;999H\x1b[6n\x1b[255n";

    // The question is out and its answer awaited; then no longer.
    void Asking(bool asking) { asking_ = asking; }
    bool IsAsking() const { return asking_; }
    // Where the terminal said its cursor is, after the question: a size,
    // unless a client clamps nothing (999) or the answer is a tiny, broken one.
    void Answered(const CursorReport& report) {
        if (report.row >= 10 && report.column >= 10 && report.row != 999 && report.column != 999) {
            asked_ = TerminalSize{report.column, report.row};
        }
    }

    // A size change was told.
    void Told() { pending_ = true; }
    // Whether a change told is to be looked at by `now`, and when it is.
    bool Due(std::int64_t now) const { return pending_ && now - looked_at_ >= kLookMs; }
    std::int64_t NextLook() const { return pending_ ? looked_at_ + kLookMs : kNoDeadline; }
    // The size was looked at `now` with `told` from the transport: true when
    // it is not the size in use (then Take it).
    bool Differs(std::optional<TerminalSize> told, std::int64_t now) {
        Looked(now);
        const TerminalSize size = Of(told);
        return size.columns != size_.columns || size.rows != size_.rows;
    }
    // The size is taken now whatever it is (the start, after a stop).
    void Looked(std::int64_t now) {
        pending_ = false;
        looked_at_ = now;
    }
    // Takes the size `told` by the transport (or, without one, the answered one).
    void Take(std::optional<TerminalSize> told) { size_ = Of(told); }

    TerminalSize Size() const { return size_; }
    bool TooSmall() const { return size_.columns < kMinimumColumns || size_.rows < kMinimumRows; }

private:
    TerminalSize Of(std::optional<TerminalSize> told) const { return told.value_or(asked_.value_or(TerminalSize{})); }

    bool asking_ = false;
    bool pending_ = false;
    std::int64_t looked_at_ = INT64_MIN / 2;
    TerminalSize size_{};
    std::optional<TerminalSize> asked_;
};

}  // namespace appgen
