// The four application kinds: their screens, field tables, extensions and
// title lines, and the two answer sets they share in pairs.
#include "forms/forms.h"
#include "screens/images.h"

namespace appgen {
namespace {

// Each row of a table: column, row, limit (characters + 1).
constexpr FormField kArtistFields[] = {
    {11, 3, 20}, {35, 3, 3}, {16, 5, 20}, {14, 6, 34}, {15, 7, 34},
    {14, 8, 34}, {18, 9, 24},
    {27, 12, 10}, {22, 15, 24},
    {2, 19, 37}, {2, 20, 37}, {2, 21, 37}, {2, 22, 37},
    {54, 3, 34}, {56, 5, 34}, {43, 8, 34}, {43, 9, 34},
    {40, 12, 34}, {40, 13, 34}, {40, 14, 34}, {40, 15, 34},
    {40, 16, 34}, {40, 17, 34}, {40, 18, 34},
};

// The order of the rows is the order of the visits and the index of each answer. The artist form
// shares this answer set by index, not by meaning: slot 9 is the field at column 2, row 19 there,
// but the one at column 24, row 14 here.
constexpr FormField kCoderFields[] = {
    {11, 3, 20}, {35, 3, 3}, {16, 5, 20}, {14, 6, 34}, {15, 7, 34},
    {14, 8, 34}, {17, 9, 24},
    {19, 12, 10}, {23, 13, 24}, {24, 14, 24}, {32, 15, 24}, {25, 16, 24},
    {2, 19, 37}, {2, 20, 37}, {2, 21, 37}, {2, 22, 37},
    {54, 3, 34}, {56, 5, 34}, {43, 8, 34}, {43, 9, 34},
    {40, 12, 34}, {40, 13, 34}, {40, 14, 34}, {40, 15, 34},
    {40, 16, 34}, {40, 17, 34}, {40, 18, 34},
};

// Differs from the artist table only in the eighth field, which starts at column 25 instead of 27.
constexpr FormField kCarrierFields[] = {
    {11, 3, 20}, {35, 3, 3}, {16, 5, 20}, {14, 6, 34}, {15, 7, 34},
    {14, 8, 34}, {18, 9, 24},
    {25, 12, 10}, {22, 15, 24},
    {2, 19, 37}, {2, 20, 37}, {2, 21, 37}, {2, 22, 37},
    {54, 3, 34}, {56, 5, 34}, {43, 8, 34}, {43, 9, 34},
    {40, 12, 34}, {40, 13, 34}, {40, 14, 34}, {40, 15, 34},
    {40, 16, 34}, {40, 17, 34}, {40, 18, 34},
};

// A field may be longer than what is left of its row: from column 74 there are 7 cells for up to
// 33 characters, so a long answer goes on in the row below, and ReadField's Backspace steps back
// over that wrap.
constexpr FormField kBbsSiteFields[] = {
    {10, 4, 20}, {35, 4, 3}, {16, 6, 20}, {14, 7, 34}, {15, 8, 34},
    {14, 9, 34}, {18, 10, 24},
    {5, 15, 10}, {33, 15, 24}, {5, 16, 37}, {33, 16, 37}, {5, 17, 37},
    {33, 17, 37},
    {6, 20, 34}, {10, 21, 34}, {15, 22, 34},
    {49, 4, 34}, {49, 5, 34}, {49, 6, 34}, {49, 9, 34}, {49, 10, 34},
    {43, 13, 34}, {74, 13, 34}, {43, 14, 34}, {74, 14, 34},
    {44, 17, 34}, {44, 18, 34}, {44, 19, 34},
};

// A field table is sound when every field starts on the screen and every
// limit lets 1 to 36 characters in.
template <std::size_t N>
constexpr bool SoundTable(const FormField (&fields)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        const FormField& f = fields[i];
        if (f.column < 1 || f.column > 80 || f.row < 1 || f.row > 25) return false;
        // With a limit of 1, ReadField would take no character and ignore Enter on the empty
        // entry, so the form could not be finished.
        if (f.limit < 2 || f.limit > 37) return false;
    }
    return true;
}
// The counts are pinned because a lost or added row would shift the later answers and change the
// number of lines in the application file.
static_assert(SoundTable(kArtistFields) && std::size(kArtistFields) == 24);
static_assert(SoundTable(kCoderFields) && std::size(kCoderFields) == 27);
static_assert(SoundTable(kCarrierFields) && std::size(kCarrierFields) == 24);
static_assert(SoundTable(kBbsSiteFields) && std::size(kBbsSiteFields) == 28);

template <std::size_t Slots>
void Run(const FormDefinition& form, AnswerSet<Slots>& set) {
    RunForm(form, set.answers, set.file, set.typed_name, set.file_name);
}

}  // namespace

// The blanks before a title are bytes of the file's first line, so changing them changes the file
// format. The extension has four characters, which with a name of eight fills the 12 that a file
// name may have.
const FormDefinition kArtistForm{DrawArtistScreen, kArtistFields, ".ART",
                                 "           ARTIST APP"};
const FormDefinition kCoderForm{DrawCoderScreen, kCoderFields, ".COD", "     CODER APP"};
const FormDefinition kCarrierForm{DrawCarrierScreen, kCarrierFields, ".CAR", " CARRIER APP"};
const FormDefinition kBbsSiteForm{DrawBbsSiteScreen, kBbsSiteFields, ".DIS", "BBS SITE APP"};

// After a coder run, an artist run overwrites slots 0 to 23 and leaves 24 to 26 as they were; the
// writer takes only as many answers as the form has fields.
void RunArtistApp(FormAnswers& answers) { Run(kArtistForm, answers.artist_coder); }
void RunCoderApp(FormAnswers& answers) { Run(kCoderForm, answers.artist_coder); }
void RunCarrierApp(FormAnswers& answers) { Run(kCarrierForm, answers.carrier_bbs_site); }
void RunBbsSiteApp(FormAnswers& answers) { Run(kBbsSiteForm, answers.carrier_bbs_site); }

}  // namespace appgen
