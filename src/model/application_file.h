// The application file: the bytes a form run files, and reading them back.
//
// A text file of code page 437 bytes, every line ended by CR LF and nothing
// after the last: the kind's title line, the rule of 80 hyphens, then one line
// per field of the kind, in field order: "└──■" (bytes C0 C4 C4 FE) and the
// answer as it was typed, 1 to limit - 1 codes, none of them Backspace or CR.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/failure.h"
#include "core/types.h"
#include "model/kinds.h"

namespace appgen::model {

inline constexpr std::string_view kAnswerPrefix = "\xC0\xC4\xC4\xFE";  // └──■
inline constexpr std::string_view kLineEnd = "\r\n";
inline constexpr std::size_t kRuleLength = 80;  // hyphens of the second line

// The file of `kind` holding its first kind.fields.size() answers of `answers`.
std::string WriteApplication(const Kind& kind, std::span<const ShortText> answers);

// A file read back: its kind, and its answers by field.
struct ApplicationFile {
    const Kind* kind = nullptr;
    std::vector<ShortText> answers;  // answers[i] is the answer to kind->fields[i]
};

// Reads the bytes of an application file; the kind comes from the title line
// alone, and every answer must be one its field can take. When the bytes are
// not an application file as this program writes them, the failure names the
// line at fault ("line 3", 1-based) and says in words what is wrong with it,
// for the staff; its cause is kBadData.
Result<ApplicationFile> ReadApplication(std::string_view bytes, bool cut = false);
// The same with the kinds of another table (a form pack's).
Result<ApplicationFile> ReadApplication(std::string_view bytes, std::span<const Kind> kinds, bool cut = false);

// Each answer by its field's name as the form asks it (FieldPrompt), in
// field order: the name in UTF-8, the answer its code page 437 bytes.
std::vector<std::pair<std::string, std::string>> NamedAnswers(const ApplicationFile& file);

}  // namespace appgen::model
