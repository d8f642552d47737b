// The form run shared by the four kinds: fields, "Kick a Key", the file name
// and the application file.
#include <string>

#include "console/console.h"
#include "forms/forms.h"
#include "input/fieldeditor.h"
#include "input/prompts.h"
#include "shell/program.h"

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
        name = ReadField(kNameLimit, FieldKind::kFileName);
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

void RunForm(const FormDefinition& form, std::span<ShortText> answers, TextFile& file,
             ShortText& typed_name, ShortText& file_name) {
    form.draw();
    ShowCursor();
    SetTextColor(kLightCyan);
    for (const FormField& field : form.fields) {
        MoveCursor(field.column, field.row);
        answers[field.slot - 1] = ReadField(field.limit);
    }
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
        SetTextColor((prompt_colour & 0x0F) | (prompt_colour & 0x80 ? 16 : 0));
        typed_name = EnterFileName();
    }

    WriteText(file, ShortText(form.title));
    WriteLine(file);
    WriteText(file, ShortText(std::string_view(
        "--------------------------------------------------------------------------------")));
    WriteLine(file);
    for (std::uint8_t slot : form.output) {
        WriteText(file, ShortText(kAnswerPrefix));
        WriteText(file, answers[slot - 1]);
        WriteLine(file);
    }
    SetTextColor(kLightCyan);
    CloseTextFile(file);
}

}  // namespace appgen
