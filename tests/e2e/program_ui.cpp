/*
 * Turns a test's answers and menu choice into key bytes, and builds the file and screens that
 * should come back. Expected pictures start from ArtScreen, with the parts the program draws over
 * them put on top. Screens are judged in two forms: a ShownScreen, whose colours are looked up
 * through a palette, and the TerminalModel, whose colours are plain numbers. Positions count from
 * 1, column first, except in TerminalModel::At, which takes the row first.
 */
#include "program_ui.h"

#include <algorithm>
#include <iterator>

#include "screen_reader.h"

namespace e2e {

using appgen::testing::ModelText;
using appgen::testing::TerminalModel;

// ---------------------------------------------------------------- the forms

const char* const kLitLabels[5] = {"..Artist.Applicant......", "..Coder.Applicant.......",
                                   "..Carrier....Applicant..", "..BBS.Site....Applicant.",
                                   "..Quit Application......"};
namespace {
// Some wordings differ from the lit labels too: item 3 is "Carrier" when lit and "Vga Artist" when
// not.
const char* const kPictureLabels[5] = {"..Artist Applicant......", "..Coder Applicant.......",
                                       "..Vga Artist Applicant..", "..Distro Site Applicant.",
                                       "..Quit Application......"};
}  // namespace

std::vector<std::string> ShortAnswers(char tag, int count) {
    static constexpr std::string_view kSymbols = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::vector<std::string> answers;
    // The symbols wrap after 36, so answers 0 and 36 would be the same; up to 36 are distinct.
    for (int i = 0; i < count; ++i) answers.push_back(std::string{tag, kSymbols[static_cast<std::size_t>(i) % kSymbols.size()]});
    return answers;
}

std::string TypedAnswers(const std::vector<std::string>& answers, std::size_t from, std::size_t to) {
    std::string keys;
    // `to` is exclusive and cut to the number of answers, so the default SIZE_MAX means through
    // the last one.
    for (std::size_t i = from; i < answers.size() && i < to; ++i) {
        keys += answers[i];
        keys += kEnter;
    }
    return keys;
}

std::string MenuKeys(int item) {
    std::string keys;
    // Counts from item 1 being lit: item 3 takes two Downs, item 1 none.
    for (int i = 1; i < item; ++i) keys += kDown;
    keys += kEnter;
    return keys;
}

std::string ExpectedFile(const FormKind& form, const std::vector<std::string>& answers) {
    return appgen::testing::ApplicationBytes(form.title, answers);
}

bool MenuLit(const ShownScreen& screen, int item, Palette palette) {
    for (int i = 1; i <= 5; ++i) {
        const int row = 6 + i;
        if (i == item) {
            if (screen.Text(24, row, 24) != kLitLabels[i - 1]) return false;
            // Only the lit item's colour is checked; the others are matched by text alone.
            for (int c = 24; c < 48; ++c) {
                if (screen.At(c, row).fg != Foreground(palette, 15)) return false;
            }
        } else if (screen.Text(24, row, 24) != kPictureLabels[i - 1]) {
            return false;
        }
    }
    return true;
}

ExpectedScreen ExpectedTitle(const ShownScreen& shown) {
    ExpectedScreen title = ArtScreen("title");
    title.Put(1, 1, "[", 0x0F);
    title.Put(2, 1, "■", 0x07);
    title.Put(3, 1, "Press a Key To Continue", 0x08);
    title.Put(26, 1, "■", 0x07);
    title.Put(27, 1, "] ", 0x0F);
    // Stays in place when column 29 holds none of the frames, so the expected cell then matches no
    // single glyph.
    std::string spinner = "(a spinner frame)";
    for (std::string_view frame : kSpinnerFrames) {
        if (shown.At(29, 1).glyph == frame) spinner = frame;
    }
    title.At(29, 1) = ExpectedCell{spinner, 0x04};
    return title;
}

ExpectedScreen ExpectedMenu() {
    ExpectedScreen menu = ArtScreen("menu");
    menu.Put(24, 7, kLitLabels[0], 0x0F);
    return menu;
}

bool TitleWaiting(const TerminalModel& model) {
    if (ModelText(model, 1, 1, 28) != "[■Press a Key To Continue■] ") return false;
    const std::string spinner = ModelText(model, 29, 1, 1);
    return std::find(std::begin(kSpinnerFrames), std::end(kSpinnerFrames), spinner) != std::end(kSpinnerFrames);
}

int LitItem(const TerminalModel& model) {
    // Built on the first call and kept for later ones.
    static const ExpectedScreen menu = ArtScreen("menu");
    int lit = 0;
    for (int item = 1; item <= 5; ++item) {
        const int row = 6 + item;
        const std::string shown = ModelText(model, 24, row, 24);
        bool white = true;
        for (int c = 24; c < 48; ++c) white = white && model.At(row, c).fg == 15;
        std::string picture;
        for (int c = 24; c < 48; ++c) picture += menu.At(c, row).glyph;
        if (shown == kLitLabels[item - 1] && white) {
            // Two lit items at once count as none.
            if (lit != 0) return 0;
            lit = item;
        } else if (shown != picture) {
            return 0;
        }
    }
    return lit;
}

bool FormShown(const TerminalModel& model, const FormKind& form) {
    const ExpectedScreen art = ArtScreen(form.art);
    for (int r = 1; r <= 25; ++r) {
        for (int c = 1; c <= 80; ++c) {
            // Glyphs only; colours are not compared.
            if (ModelText(model, c, r, 1) != art.At(c, r).glyph) return false;
        }
    }
    return model.CursorVisible() && model.CursorColumn() == form.first_column &&
           model.CursorRow() == form.first_row;
}

}  // namespace e2e
