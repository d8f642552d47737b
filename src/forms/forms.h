// The application forms: one form run, driven by the definition of each kind.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "system/files.h"
#include "core/types.h"

namespace appgen {

// One field of a form; field k of a table fills answer slot k, and the file
// holds the answers of a form's fields in table order, one line each.
struct FormField {
    std::uint8_t column;
    std::uint8_t row;
    std::uint8_t limit;  // as ReadField takes it: at most limit - 1 characters
};

// The answers of one pair of forms, with the pair's file, typed name and file name.
template <std::size_t Slots>
struct AnswerSet {
    std::array<ShortText, Slots> answers{};
    TextFile file{};
    ShortText typed_name{};
    ShortText file_name{};  // at most 12 characters
};

using ArtistCoderAnswers = AnswerSet<27>;
using CarrierBbsSiteAnswers = AnswerSet<28>;

// The two answer sets of a run: artist and coder share one, carrier and BBS
// site the other, so a second form of a pair starts from the first one's answers.
struct FormAnswers {
    ArtistCoderAnswers artist_coder{};
    CarrierBbsSiteAnswers carrier_bbs_site{};
};

struct FormDefinition {
    void (*draw)();
    std::span<const FormField> fields;
    std::string_view extension;  // ".ART" and so on
    std::string_view title;      // the file's first line
};

// Runs one form from its screen to the closed application file.
void RunForm(const FormDefinition& form, std::span<ShortText> answers, TextFile& file,
             ShortText& typed_name, ShortText& file_name);
// Draws the form's screen and visits its fields in table order: the cursor
// stands at the field's first cell and the answer colour is set when `fill`
// is called with the field's index.
void VisitFields(const FormDefinition& form, const std::function<void(std::size_t index)>& fill);
// The form's screen with `answers` in its fields, each as the field editor
// showed it when it was typed, later fields over earlier ones.
void DrawFilledForm(const FormDefinition& form, std::span<const ShortText> answers);
// Asks for the file name on the cleared screen: 2 to 8 characters.
ShortText AskFileName();

void RunArtistApp(FormAnswers& answers);
void RunCoderApp(FormAnswers& answers);
void RunCarrierApp(FormAnswers& answers);
void RunBbsSiteApp(FormAnswers& answers);

// The four kinds' definitions.
extern const FormDefinition kArtistForm;
extern const FormDefinition kCoderForm;
extern const FormDefinition kCarrierForm;
extern const FormDefinition kBbsSiteForm;

}  // namespace appgen
