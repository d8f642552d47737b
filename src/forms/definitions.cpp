// The four application kinds: their screens, field tables, output lists,
// extensions and title lines, and the two answer sets they share in pairs.
#include <algorithm>

#include "forms/forms.h"
#include "screens/images.h"

namespace appgen {
namespace {

// Each row of a table: column, row, limit (characters + 1), answer slot.
constexpr FormField kArtistFields[] = {
    {11, 3, 20, 1}, {35, 3, 3, 2}, {16, 5, 20, 3}, {14, 6, 34, 4}, {15, 7, 34, 5},
    {14, 8, 34, 6}, {18, 9, 24, 7},
    {27, 12, 10, 8}, {22, 15, 24, 9},
    {2, 19, 37, 10}, {2, 20, 37, 11}, {2, 21, 37, 12}, {2, 22, 37, 13},
    {54, 3, 34, 14}, {56, 5, 34, 15}, {43, 8, 34, 16}, {43, 9, 34, 17},
    {40, 12, 34, 18}, {40, 13, 34, 19}, {40, 14, 34, 20}, {40, 15, 34, 21},
    {40, 16, 34, 22}, {40, 17, 34, 23}, {40, 18, 34, 24},
};

constexpr FormField kCoderFields[] = {
    {11, 3, 20, 1}, {35, 3, 3, 2}, {16, 5, 20, 3}, {14, 6, 34, 4}, {15, 7, 34, 5},
    {14, 8, 34, 6}, {17, 9, 24, 7},
    {19, 12, 10, 8}, {23, 13, 24, 9}, {24, 14, 24, 10}, {32, 15, 24, 11}, {25, 16, 24, 12},
    {2, 19, 37, 13}, {2, 20, 37, 14}, {2, 21, 37, 15}, {2, 22, 37, 16},
    {54, 3, 34, 17}, {56, 5, 34, 18}, {43, 8, 34, 19}, {43, 9, 34, 20},
    {40, 12, 34, 21}, {40, 13, 34, 22}, {40, 14, 34, 23}, {40, 15, 34, 24},
    {40, 16, 34, 25}, {40, 17, 34, 26}, {40, 18, 34, 27},
};

constexpr FormField kCarrierFields[] = {
    {11, 3, 20, 1}, {35, 3, 3, 2}, {16, 5, 20, 3}, {14, 6, 34, 4}, {15, 7, 34, 5},
    {14, 8, 34, 6}, {18, 9, 24, 7},
    {25, 12, 10, 8}, {22, 15, 24, 9},
    {2, 19, 37, 10}, {2, 20, 37, 11}, {2, 21, 37, 12}, {2, 22, 37, 13},
    {54, 3, 34, 14}, {56, 5, 34, 15}, {43, 8, 34, 16}, {43, 9, 34, 17},
    {40, 12, 34, 18}, {40, 13, 34, 19}, {40, 14, 34, 20}, {40, 15, 34, 21},
    {40, 16, 34, 22}, {40, 17, 34, 23}, {40, 18, 34, 24},
};

constexpr FormField kBbsSiteFields[] = {
    {10, 4, 20, 1}, {35, 4, 3, 2}, {16, 6, 20, 3}, {14, 7, 34, 4}, {15, 8, 34, 5},
    {14, 9, 34, 6}, {18, 10, 24, 7},
    {5, 15, 10, 8}, {33, 15, 24, 9}, {5, 16, 37, 10}, {33, 16, 37, 11}, {5, 17, 37, 12},
    {33, 17, 37, 13},
    {6, 20, 34, 14}, {10, 21, 34, 15}, {15, 22, 34, 16},
    {49, 4, 34, 17}, {49, 5, 34, 18}, {49, 6, 34, 19}, {49, 9, 34, 20}, {49, 10, 34, 21},
    {43, 13, 34, 22}, {74, 13, 34, 23}, {43, 14, 34, 24}, {74, 14, 34, 25},
    {44, 17, 34, 26}, {44, 18, 34, 27}, {44, 19, 34, 28},
};

// Every kind writes its answer slots in slot order, one line each.
constexpr std::array<std::uint8_t, 28> kSlotsInOrder = [] {
    std::array<std::uint8_t, 28> slots{};
    for (std::size_t i = 0; i < slots.size(); ++i) slots[i] = static_cast<std::uint8_t>(i + 1);
    return slots;
}();

// A field table is sound when its slots are 1..n in table order, every field
// starts on the screen and every limit lets 1 to 36 characters in.
template <std::size_t N>
constexpr bool SoundTable(const FormField (&fields)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        const FormField& f = fields[i];
        if (f.slot != i + 1) return false;
        if (f.column < 1 || f.column > 80 || f.row < 1 || f.row > 25) return false;
        if (f.limit < 2 || f.limit > 37) return false;
    }
    return true;
}
static_assert(SoundTable(kArtistFields) && std::size(kArtistFields) == 24);
static_assert(SoundTable(kCoderFields) && std::size(kCoderFields) == 27);
static_assert(SoundTable(kCarrierFields) && std::size(kCarrierFields) == 24);
static_assert(SoundTable(kBbsSiteFields) && std::size(kBbsSiteFields) == 28);

template <std::size_t Slots>
void Run(const FormDefinition& form, AnswerSet<Slots>& set) {
    RunForm(form, set.answers, set.file, set.typed_name, set.file_name);
}

}  // namespace

const FormDefinition kArtistForm{DrawArtistScreen, kArtistFields,
                                 std::span(kSlotsInOrder).first(24), ".ART",
                                 "           ARTIST APP"};
const FormDefinition kCoderForm{DrawCoderScreen, kCoderFields,
                                std::span(kSlotsInOrder).first(27), ".COD", "     CODER APP"};
const FormDefinition kCarrierForm{DrawCarrierScreen, kCarrierFields,
                                  std::span(kSlotsInOrder).first(24), ".CAR", " CARRIER APP"};
const FormDefinition kBbsSiteForm{DrawBbsSiteScreen, kBbsSiteFields,
                                  std::span(kSlotsInOrder).first(28), ".DIS", "BBS SITE APP"};

void RunArtistApp(FormAnswers& answers) { Run(kArtistForm, answers.artist_coder); }
void RunCoderApp(FormAnswers& answers) { Run(kCoderForm, answers.artist_coder); }
void RunCarrierApp(FormAnswers& answers) { Run(kCarrierForm, answers.carrier_bbs_site); }
void RunBbsSiteApp(FormAnswers& answers) { Run(kBbsSiteForm, answers.carrier_bbs_site); }

}  // namespace appgen
