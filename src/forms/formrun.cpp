// The form run shared by the four kinds: fields, "Kick a Key", the file name
// and the application file.
#include <string>

#include "console/console.h"
#include "forms/forms.h"
#include "input/fieldeditor.h"
#include "input/prompts.h"

namespace appgen {
namespace {

constexpr std::string_view kNamePrompt = "What Should We Name The FIle? (Do *NOT* put The .EXT)";
constexpr std::string_view kNameTemplate = "[........];";
constexpr int kNameLimit = 9;  // eight characters, one per dot
constexpr int kMessageRow = 4;
constexpr std::string_view kAnswerPrefix = "\xC0\xC4\xC4\xFE";  // └──■

// The name entry from the template on row 2 on; a one-character name is thrown
// away and the entry starts again where it stopped.
ShortText EnterFileName() {
    MoveCursor(1, 2);
    WriteText(ShortText(kNameTemplate));
    WriteLine();
    MoveCursor(2, 2);
    ShortText name;
    do {
        name = ReadField(kNameLimit);
    } while (name.Length() < 2);
    return name;
}

// Says on row 4 why the file could not be made, over any earlier message.
void ShowCreateProblem(const ShortText& file_name, const FileProblem& problem) {
    std::string message = "Cannot create ";
    message += file_name.View();
    message += ": ";
    message += problem.View();
    message.resize(kScreenColumns - 1, ' ');
    MoveCursor(1, kMessageRow);
    SetTextColor(kLightRed);
    WriteText(ShortText(message));
}

}  // namespace

ShortText AskFileName() {
    WriteText(ShortText(kNamePrompt));
    WriteLine();
    return EnterFileName();
}

void VisitFields(const FormDefinition& form, const std::function<void(std::size_t index)>& fill) {
    form.draw();
    SetTextColor(kLightCyan);
    for (std::size_t i = 0; i < form.fields.size(); ++i) {
        MoveCursor(form.fields[i].column, form.fields[i].row);
        fill(i);
    }
}

void DrawFilledForm(const FormDefinition& form, std::span<const ShortText> answers) {
    VisitFields(form, [&](std::size_t i) { EchoAnswer(answers[i]); });
}

void RunForm(const FormDefinition& form, std::span<ShortText> answers, TextFile& file,
             ShortText& typed_name, ShortText& file_name) {
    ShowCursor();
    VisitFields(form, [&](std::size_t i) { answers[i] = ReadField(form.fields[i].limit); });
    MoveCursor(1, 24);
    WriteText(ShortText("                                "));
    KickAKeyPrompt("Kick a Key", kDarkGrey, kLightGrey, 30);
    ClearScreen();

    // The prompt keeps the colour the key prompt left; a second chance after a
    // failed create writes its template in that colour again.
    const TextAttribute prompt_colour = CurrentAttribute();
    typed_name = AskFileName();
    for (;;) {
        std::string name(typed_name.View());
        name += form.extension;
        file_name.Assign(name, 12);
        const auto problem = TryCreateTextFile(file, file_name);
        if (!problem) break;
        ShowCreateProblem(file_name, *problem);
        SetTextColor(TextColourOf(prompt_colour));
        typed_name = EnterFileName();
    }

    WriteText(file, ShortText(form.title));
    WriteLine(file);
    WriteText(file, ShortText(std::string_view(
        "--------------------------------------------------------------------------------")));
    WriteLine(file);
    for (const ShortText& answer : answers.first(form.fields.size())) {
        WriteText(file, ShortText(kAnswerPrefix));
        WriteText(file, answer);
        WriteLine(file);
    }
    SetTextColor(kLightCyan);
    CloseTextFile(file);
}

}  // namespace appgen
