// The words of the line mode: the title, the menu and its answer, each
// question with its limit, what is said when an answer cannot be taken. Pure:
// everything here is text in, text out; the fields' names and limits come
// from the model's table of kinds.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/terminal_caps.h"
#include "core/types.h"
#include "model/kinds.h"
#include "plain/line_input.h"

namespace appgen::plain {

// No line the program writes is longer than this.
inline constexpr std::size_t kLineWidth = 79;

// `text` in lines of at most kLineWidth characters, broken at spaces where it
// can be (a word longer than a line is broken inside).
std::vector<std::string> Wrap(std::string_view text);

// Code page 437 text as the terminal is sent it: printable ASCII as it is,
// codes 128-255 in `encoding`, control codes as "?" (no control byte goes out
// from an answer or a name).
std::string Shown(std::string_view cp437, OutputEncoding encoding);

// The program's first line, naming the group and the program.
std::string TitleLine();
// The same for a group of a form pack's own.
std::string TitleLine(std::string_view group);
// The menu as a numbered list: "1 artist, 2 coder, ..., 5 quit"; of the
// built-in kinds, or of `kinds`.
std::string MenuLine();
std::string MenuLine(std::span<const model::Kind> kinds);
std::string MenuPrompt();

// A menu answer: 1 to the number of kinds for a kind, one more for Quit; or
// what to say when the line names no item (a start of a name that two items
// share, such as "c", names none).
std::variant<int, std::string> ParseMenuChoice(const Line& line);
std::variant<int, std::string> ParseMenuChoice(const Line& line, std::span<const model::Kind> kinds);

// Before a kind's questions: its name and how many questions follow.
std::string FormIntroduction(const model::Kind& kind);
// The question of a field: its name as the form shows it and its limit,
// "Handle (up to 19 characters): ".
std::string QuestionPrompt(const model::Field& field);
// The question of the file name.
std::string NamePrompt(const model::Kind& kind);

// What a field takes of a line, as the form's field editor would: a typed
// glyph of a control code is no text (a name keeps the three a name can hold,
// codes 20, 21 and 127); every other code is. The answer, or what to say.
enum class Entry : std::uint8_t { kAnswer, kFileName };
std::variant<ShortText, std::string> TakeAnswer(const Line& line, std::size_t most, Entry entry);

// The least a file name has.
inline constexpr std::size_t kShortestName = 2;
inline constexpr std::size_t kLongestName = 8;

}  // namespace appgen::plain
