// The table of kinds. A kind is one row below, its field table, and its
// picture: the build packs src/screens/art/NAME.art for every kImage symbol
// a row names (kBbsSiteImage is bbssite.art).
#include "model/kinds.h"

#include <algorithm>

#include "packed_images.h"

namespace appgen::model {
namespace {

// Each field: column, row, limit (characters + 1), name.
constexpr Field kArtistFields[] = {
    {11, 3, 20, "handle"},
    {35, 3, 3, "age"},
    {16, 5, 20, "group affils"},
    {14, 6, 34, "first name"},
    {15, 7, 34, "modem speed"},
    {14, 8, 34, "modem type"},
    {18, 9, 24, "yours modeming"},
    {27, 12, 10, "longest art ever done"},
    {22, 15, 24, "how many art's could you make per month for -=NXS=-"},
    {2, 19, 37, "message to staff, line 1 of 4"},
    {2, 20, 37, "message to staff, line 2 of 4"},
    {2, 21, 37, "message to staff, line 3 of 4"},
    {2, 22, 37, "message to staff, line 4 of 4"},
    {54, 3, 34, "ansi-music"},
    {56, 5, 34, "literature-vga"},
    {43, 8, 34, "animated or still, line 1 of 2"},
    {43, 9, 34, "animated or still, line 2 of 2"},
    {40, 12, 34, "tell us a little about your work, line 1 of 7"},
    {40, 13, 34, "tell us a little about your work, line 2 of 7"},
    {40, 14, 34, "tell us a little about your work, line 3 of 7"},
    {40, 15, 34, "tell us a little about your work, line 4 of 7"},
    {40, 16, 34, "tell us a little about your work, line 5 of 7"},
    {40, 17, 34, "tell us a little about your work, line 6 of 7"},
    {40, 18, 34, "tell us a little about your work, line 7 of 7"},
};

constexpr Field kCoderFields[] = {
    {11, 3, 20, "handle"},
    {35, 3, 3, "age"},
    {16, 5, 20, "group affils"},
    {14, 6, 34, "first name"},
    {15, 7, 34, "modem speed"},
    {14, 8, 34, "modem type"},
    {17, 9, 24, "home phone #"},
    {19, 12, 10, "known laguages"},
    {23, 13, 24, "your ablity (0-10)"},
    {24, 14, 24, "do you know it well"},
    {32, 15, 24, "how long have u been coding"},
    {25, 16, 24, "your good at coding"},
    {2, 19, 37, "message to staff, line 1 of 4"},
    {2, 20, 37, "message to staff, line 2 of 4"},
    {2, 21, 37, "message to staff, line 3 of 4"},
    {2, 22, 37, "message to staff, line 4 of 4"},
    {54, 3, 34, "past groups"},
    {56, 5, 34, "present group"},
    {43, 8, 34, "user references, line 1 of 2"},
    {43, 9, 34, "user references, line 2 of 2"},
    {40, 12, 34, "tell us a little about your work, line 1 of 7"},
    {40, 13, 34, "tell us a little about your work, line 2 of 7"},
    {40, 14, 34, "tell us a little about your work, line 3 of 7"},
    {40, 15, 34, "tell us a little about your work, line 4 of 7"},
    {40, 16, 34, "tell us a little about your work, line 5 of 7"},
    {40, 17, 34, "tell us a little about your work, line 6 of 7"},
    {40, 18, 34, "tell us a little about your work, line 7 of 7"},
};

constexpr Field kCarrierFields[] = {
    {11, 3, 20, "handle"},
    {35, 3, 3, "age"},
    {16, 5, 20, "group affils"},
    {14, 6, 34, "first name"},
    {15, 7, 34, "modem speed"},
    {14, 8, 34, "modem type"},
    {18, 9, 24, "yours modeming"},
    {25, 12, 10, "do you Pheak or not?"},
    {22, 15, 24, "how many times can you cal L/d a month for -=NXS=-"},
    {2, 19, 37, "message to staff, line 1 of 4"},
    {2, 20, 37, "message to staff, line 2 of 4"},
    {2, 21, 37, "message to staff, line 3 of 4"},
    {2, 22, 37, "message to staff, line 4 of 4"},
    {54, 3, 34, "past groups"},
    {56, 5, 34, "present group"},
    {43, 8, 34, "user references, line 1 of 2"},
    {43, 9, 34, "user references, line 2 of 2"},
    {40, 12, 34, "tell us a little about yourself, line 1 of 7"},
    {40, 13, 34, "tell us a little about yourself, line 2 of 7"},
    {40, 14, 34, "tell us a little about yourself, line 3 of 7"},
    {40, 15, 34, "tell us a little about yourself, line 4 of 7"},
    {40, 16, 34, "tell us a little about yourself, line 5 of 7"},
    {40, 17, 34, "tell us a little about yourself, line 6 of 7"},
    {40, 18, 34, "tell us a little about yourself, line 7 of 7"},
};

constexpr Field kBbsSiteFields[] = {
    {10, 4, 20, "handle"},
    {35, 4, 3, "age"},
    {16, 6, 20, "group affils"},
    {14, 7, 34, "first name"},
    {15, 8, 34, "modem speed"},
    {14, 9, 34, "modem type"},
    {18, 10, 24, "yours modeming"},
    {5, 15, 10, "BBS name, line 1 of 3"},
    {33, 15, 24, "BBS ac, line 1 of 3"},
    {5, 16, 37, "BBS name, line 2 of 3"},
    {33, 16, 37, "BBS ac, line 2 of 3"},
    {5, 17, 37, "BBS name, line 3 of 3"},
    {33, 17, 37, "BBS ac, line 3 of 3"},
    {6, 20, 34, "BBS #"},
    {10, 21, 34, "BBS space"},
    {15, 22, 34, "BBS # of users"},
    {49, 4, 34, "game 1"},
    {49, 5, 34, "game 2"},
    {49, 6, 34, "game 3"},
    {49, 9, 34, "util 1"},
    {49, 10, 34, "util 2"},
    {43, 13, 34, "user references, line 1 of 2"},
    {74, 13, 34, "user references ac, line 1 of 2"},
    {43, 14, 34, "user references, line 2 of 2"},
    {74, 14, 34, "user references ac, line 2 of 2"},
    {44, 17, 34, "MEM"},
    {44, 18, 34, "APP"},
    {44, 19, 34, "DIS"},
};

// Menu order. The artist and coder forms keep their answers in one set, the
// carrier and BBS site forms in the other.
constexpr Kind kRows[] = {
    {"artist", "Artist", "..Artist.Applicant......", &kArtistImage, kArtistFields, ".ART",
     "           ARTIST APP", 0},
    {"coder", "Coder", "..Coder.Applicant.......", &kCoderImage, kCoderFields, ".COD",
     "     CODER APP", 0},
    {"carrier", "Carrier", "..Carrier....Applicant..", &kCarrierImage, kCarrierFields, ".CAR",
     " CARRIER APP", 1},
    {"bbs-site", "BBS site", "..BBS.Site....Applicant.", &kBbsSiteImage, kBbsSiteFields, ".DIS",
     "BBS SITE APP", 1},
};

// A kind is sound when its menu label fills the menu's label cells, its
// extension is a dot and three characters, and every field starts on the
// screen with a limit that lets 1 to 36 characters in (the field editor's
// room and the file reader's bound).
constexpr bool Sound(const Kind& kind) {
    if (kind.menu_label.size() != 24 || kind.extension.size() != 4 || kind.extension[0] != '.') return false;
    if (kind.fields.empty() || kind.name.empty() || kind.title.empty()) return false;
    for (const Field& f : kind.fields) {
        if (f.column < 1 || f.column > 80 || f.row < 1 || f.row > 25) return false;
        if (f.limit < 2 || f.limit > 37 || f.name.empty()) return false;
    }
    return true;
}
static_assert(std::all_of(std::begin(kRows), std::end(kRows), Sound));

}  // namespace

std::string FieldPrompt(const Field& field) {
    std::string prompt(field.name);
    if (!prompt.empty() && prompt[0] >= 'a' && prompt[0] <= 'z') prompt[0] = static_cast<char>(prompt[0] - 'a' + 'A');
    return prompt;
}

std::span<const Kind> Kinds() { return kRows; }

const Kind* KindOfTitle(std::string_view title) {
    for (const Kind& kind : kRows) {
        if (kind.title == title) return &kind;
    }
    return nullptr;
}

const Kind* KindNamed(std::string_view name) {
    for (const Kind& kind : kRows) {
        if (kind.name == name) return &kind;
    }
    return nullptr;
}

std::string Noun(const Kind& kind) {
    std::string noun(kind.display_name);
    // A word of capitals ("BBS") keeps them.
    const bool acronym = noun.size() > 1 && noun[1] >= 'A' && noun[1] <= 'Z';
    if (!acronym && !noun.empty() && noun[0] >= 'A' && noun[0] <= 'Z') noun[0] = static_cast<char>(noun[0] - 'A' + 'a');
    return noun;
}

std::size_t AnswerSetCount() {
    std::size_t count = 0;
    for (const Kind& kind : kRows) count = std::max<std::size_t>(count, kind.answer_set + 1u);
    return count;
}

std::size_t AnswerSetSlots(std::size_t set) {
    std::size_t slots = 0;
    for (const Kind& kind : kRows) {
        if (kind.answer_set == set) slots = std::max(slots, kind.fields.size());
    }
    return slots;
}

}  // namespace appgen::model

namespace appgen {

// The rows by the names of the forms, for code about one kind in particular.
// Bound to the table's rows as constants, so they are usable while other
// objects are being initialised.
const model::Kind& kArtistForm = model::kRows[0];
const model::Kind& kCoderForm = model::kRows[1];
const model::Kind& kCarrierForm = model::kRows[2];
const model::Kind& kBbsSiteForm = model::kRows[3];

}  // namespace appgen
