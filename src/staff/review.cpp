// appgen --review: the applications and their decisions, and the review as
// lines.
#include "staff/review.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "core/cp437.h"
#include "core/host_text.h"
#include "core/shown_text.h"
#include "model/application_file.h"
#include "model/spool_log.h"
#include "staff/list.h"
#include "staff/maildir.h"
#include "staff/show.h"
#include "system/decisions_file.h"
#include "system/files.h"
#include "system/host.h"

namespace appgen::staff {
namespace {

constexpr std::size_t kWidth = 79;

// Glyphs, one UTF-8 string per column.
using Glyphs = std::vector<std::string>;

// For the answers of an application, which are code page 437. File names, notes and the program's
// own words go through ShownGlyphs instead; the two must not be swapped, or characters past ASCII
// come out wrong.
Glyphs FromCp437(std::string_view text) { return Cp437Glyphs(text); }

// `glyphs` in exactly `width` columns: cut with '~', or padded with blanks.
std::string Cell(Glyphs glyphs, std::size_t width) {
    // With a width of 5, "ABCDEFG" becomes "ABCD~" and "AB" gets three blanks. Glyphs are counted,
    // not bytes, so a character of several UTF-8 bytes still takes one column. After the cut the
    // size is at most `width`, which keeps the subtraction below from wrapping around.
    if (glyphs.size() > width) {
        glyphs.resize(width);
        if (width > 0) glyphs.back() = "~";
    }
    std::string text;
    for (const auto& g : glyphs) text += g;
    text.append(width - glyphs.size(), ' ');
    return text;
}

std::string Trimmed(std::string line) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // Cells are padded to their full width, so without the loop above a line with an empty note
    // would end in a run of blanks.
    return line + '\n';
}

// The list: a header and one line per application, numbered from 1.
std::string ListText(const std::string& directory, const std::vector<ReviewItem>& items) {
    if (items.empty()) return Trimmed(Cell(ShownGlyphs("No applications in " + directory), kWidth));
    // Columns: number, kind, file, handle, age, state, the last note's start.
    constexpr std::size_t kNumber = 4, kKind = 9, kFile = 13, kHandle = 16, kAge = 4, kState = 9;
    // What is left for the note: 79 - (4 + 9 + 13 + 16 + 4 + 9) - 6 = 18 columns, the 6 being the
    // blanks between seven columns. Widening another column narrows this one, and the sum must
    // stay below kWidth or the unsigned result wraps around.
    constexpr std::size_t kNote = kWidth - (kNumber + kKind + kFile + kHandle + kAge + kState) - 6;
    std::string text = Trimmed(Cell(ShownGlyphs("Applications in " + directory + ", newest first:"), kWidth));
    text += Trimmed(Cell(ShownGlyphs("N"), kNumber) + ' ' + Cell(ShownGlyphs("KIND"), kKind) + ' ' +
                    Cell(ShownGlyphs("FILE"), kFile) + ' ' + Cell(ShownGlyphs("HANDLE"), kHandle) + ' ' +
                    Cell(ShownGlyphs("AGE"), kAge) + ' ' + Cell(ShownGlyphs("STATE"), kState) + ' ' +
                    Cell(ShownGlyphs("NOTE"), kNote));
    for (std::size_t i = 0; i < items.size(); ++i) {
        const ReviewItem& item = items[i];
        // The history is oldest first, so its last entry is the decision that holds, the same one
        // State() reports.
        const std::string note = item.history.empty() ? std::string() : item.history.back().note;
        // The number shown is the index plus one; RunPlainReview takes it back off when a command
        // names it.
        text += Trimmed(Cell(ShownGlyphs(std::to_string(i + 1)), kNumber) + ' ' +
                        Cell(ShownGlyphs(model::Noun(*item.kind)), kKind) + ' ' + Cell(ShownGlyphs(item.file), kFile) +
                        ' ' + Cell(FromCp437(item.handle), kHandle) + ' ' + Cell(FromCp437(item.age), kAge) + ' ' +
                        Cell(ShownGlyphs(model::VerdictName(item.State())), kState) + ' ' +
                        Cell(ShownGlyphs(note), kNote));
    }
    return text;
}

// Text wrapped at kWidth columns; each further line indented by `indent`.
std::string Wrapped(Glyphs glyphs, std::size_t indent) {
    std::string text;
    Glyphs line;
    for (auto& g : glyphs) {
        if (line.size() == kWidth) {
            // Break after the last blank of the line, when there is one past
            // the indent; a word longer than the line is broken where it must.
            std::size_t cut = line.size();
            while (cut > indent + 1 && line[cut - 1] != " ") --cut;
            // No blank past the indent was found, so the line is cut at its full width. Otherwise,
            // with an indent of 2, `cut` is at least 4, the rest at most 75 glyphs and the new
            // line at most 77. It is thus always shorter than kWidth before the next glyph is
            // added, which the test for equality above relies on.
            if (cut <= indent + 1) cut = line.size();
            // Copied out before the line is shortened. With the last blank at index 70, `cut` is
            // 71: the 8 glyphs from 71 to 78 move on, and the line is printed with the 70 before
            // the blank.
            Glyphs rest(line.begin() + static_cast<std::ptrdiff_t>(cut), line.end());
            line.resize(cut);
            // The blank at the break shows as the break itself.
            if (cut < kWidth || line.back() == " ") line.pop_back();
            for (const auto& kept : line) text += kept;
            text += '\n';
            line.assign(indent, " ");
            line.insert(line.end(), rest.begin(), rest.end());
        }
        line.push_back(std::move(g));
    }
    for (const auto& kept : line) text += kept;
    return text + '\n';
}

std::string ItemText(const ReviewItem& item) {
    std::string text = Wrapped(ShownGlyphs(item.file + ", " + model::Noun(*item.kind) + ", " +
                                           std::string(model::VerdictName(item.State()))),
                               2);
    // The item's bytes are parsed again here, not read from disk, so the staff see exactly the
    // content that Decide later compares. If they do not parse, the heading and the decisions are
    // still shown.
    const Result<model::ApplicationFile> parsed = model::ReadApplication(item.bytes);
    if (const model::ApplicationFile* application = parsed ? &*parsed : nullptr) {
        for (std::size_t i = 0; i < application->answers.size(); ++i) {
            // Answers and the kind's fields run in parallel: answer i belongs to prompt i. The
            // prompt and the answer are in different encodings, so each is turned into glyphs by
            // itself before they are joined and wrapped as one line.
            Glyphs line = ShownGlyphs(model::FieldPrompt(item.kind->fields[i]) + ": ");
            const Glyphs answer = FromCp437(application->answers[i].View());
            line.insert(line.end(), answer.begin(), answer.end());
            text += Wrapped(std::move(line), 2);
        }
    }
    for (const model::Decision& d : item.history) {
        text += Wrapped(ShownGlyphs(std::string(model::VerdictName(d.verdict)) + " by " + d.staff + " at " + d.time +
                                    (d.note.empty() ? std::string() : ": " + d.note)),
                        2);
    }
    return text;
}

// A note as it is kept: one line, at most kLongestNote bytes, cut between
// characters.
std::string KeptNote(std::string_view note) {
    while (!note.empty() && (note.front() == ' ' || note.front() == '\t')) note.remove_prefix(1);
    while (!note.empty() && (note.back() == ' ' || note.back() == '\t' || note.back() == '\r')) note.remove_suffix(1);
    if (note.size() <= kLongestNote) return std::string(note);
    // The note is longer than the limit here, so note[end] exists. It is the first byte to be
    // dropped: while that is a continuation byte (10xxxxxx), the cut would split a character, and
    // `end` steps back. A three-byte character at bytes 199 to 201 moves the cut from 200 to 199
    // and is dropped whole.
    std::size_t end = kLongestNote;
    while (end > 0 && (static_cast<std::uint8_t>(note[end]) & 0xC0) == 0x80) --end;
    return std::string(note.substr(0, end));
}

constexpr const char* kHelp = "Commands: show N, accept N note, decline N note, hold N note, list, quit.\n";

}  // namespace

