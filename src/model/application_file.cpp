// The application file's writer and its reader, side by side so that the
// two agree on every byte.
#include "model/application_file.h"

namespace appgen::model {
namespace {

// Turns a form's answers into the bytes of an application file, and checks such bytes back into
// answers. The writer appends the title, the rule and the prefixed answers as CR LF lines; the
// reader walks the same lines in the same order and stops at the first fault, returned with its
// line number. The title picks the kind, whose fields then set how many answers must follow and
// how long each may be. A change to the layout has to be made on both sides.
void AppendLine(std::string& bytes, std::string_view text) {
    bytes += text;
    bytes += kLineEnd;
}

// Walks the bytes line by line; each line must end with CR LF.
class Lines {
public:
    explicit Lines(std::string_view bytes) : bytes_(bytes) {}
    // The next line without its CR LF; false at the end or when the rest has no CR LF.
    bool Next(std::string_view& line) {
        // Only the CR LF pair ends a line; a lone CR or a lone LF stays inside it for the caller
        // to judge.
        const std::size_t end = bytes_.find(kLineEnd, at_);
        // The position does not move on failure, so Rest() still holds the unended text for the
        // error message.
        if (end == std::string_view::npos) return false;
        line = bytes_.substr(at_, end - at_);
        at_ = end + kLineEnd.size();
        return true;
    }
    std::string_view Rest() const { return bytes_.substr(at_); }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

// What is wrong with a first or second line that has no CR LF after it.
std::string UnendedLine(std::string_view rest, std::string_view expected) {
    // Gives a reason only when the text itself is as expected and just its ending is wrong. An
    // empty result means some other fault, and the caller falls back to its general message.
    const std::size_t lf = rest.find('\n');
    if (lf != std::string_view::npos && rest.substr(0, lf) == expected) {
        return "the line ends in LF alone, not CR LF";
    }
    if (rest == expected) return "the line has no CR LF at its end";
    return {};
}

std::string CountText(std::size_t n, std::string_view one) {
    std::string text = std::to_string(n) + " " + std::string(one);
    if (n != 1) text += 's';
    return text;
}

// The failure of line `number` (1-based), for the staff.
Failure AtLine(int number, std::string why) {
    return Failure{"line " + std::to_string(number), std::move(why), Cause::kBadData};
}

}  // namespace

// `answers` may have more slots than the form has fields, and the extra ones are left out; fewer
// would break the precondition of first(). The answers are not checked here, so an empty or
// overlong one is written and then refused by ReadApplication.
std::string WriteApplication(const Kind& kind, std::span<const ShortText> answers) {
    std::string bytes;
    AppendLine(bytes, kind.title);
    AppendLine(bytes, std::string(kRuleLength, '-'));
    for (const ShortText& answer : answers.first(kind.fields.size())) {
        bytes += kAnswerPrefix;
        AppendLine(bytes, answer.View());
    }
    return bytes;
}

// Passing the built-in table selects the overload below, which does the work.
Result<ApplicationFile> ReadApplication(std::string_view bytes, bool cut) { return ReadApplication(bytes, Kinds(), cut); }

Result<ApplicationFile> ReadApplication(std::string_view bytes, std::span<const Kind> kinds, bool cut) {
    constexpr std::string_view kNoTitle = "not an application: the first line is no kind's title";
    if (bytes.empty()) return AtLine(1, "the file is empty; not an application");

    Lines lines(bytes);
    std::string_view line;
    if (!lines.Next(line)) {
        for (const Kind& kind : kinds) {
            std::string why = UnendedLine(lines.Rest(), kind.title);
            if (!why.empty()) return AtLine(1, why);
        }
        return AtLine(1, std::string(kNoTitle));
    }
    const Kind* kind = nullptr;
    for (const Kind& k : kinds) {
        if (k.title == line) kind = &k;
    }
    if (!kind) return AtLine(1, std::string(kNoTitle));

    const std::string rule(kRuleLength, '-');
    if (!lines.Next(line)) {
        if (lines.Rest().empty()) return AtLine(2, "the file ends after the title line");
        std::string why = UnendedLine(lines.Rest(), rule);
        return AtLine(2, why.empty() ? "the line is not the rule of 80 hyphens" : why);
    }
    if (line != rule) return AtLine(2, "the line is not the rule of 80 hyphens");

    // The result points into `kinds`, so that table must outlive it.
    ApplicationFile file{kind, {}};
    const std::size_t fields = kind->fields.size();
    const std::string form_name = "the " + Noun(*kind) + " form";
    for (std::size_t i = 0; i < fields; ++i) {
        const int number = static_cast<int>(i) + 3;
        // Tested before Next(), which fails here too: a file that stops between two lines gets a
        // different message from one that stops inside a line.
        if (lines.Rest().empty()) {
            return AtLine(number, "the file ends after " + CountText(i, "answer") + "; " + form_name +
                                           " has " + std::to_string(fields));
        }
        const std::size_t most = kind->fields[i].MostCharacters();
        if (!lines.Next(line)) {
            const std::string_view rest = lines.Rest();
            // With `cut` set the bytes stop before the file does, so a missing CR LF is put down
            // to the answer's length: 104 bytes left, less the 4 of the prefix, reads "more than
            // 100 characters".
            if (!cut) return AtLine(number, "the line has no CR LF at its end");
            if (rest.substr(0, kAnswerPrefix.size()) != kAnswerPrefix) {
                return AtLine(number, "the line does not start with \u2514\u2500\u2500\u25a0 (C0 C4 C4 FE)");
            }
            // The line runs on past what was read: longer than any answer.
            return AtLine(number, "the answer has more than " + std::to_string(rest.size() - kAnswerPrefix.size()) +
                                           " characters; field " + std::to_string(i + 1) + " of " + form_name +
                                           " takes at most " + std::to_string(most));
        }
        if (line.substr(0, kAnswerPrefix.size()) != kAnswerPrefix) {
            return AtLine(number, "the line does not start with \u2514\u2500\u2500\u25a0 (C0 C4 C4 FE)");
        }
        const std::string_view answer = line.substr(kAnswerPrefix.size());
        if (answer.empty()) return AtLine(number, "the answer is empty");
        // A field with limit 20 has `most` 19: 19 characters pass and 20 fail.
        if (answer.size() > most) {
            return AtLine(number, "the answer has " + std::to_string(answer.size()) + " characters; field " +
                                           std::to_string(i + 1) + " of " + form_name + " takes at most " +
                                           std::to_string(most));
        }
        for (char c : answer) {
            // A CR seen here has no LF after it, since Next() splits at the pair. Other control
            // codes pass, because ReadField takes their keys as text.
            if (c == 8 || c == 13) {
                return AtLine(number, std::string("the answer holds code ") +
                                               (c == 8 ? "8 (Backspace)" : "13 (CR)") + ", which no field takes");
            }
        }
        file.answers.emplace_back(answer);
    }
    if (!lines.Rest().empty() || cut) {
        return AtLine(static_cast<int>(fields) + 3,
                           "more after the last answer: " + form_name + " has " + std::to_string(fields) + " answers");
    }
    return file;
}

std::vector<std::pair<std::string, std::string>> NamedAnswers(const ApplicationFile& file) {
    std::vector<std::pair<std::string, std::string>> named;
    // The size test comes first, so a default ApplicationFile, with no answers and a null kind,
    // gives an empty list without following the pointer.
    for (std::size_t i = 0; i < file.answers.size() && i < file.kind->fields.size(); ++i) {
        named.emplace_back(FieldPrompt(file.kind->fields[i]), std::string(file.answers[i].View()));
    }
    return named;
}

}  // namespace appgen::model
