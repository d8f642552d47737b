// The staff's decisions file, written and read.
#include "model/decisions.h"

#include "model/spool_log.h"

namespace appgen::model {

// Turns staff decisions into tab-separated lines and back, and gathers a whole file of them into a
// history by application. Formatting escapes the values so that tabs and LFs only ever separate;
// parsing splits on the tabs first and unescapes afterwards. ReadDecisions keeps the order of the
// lines, and LastDecision relies on it when it takes the last entry as the one in force.
std::string_view VerdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::kPending: return "pending";
        case Verdict::kAccepted: return "accepted";
        case Verdict::kDeclined: return "declined";
        case Verdict::kHeld: return "held";
    }
    return "pending";
}

std::optional<Verdict> VerdictNamed(std::string_view name) {
    // Compares through VerdictName, so each spelling stands in one place. A new verdict needs
    // adding both to this list and to that switch.
    for (Verdict v : {Verdict::kPending, Verdict::kAccepted, Verdict::kDeclined, Verdict::kHeld}) {
        if (VerdictName(v) == name) return v;
    }
    return std::nullopt;
}

std::string FormatDecisionLine(const Decision& decision) {
    // The time goes in unescaped, so it must hold no tab or LF, and must start with a digit for
    // the line to be read back.
    std::string text = decision.time;
    for (std::string_view value : {std::string_view(decision.file), VerdictName(decision.verdict),
                                   std::string_view(decision.staff), std::string_view(decision.note)}) {
        text += '\t';
        text += EscapeLogValue(value);
    }
    text += '\n';
    return text;
}

std::optional<Decision> ParseDecisionLine(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The digit test drops the header, which starts with "time".
    if (line.empty() || line[0] < '0' || line[0] > '9') return std::nullopt;
    std::string_view values[5];
    std::size_t from = 0;
    for (int i = 0; i < 5; ++i) {
        const std::size_t tab = line.find('\t', from);
        if (i == 4) {
            // No value may hold a tab: a fifth one means the line is no decision.
            if (tab != std::string_view::npos) return std::nullopt;
            values[i] = line.substr(from);
            break;
        }
        if (tab == std::string_view::npos) return std::nullopt;
        values[i] = line.substr(from, tab - from);
        from = tab + 1;
    }
    const auto verdict = VerdictNamed(UnescapeLogValue(values[2]));
    // Pending is the state of a file that has no decision, so a line that claims it is refused.
    if (!verdict || *verdict == Verdict::kPending) return std::nullopt;
    Decision decision;
    decision.time = std::string(values[0]);
    decision.file = UnescapeLogValue(values[1]);
    decision.verdict = *verdict;
    decision.staff = UnescapeLogValue(values[3]);
    decision.note = UnescapeLogValue(values[4]);
    // A decision must name its file; an empty staff or note is accepted.
    if (decision.file.empty()) return std::nullopt;
    return decision;
}

DecisionHistory ReadDecisions(std::string_view text) {
    DecisionHistory history;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // A last line without its LF was cut by a crash: it never held.
        if (end == std::string_view::npos) break;
        // A line that does not parse is skipped, and reading goes on with the next.
        if (auto decision = ParseDecisionLine(text.substr(0, end))) {
            // The map copies the name as its key before push_back moves the decision out.
            history[decision->file].push_back(std::move(*decision));
        }
        text.remove_prefix(end + 1);
    }
    return history;
}

const Decision* LastDecision(const DecisionHistory& history, const std::string& file) {
    const auto found = history.find(file);
    // The pointer leads into `history` and lasts only as long as that entry is left unchanged.
    return found == history.end() || found->second.empty() ? nullptr : &found->second.back();
}

}  // namespace appgen::model