// Works in stages that depend on each other: `visit` collects the items, `find` indexes them by
// name once all are in, the facts are copied to the items, the decisions are joined by file name,
// and only then are the items put in order. Facts and items share their indexes until that last
// stage, so nothing may be added, removed or moved before it.
Result<std::vector<ReviewItem>> LoadReview(const std::string& directory, bool maildir,
                                           const std::function<void(const std::string&)>& skipped) {
    std::vector<ReviewItem> items;
    const auto visit = [&](const std::string& name, const Result<FileContents>& read, std::int64_t modified) {
        // Files that cannot be read, or that do not parse as an application, are left out of the
        // review without a line from here; `visit` itself reports nothing.
        if (!read) return;
        const ParsedApplication parsed = ParseReadFile(read->bytes, name);
        const auto* application = std::get_if<Application>(&parsed);
        if (!application) return;
        ReviewItem item;
        item.file = name;
        item.kind = application->kind;
        // The first two answers are taken as they stand, in code page 437, so every kind that
        // parses must have at least two.
        item.handle = application->answers[0].View();
        item.age = application->answers[1].View();
        item.modified = modified;
        // Kept whole: the form is drawn from these bytes, and Decide compares them with the file
        // to refuse a decision on content the staff have not seen.
        item.bytes = read->bytes;
        items.push_back(std::move(item));
    };
    // The log's lines find their files by name, once every file has been seen.
    std::vector<LogFacts> facts;
    // The keys are views into the items' own file names. They hold only while `items` neither
    // grows nor moves, which is why the index is built in `find`, after the last visit, and not
    // used once the items are reordered.
    std::unordered_map<std::string_view, std::size_t> by_name;
    const auto find = [&]() -> FindFacts {
        // One entry per item, at the same index. The lookup below hands out pointers into this
        // vector, so it must not be resized while the reader is still filling in facts.
        facts.assign(items.size(), LogFacts{});
        by_name.reserve(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) by_name.emplace(items[i].file, i);
        return [&](const std::string& name) -> LogFacts* {
            const auto found = by_name.find(name);
            // Null for a name that has no item, such as a file that is gone or was no application;
            // the reader then passes over it.
            return found == by_name.end() ? nullptr : &facts[found->second];
        };
    };
    if (const auto failure = ReadApplicationsIn(directory, maildir, visit, find, {}, skipped)) {
        // The failure is worded anew to name the directory, but its cause is carried over for
        // callers that look at it.
        return Failure{"directory " + directory, "cannot be read", failure->cause};
    }
    for (std::size_t i = 0; i < facts.size() && i < items.size(); ++i) {
        // Without a delivery in the log the item's time stays empty, which makes the sort below
        // use the file's own time.
        if (!facts[i].named) continue;
        items[i].time = model::UnescapeLogValue(facts[i].time);
        items[i].source = model::UnescapeLogValue(facts[i].source);
    }
    Result<std::string> decisions = ReadDecisionsText(directory);
    if (!decisions) return decisions.failure();
    const model::DecisionHistory history = model::ReadDecisions(*decisions);
    for (ReviewItem& item : items) {
        // Joined by file name alone. An item with no entry keeps an empty history, which State()
        // reports as pending.
        const auto found = history.find(item.file);
        if (found != history.end()) item.history = found->second;
    }
    // Newest first, by the time the log gives (the file's own time where the
    // log names no delivery), so that the order agrees with the times shown.
    // Each item's time is written once, not at every comparison.
    std::vector<std::pair<std::string, std::size_t>> order;
    order.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        order.emplace_back(items[i].time.empty() ? UtcTimeText(items[i].modified) : items[i].time, i);
    }
    // Times are compared as text, so the log's times and UtcTimeText must write them in the same
    // form for the order to be right. Items of the same time go by file name, ascending, so the
    // numbers in the list do not depend on the order in which the directory was read.
    std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : items[a.second].file < items[b.second].file;
    });
    std::vector<ReviewItem> newest_first;
    newest_first.reserve(items.size());
    for (const auto& [time, index] : order) newest_first.push_back(std::move(items[index]));
    return newest_first;
}

