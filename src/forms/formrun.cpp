// The form run shared by the four kinds: fields, "Kick a Key", the file name
// and the application file.
#include <string>

#include "console/console.h"
#include "delivery/delivery.h"
#include "delivery/until_free.h"
#include "forms/forms.h"
#include "input/fieldeditor.h"
#include "input/prompts.h"
#include "model/application_file.h"
#include "screens/images.h"

namespace appgen {
namespace {

constexpr std::string_view kNamePrompt = "What Should We Name The FIle? (Do *NOT* put The .EXT)";
constexpr std::string_view kNameTemplate = "[........];";
constexpr int kNameLimit = 9;  // eight characters, one per dot
constexpr int kMessageRow = 4;

// The name entry from the template on row 2 on; a one-character name is thrown
// away and the entry starts again where it stopped.
ShortText EnterFileName() {
    MoveCursor(1, 2);
    WriteText(ShortText(kNameTemplate));
    WriteLine();
    MoveCursor(2, 2);
    ShortText name;
    do {
        name = ReadField(kNameLimit, FieldKind::kFileName);
    } while (name.Length() < 2);
    return name;
}

// Says on row 4, over any earlier message, what failed with the file and why,
// and, at the row's right end, that Ctrl-C leaves (the answers are then shown
// once the terminal is given back).
void ShowDeliveryProblem(const ShortText& file_name, const FileFailure& failure) {
    constexpr std::string_view kLeaveHint = "Ctrl-C Leaves";
    std::string message = failure.place == IoPlace::kWrite   ? "Cannot write "
                          : failure.place == IoPlace::kClose ? "Cannot close "
                                                             : "Cannot create ";
    message += file_name.View();
    message += ": ";
    message += failure.problem.View();
    const std::size_t width = kScreenColumns - 1;
    if (message.size() + 1 + kLeaveHint.size() <= width) {
        message.resize(width - kLeaveHint.size(), ' ');
        message += kLeaveHint;
    }
    message.resize(width, ' ');
    MoveCursor(1, kMessageRow);
    SetTextColor(kLightRed);
    WriteText(ShortText(message));
}

}  // namespace

FormAnswers::FormAnswers() : sets(model::AnswerSetCount()) {
    for (std::size_t i = 0; i < sets.size(); ++i) sets[i].answers.resize(model::AnswerSetSlots(i));
}

FormAnswers::FormAnswers(std::span<const model::Kind> kinds) {
    for (const model::Kind& kind : kinds) {
        if (sets.size() <= kind.answer_set) sets.resize(kind.answer_set + 1u);
        std::vector<ShortText>& answers = sets[kind.answer_set].answers;
        if (answers.size() < kind.fields.size()) answers.resize(kind.fields.size());
    }
}

void RunKind(const model::Kind& kind, FormAnswers& answers, const DeliverySettings& delivery) {
    RunForm(kind, answers.Of(kind), delivery);
}

ShortText AskFileName() {
    WriteText(ShortText(kNamePrompt));
    WriteLine();
    return EnterFileName();
}

void RunForm(const model::Kind& form, AnswerSet& set, const DeliverySettings& delivery) {
    ShowCursor();
    VisitFields(form, [&](std::size_t i) { set.answers[i] = ReadField(form.fields[i].limit); });
    MoveCursor(1, 24);
    WriteText(ShortText("                                "));
    KickAKeyPrompt("Kick a Key", kDarkGrey, kLightGrey, 30);
    ClearScreen();

    // The whole file is put together first: a delivery that fails keeps it,
    // and so every answer, for the next name.
    const std::string file = model::WriteApplication(form, set.answers);

    // The prompt keeps the colour the key prompt left; a second chance after a
    // failed delivery writes its template in that colour again.
    const TextAttribute prompt_colour = CurrentAttribute();
    const DeliveredName delivered =
        DeliverUntilFree(form, file, AskFileName(), delivery, SessionTimeUp, [&](const ShortText& file_name, const FileFailure& failure) {
            ShowDeliveryProblem(file_name, failure);
            SetTextColor(TextColourOf(prompt_colour));
            return EnterFileName();
        });
    set.typed_name = delivered.typed;
    set.file_name = delivered.file_name;
    SetTextColor(kLightCyan);
}

}  // namespace appgen
