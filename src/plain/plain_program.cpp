/*
 * Carries one applicant through the whole program as lines of text. The menu picks a kind, that
 * kind's fields are asked in order, and the answers become one file's text, which is delivered
 * under a name typed last; then the menu comes again. Each question repeats until its parser gives
 * a value instead of a refusal to say. There is no path here for a hang-up or a time limit: the
 * session throws ProgramEnd out of a question, through all these loops.
 */
#include "plain/plain_program.h"

#include <string>
#include <vector>

#include "delivery/delivery.h"
#include "delivery/until_free.h"
#include "model/application_file.h"
#include "model/kinds.h"
#include "plain/conversation.h"
#include "screens/credits.h"

namespace appgen::plain {
namespace {

// Asks until the line is one the entry takes.
ShortText AskUntilTaken(LineSession& session, const std::string& prompt, std::size_t most, Entry entry) {
    for (;;) {
        // The result holds either the accepted answer or the text that refuses it. `most` goes
        // both to the session, which places the answer by it, and to the check.
        const auto taken = TakeAnswer(session.Ask(prompt, most), most, entry);
        if (const auto* answer = std::get_if<ShortText>(&taken)) return *answer;
        session.Say(std::get<std::string>(taken));
    }
}

int AskMenu(LineSession& session) {
    const auto kinds = session.Settings().kinds;
    session.Say(MenuLine(kinds));
    for (;;) {
        // The list of kinds is said once, above the loop; after a refused choice only the reason
        // and the short prompt come again.
        const auto choice = ParseMenuChoice(session.Ask(MenuPrompt()), kinds);
        if (const auto* item = std::get_if<int>(&choice)) return *item;
        session.Say(std::get<std::string>(choice));
    }
}

// Takes off spaces only, at both ends; text of nothing but spaces comes back empty.
std::string Trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

void RunPlainForm(LineSession& session, const model::Kind& kind) {
    session.Say(FormIntroduction(kind));
    std::vector<ShortText> answers(kind.fields.size());
    // Answer i belongs to field i: the writer below gets the two lists side by side, so no field
    // may be skipped.
    for (std::size_t i = 0; i < kind.fields.size(); ++i) {
        const model::Field& field = kind.fields[i];
        answers[i] = AskUntilTaken(session, QuestionPrompt(field), field.MostCharacters(), Entry::kAnswer);
    }
    // The whole file first, as the form does: a delivery that fails keeps it
    // for the next name.
    const std::string file = model::WriteApplication(kind, answers);
    const std::string prompt = NamePrompt(kind);
    const ShortText typed = AskUntilTaken(session, prompt, kLongestName, Entry::kFileName);
    // Leaving while a name is asked again gives the answers back with the
    // last failure's report, as the form does.
    const DeliveredName delivered = DeliverUntilFree(
        kind, file, typed, session.Delivery(), [&] { return session.TimeIsUp(); },
        [&](const ShortText& file_name, const FileFailure& failure) {
            // Any place of failure other than writing or closing is told as a failure to create.
            const char* what = failure.place == IoPlace::kWrite   ? "Cannot write "
                               : failure.place == IoPlace::kClose ? "Cannot close "
                                                                  : "Cannot create ";
            session.Say(what + session.Shown(file_name.View()) + ": " + session.Shown(failure.problem.View()) + ".");
            session.Say("Give another name, or Ctrl-C to leave.");
            // The name returned here is the next one to try; the file's text stays as it is, so no
            // field is asked again.
            return AskUntilTaken(session, prompt, kLongestName, Entry::kFileName);
        });
    const std::string shown = session.Shown(delivered.file_name.View());
    session.Say(session.Delivery().spool_dir ? "Your application " + shown + " was delivered to the group."
                                             : "Your application is in " + shown + ".");
}

void RunPlainProgram(LineSession& session) {
    const std::string& group = session.Settings().group;
    session.Say(group.empty() ? TitleLine() : TitleLine(group));
    const auto kinds = session.Settings().kinds;
    for (;;) {
        const int choice = AskMenu(session);
        // Choices 1 to the number of kinds are forms and anything else leaves: with 3 kinds, 3
        // opens kinds[2], while 0 or 4 ends the loop. The test for less than 1 keeps 0 from
        // becoming an index below the first.
        if (choice < 1 || static_cast<std::size_t>(choice) > kinds.size()) break;
        RunPlainForm(session, kinds[static_cast<std::size_t>(choice) - 1]);
    }
    // A pack's credits are a picture, which a line cannot show.
    if (!group.empty()) return;
    for (const std::string_view line : CreditLines()) session.Say(Trimmed(line));
}

}  // namespace appgen::plain