// Reads the application again, compares it, appends the line to the decisions file and only then
// changes the item. When any step fails, the item's history is as it was.
std::optional<Failure> Decide(const ReviewDesk& desk, ReviewItem& item, model::Verdict verdict,
                              std::string_view note) {
    // A Maildir's application has no file of its own name, so it is looked up through the
    // messages; a spool's is opened directly.
    const Result<FileContents> now = desk.maildir
                                         ? ReadMaildirApplication(desk.directory, item.file)
                                         : ReadWholeFile(desk.directory + "/" + item.file, kApplicationReadLimit);
    if (!now) return Failure{item.file, "is no longer there", Cause::kMissing};
    // The whole content is compared, not the time or the size, so a file written again with the
    // same bytes can still be decided on.
    if (now->bytes != item.bytes) return Failure{item.file, "has changed since it was shown", Cause::kBadData};
    model::Decision decision{desk.now_text(), item.file, verdict, desk.staff, KeptNote(note)};
    if (auto failure = AppendDecision(desk.directory, model::FormatDecisionLine(decision))) return failure;
    // After the append, never before: State() must not show a decision that the decisions file
    // does not hold.
    item.history.push_back(std::move(decision));
    return std::nullopt;
}

// To be called after Decide has succeeded, since it mails the last entry of the history. A failed
// hand-off comes back as text to show, not as a Failure, because the decision is already on file
// and is not taken back.
std::optional<std::string> MailDecision(const ReviewDesk& desk, const ReviewItem& item) {
    if (!desk.mail || item.history.empty()) return std::nullopt;
    const model::Decision& last = item.history.back();
    const MailedDecision decision{std::string(item.kind->display_name), item.file,
                                  std::string(model::VerdictName(last.verdict)), last.staff, last.time, last.note};
    const HandOffResult handed = HandToSendmail(DecisionMessage(*desk.mail, decision, item.source), *desk.mail);
    if (handed.outcome == HandOffOutcome::kHanded) return "mailed " + handed.detail;
    return "not mailed: " + handed.detail;
}

