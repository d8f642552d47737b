// The program's keys, menu, forms and prompts as the tests know them: the
// key bytes, the four kinds of form, the files they write, and the title and
// menu as they should look (on a tmux capture or on the terminal model).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "black_box.h"
#include "screens.h"
#include "terminal_model.h"

namespace e2e {

inline constexpr std::string_view kUp = "\x1b[A";
inline constexpr std::string_view kDown = "\x1b[B";
inline constexpr std::string_view kUpSs3 = "\x1bOA";
inline constexpr std::string_view kDownSs3 = "\x1bOB";
inline constexpr std::string_view kEnter = "\r";
inline constexpr std::string_view kCtrlC = "\x03";

using FormKind = appgen::testing::BlackBoxKind;
inline constexpr const FormKind (&kForms)[4] = appgen::testing::kBlackBoxKinds;

// Short distinct answers, one per field: `tag` then a letter or digit.
std::vector<std::string> ShortAnswers(char tag, int count);
// Each answer and Enter.
std::string TypedAnswers(const std::vector<std::string>& answers, std::size_t from = 0,
                         std::size_t to = SIZE_MAX);
// Down (item - 1) times from item 1, then Enter.
std::string MenuKeys(int item);
// The exact bytes of an application file.
std::string ExpectedFile(const FormKind& form, const std::vector<std::string>& answers);

// The labels of the five menu items, lit and as the picture has them.
extern const char* const kLitLabels[5];

// The title as it should stand while its prompt waits, with the spinner frame
// the capture shows (when it is one of the four) at column 29 of row 1.
ExpectedScreen ExpectedTitle(const ShownScreen& shown);
inline constexpr std::string_view kSpinnerFrames[4] = {"─", "\\", "│", "/"};
// The menu with item 1 lit.
ExpectedScreen ExpectedMenu();

// The menu with `item` lit, every other item as the picture has it.
bool MenuLit(const ShownScreen& screen, int item, Palette palette);


// On the terminal model's screen: the title's prompt with a spinner frame;
// the menu item lit (its label as the lit labels read, in white, every other
// label as the picture has it; 0 when none is); the form's picture, glyph for
// glyph, with the cursor shown on its first field.
bool TitleWaiting(const appgen::testing::TerminalModel& model);
int LitItem(const appgen::testing::TerminalModel& model);
bool FormShown(const appgen::testing::TerminalModel& model, const FormKind& form);

}  // namespace e2e
