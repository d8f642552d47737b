// ReadField: echo, Backspace and Enter, in that order of tests.
#include "input/fieldeditor.h"

#include <array>

#include "console/console.h"
#include "core/keycodes.h"

namespace appgen {
namespace {

constexpr int kEchoColour = kLightCyan;
constexpr int kEraseColour = kBlue;

// One column back within the row; from column 1, to column 80 of the row
// above, where a wrapped entry's previous character stands.
void StepBack() {
    if (CursorColumn() > 1) {
        MoveCursor(CursorColumn() - 1, CursorRow());
    } else if (CursorRow() > 1) {
        MoveCursor(kScreenColumns, CursorRow() - 1);
    }
}

// One typed character as the field shows it: its glyph, or what the console
// does with a bell or a line feed.
void Echo(std::uint8_t code) { WriteText(code); }

// The typed glyphs of control codes that a file name takes as characters.
bool NameGlyph(std::uint8_t code) { return code == 20 || code == 21 || code == 127; }

}  // namespace

ShortText ReadField(int limit, FieldKind kind) {
    std::array<char, 80> text{};
    int next = 1;  // where the next character goes; next - 1 characters so far
    SetTextColor(kEchoColour);
    for (;;) {
        const KeyPress key = ReadKey();
        const std::uint8_t code = key.code;
        // A typed glyph is never Backspace or Enter: text, or nothing at all.
        if (key.glyph && !(kind == FieldKind::kFileName && NameGlyph(code))) continue;
        if (code == keys::kBackspace && !key.glyph) {
            if (next > 1) {
                StepBack();
                SetTextColor(kEraseColour);
                WriteText(std::uint8_t{' '});
                SetTextColor(kEchoColour);
                StepBack();
                --next;
            }
        } else if (code == keys::kEnter && !key.glyph) {
            if (next > 1) {
                ShortText result;
                result.Assign(std::string_view(text.data(), static_cast<std::size_t>(next - 1)));
                return result;
            }
        } else if (next < limit && next <= static_cast<int>(text.size())) {
            Echo(code);
            text[static_cast<std::size_t>(next - 1)] = static_cast<char>(code);
            ++next;
        }
    }
}

}  // namespace appgen