int RunPlainReview(const ReviewDesk& desk, std::FILE* in, std::FILE* out) {
    Result<std::vector<ReviewItem>> loaded = LoadReview(desk.directory, desk.maildir, desk.skipped);
    if (!loaded) {
        std::fprintf(out, "appgen: %s\n", ShownText(loaded.failure().Message()).c_str());
        // Only this first read ends the review on failure; a failed "list" later on keeps the
        // items already loaded.
        return 2;
    }
    std::vector<ReviewItem> items = std::move(*loaded);
    std::fputs(ListText(desk.directory, items).c_str(), out);
    std::fputs(kHelp, out);
    std::string line;
    for (;;) {
        std::fputs("> ", out);
        std::fflush(out);
        line.clear();
        int c = 0;
        while ((c = std::fgetc(in)) != EOF && c != '\n') {
            // Past 4096 bytes the rest of the line is still read but dropped. Stopping the loop
            // there instead would leave the remainder to be taken as the next command.
            if (line.size() < 4096) line += static_cast<char>(c);
        }
        // A last line without its Enter is no command: it may be cut.
        if (c == EOF) {
            std::fputs("\n", out);
            return 0;
        }
        // Input with CR LF line ends would otherwise make the last word "quit\r", which matches no
        // command.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string_view rest = line;
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        const std::size_t space = rest.find(' ');
        // "accept 3 fine work" splits into the word "accept" and the rest "3 fine work". For a
        // word alone `space` is npos: substr then gives the whole text, and the rest has to be set
        // empty, as npos + 1 would be 0 and repeat the word.
        const std::string_view word = rest.substr(0, space);
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        if (word.empty()) continue;
        if (word == "quit" || word == "q") return 0;
        if (word == "list") {
            Result<std::vector<ReviewItem>> again = LoadReview(desk.directory, desk.maildir, desk.skipped);
            if (!again) {
                std::fprintf(out, "appgen: %s\n", ShownText(again.failure().Message()).c_str());
                continue;
            }
            items = std::move(*again);
            std::fputs(ListText(desk.directory, items).c_str(), out);
            continue;
        }
        const bool show = word == "show";
        // kPending stands here for "none of the three": no command sets it, so together with
        // `show` it tells a known word from one answered by the help.
        const model::Verdict verdict = word == "accept"    ? model::Verdict::kAccepted
                                       : word == "decline" ? model::Verdict::kDeclined
                                       : word == "hold"    ? model::Verdict::kHeld
                                                           : model::Verdict::kPending;
        if (!show && verdict == model::Verdict::kPending) {
            std::fputs(kHelp, out);
            continue;
        }
        // The number of an application in the list last shown.
        std::size_t number = 0;
        std::size_t digits = 0;
        // At most six digits are taken, so the number cannot overflow. For "1234567" the loop
        // stops before the 7, and the check below refuses it because no blank follows the digits;
        // "3x" is refused the same way.
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9' && digits < 6) {
            number = number * 10 + static_cast<std::size_t>(rest[digits] - '0');
            ++digits;
        }
        if (digits == 0 || (digits < rest.size() && rest[digits] != ' ') || number == 0 || number > items.size()) {
            std::fprintf(out, "No application %s: the list has 1 to %zu.\n",
                         ShownText(std::string(rest.substr(0, rest.find(' ')))).c_str(), items.size());
            continue;
        }
        // Points into the list last loaded. A later "list" replaces that vector, so the reference
        // must not be kept beyond this command.
        ReviewItem& item = items[number - 1];
        if (show) {
            std::fputs(ItemText(item).c_str(), out);
            continue;
        }
        // One byte is skipped for the blank after the number. The check above has made sure of it,
        // so digits + 1 is at most the size of the rest and substr cannot throw; "hold 2" simply
        // gives an empty note.
        const std::string_view note = digits < rest.size() ? rest.substr(digits + 1) : std::string_view();
        if (auto failure = Decide(desk, item, verdict, note)) {
            std::fputs(Wrapped(ShownGlyphs("Not decided: " + failure->Message() + "."), 2).c_str(), out);
            continue;
        }
        // Mailed only once the decision is on file; the outcome of the mail is added to the answer
        // and does not change it.
        const std::optional<std::string> mailed = MailDecision(desk, item);
        std::fputs(Wrapped(ShownGlyphs(item.file + " " + std::string(model::VerdictName(verdict)) +
                                       (mailed ? "; " + *mailed : std::string()) + "."),
                           2)
                       .c_str(),
                   out);
    }
}

}  // namespace appgen::staff
