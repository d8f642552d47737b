// The staff's decisions on the applications of a spool: one line each in the
// spool's decisions file, appended whole, never rewritten. Tab-separated,
// LF-ended, after a header line: time (UTC, "YYYY-MM-DDTHH:MM:SSZ"), file,
// decision, staff (the login name the system gave the one who decided) and
// note, every value but the time escaped as the spool's log escapes its
// values, so that nothing a note holds can end a value or a line. The last
// decision on a file holds; the earlier ones are its history.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace appgen::model {

inline constexpr std::string_view kDecisionsName = "decisions.log";
inline constexpr std::string_view kDecisionsHeader = "time\tfile\tdecision\tstaff\tnote\n";

// Where an application stands: pending until a member of the staff decides.
enum class Verdict { kPending, kAccepted, kDeclined, kHeld };

// "pending", "accepted", "declined", "held".
std::string_view VerdictName(Verdict verdict);
// The verdict a name gives; nothing for any other text.
std::optional<Verdict> VerdictNamed(std::string_view name);

struct Decision {
    std::string time;   // as UtcTimeText gives it
    std::string file;   // the application's name in the spool
    Verdict verdict = Verdict::kPending;
    std::string staff;  // the login name of the one who decided
    std::string note;   // one line, as typed
};

// The line as the decisions file holds it, LF included.
std::string FormatDecisionLine(const Decision& decision);

// A line of the file (without its LF; a CR before it is dropped) back as its
// values; nothing for the header, for a line cut short and for a decision
// the program does not know.
std::optional<Decision> ParseDecisionLine(std::string_view line);

// Every decision of a file's text, by the application it is about, oldest
// first: the last of each is the one that holds.
using DecisionHistory = std::map<std::string, std::vector<Decision>>;
DecisionHistory ReadDecisions(std::string_view text);

// The decision that holds for `file`, if any.
const Decision* LastDecision(const DecisionHistory& history, const std::string& file);

}  // namespace appgen::model
