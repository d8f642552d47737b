// The staff's review console: the list, the form of one application, and the
// note of a decision.
#include "staff/review_screen.h"

#include <algorithm>
#include <string>

#include "console/console.h"
#include "core/cp437.h"
#include "core/keycodes.h"
#include "input/fieldeditor.h"
#include "model/application_file.h"
#include "staff/show.h"

namespace appgen::staff {
namespace {

constexpr int kFirstRow = 4;    // the first application's row
// Rows 4 to 21, which leaves row 22 blank above the message. Raising kFirstRow or this must keep
// their sum at most kMessageRow, or the message overwrites an application.
constexpr int kRows = 18;       // applications on the screen at once
constexpr int kMessageRow = 23;
constexpr int kKeysRow = 24;
// Code page 437 characters take at most 3 bytes in UTF-8, so 60 of them make at most 180 bytes and
// stay within kLongestNote.
constexpr int kNoteLimit = 61;  // as ReadField takes it: at most 60 characters

// Text from outside (a file name, a note) as code page 437 codes, each
// character the screen cannot show as '?'.
std::string Cp437Of(std::string_view utf8) {
    // Refusing the control codes makes TextToCp437 put '?' in their place, so a file name or a
    // note cannot bring one to the console.
    const auto glyph = [](std::uint8_t code) -> std::optional<std::uint8_t> {
        if (IsCp437ControlCode(code)) return std::nullopt;
        return code;
    };
    return TextToCp437(utf8, glyph, '?').codes;
}

// `text` in exactly `width` cells: cut with '~', or padded with blanks.
std::string Cell(std::string text, std::size_t width) {
    // Counts bytes as cells, which holds for code page 437 only. Text in UTF-8 has to go through
    // Cp437Of first, or the columns after it shift.
    if (text.size() > width) {
        text.resize(width);
        if (width > 0) text.back() = '~';
    }
    text.append(width - text.size(), ' ');
    return text;
}

int StateColour(model::Verdict verdict) {
    switch (verdict) {
        case model::Verdict::kAccepted: return kLightGreen;
        case model::Verdict::kDeclined: return kLightRed;
        case model::Verdict::kHeld: return kYellow;
        case model::Verdict::kPending: break;
    }
    // Pending comes here, as would any value outside the four cases.
    return kLightGrey;
}

// Leaves the cursor after the text and the colours set. DecideWithNote relies on this: the note is
// typed right behind the prompt it writes.
void Write(int column, int row, int colour, int background, std::string_view text) {
    MoveCursor(column, row);
    SetTextColor(colour);
    SetTextBackground(background);
    WriteText(ShortText(text));
}

// Row `row` blank from `column` to the right edge, in black.
void Blank(int row, int column = 1) { Write(column, row, kLightGrey, kBlack, std::string(81 - column, ' ')); }

void DrawRow(const ReviewItem& item, int row, bool lit) {
    const int background = lit ? kBlue : kBlack;
    const int colour = lit ? kWhite : kLightGrey;
    const std::string note = item.history.empty() ? std::string() : Cp437Of(item.history.back().note);
    // These cells come to 50: 3 + 9 + 1 + 13 + 1 + 16 + 1 + 4 + 1 + 1. The state is then written
    // from column 50, over the last blank, and takes 10 cells up to 59; the note fills 60 to 80. A
    // changed width must be carried over to these columns and to the heading in DrawList.
    Write(1, row, colour, background,
          Cell(lit ? " \x10 " : "   ", 3) + Cell(model::Noun(*item.kind), 9) + ' ' + Cell(Cp437Of(item.file), 13) +
              ' ' + Cell(item.handle, 16) + ' ' + Cell(item.age, 4) + ' ' + ' ');
    Write(50, row, lit ? kWhite : StateColour(item.State()), background,
          Cell(std::string(model::VerdictName(item.State())), 9) + ' ');
    Write(60, row, colour, background, Cell(note, 21));
}

void DrawList(const std::vector<ReviewItem>& items, std::size_t lit, std::size_t top,
              std::string_view message) {
    SetTextBackground(kBlack);
    SetTextColor(kLightGrey);
    ClearScreen();
    HideCursor();
    Write(1, 1, kWhite, kBlue, Cell(" Applications, newest first", 80));
    Write(1, 3, kYellow, kBlack, "   KIND      FILE          HANDLE           AGE  STATE     NOTE");
    if (items.empty()) Write(4, kFirstRow, kLightGrey, kBlack, "No applications yet.");
    // Draws the window of at most kRows items that starts at `top`. The caller must already have
    // moved `top` so that `lit` falls inside it, or no row is shown as lit.
    for (int r = 0; r < kRows && top + static_cast<std::size_t>(r) < items.size(); ++r) {
        const std::size_t index = top + static_cast<std::size_t>(r);
        DrawRow(items[index], kFirstRow + r, index == lit);
    }
    Write(1, kMessageRow, kLightCyan, kBlack, Cell(std::string(message), 79));
    Write(1, kKeysRow, kDarkGrey, kBlack,
          "\x18\x19 move  Enter show  A accept  D decline  H hold  L read again  Q quit");
}

// Asks for the note of `verdict` on `item` and decides; the message to show.
std::string DecideWithNote(const ReviewDesk& desk, ReviewItem& item, model::Verdict verdict) {
    // The message row may still hold a longer text, whose end would otherwise show behind the
    // prompt.
    Blank(kMessageRow);
    const std::string word = verdict == model::Verdict::kAccepted   ? "Accept"
                             : verdict == model::Verdict::kDeclined ? "Decline"
                                                                    : "Hold";
    const std::string prompt = Cell(word + " " + Cp437Of(item.file), 18) + " note: ";
    Write(1, kMessageRow, kYellow, kBlack, prompt);
    SetTextColor(kLightCyan);
    ShowCursor();
    const ShortText note = ReadField(kNoteLimit);
    HideCursor();
    // A note that is the Escape code alone means that the staff gave up. An empty note does not:
    // it goes on and decides without one.
    if (note.Length() == 1 && note[0] == keys::kEscape) return "Nothing decided.";
    std::string typed;
    for (std::size_t i = 0; i < note.Length(); ++i) {
        char bytes[4];
        // The field gives code page 437, while notes are kept in UTF-8, so each code is converted
        // by itself. EncodeUtf8 returns how many of the bytes it filled, and only those are
        // appended.
        const int n = EncodeUtf8(Cp437ToUnicode(note[i]), bytes);
        typed.append(bytes, static_cast<std::size_t>(n));
    }
    // Returns before the mail, so a decision that was refused or could not be written is never
    // announced to the group.
    if (auto failure = Decide(desk, item, verdict, typed)) return "Not decided: " + Cp437Of(failure->Message());
    const std::optional<std::string> mailed = MailDecision(desk, item);
    return Cp437Of(item.file) + " " + std::string(model::VerdictName(verdict)) +
           (mailed ? "; " + Cp437Of(*mailed) : std::string()) + ".";
}

std::optional<model::Verdict> VerdictOfKey(std::uint8_t code) {
    switch (code) {
        case 'a': case 'A': return model::Verdict::kAccepted;
        case 'd': case 'D': return model::Verdict::kDeclined;
        case 'h': case 'H': return model::Verdict::kHeld;
        default: return std::nullopt;
    }
}

}  // namespace

// Each turn brings `lit` and `top` back into range, draws the list, reads one key and acts on it.
// The actions only change the state or leave a message; the next turn shows it. A decision does
// not load the list again: Decide adds it to the item in place.
void RunReviewScreen(const ReviewDesk& desk) {
    std::vector<ReviewItem> items;
    std::string message;
    const auto load = [&] {
        Result<std::vector<ReviewItem>> loaded = LoadReview(desk.directory, desk.maildir, desk.skipped);
        if (loaded) {
            items = std::move(*loaded);
        } else {
            // The items loaded before stay on the screen, so a failed read does not empty the
            // list.
            message = "Cannot read the spool: " + Cp437Of(loaded.failure().Message());
        }
    };
    load();
    std::size_t lit = 0, top = 0;
    for (;;) {
        // Reading again may have shortened the list: with the tenth item lit and only four left,
        // `lit` goes from 9 to 3.
        if (!items.empty()) lit = std::min(lit, items.size() - 1);
        if (lit < top) top = lit;
        // Scrolls just far enough to make the lit item the last row: with `lit` at 20 and `top` at
        // 0, `top` becomes 3 and items 3 to 20 are shown.
        if (lit >= top + kRows) top = lit - kRows + 1;
        DrawList(items, lit, top, message);
        // Cleared once drawn, so a message lasts until the next key. It has to come after DrawList
        // and before the key's action, which may set a new one.
        message.clear();
        const KeyPress key = ReadKey();
        std::uint8_t code = key.code;
        if (code == keys::kExtended) {
            // Such a key comes as two codes, and the second tells which it is. It is handled fully
            // in this branch, so it is never compared with the command letters below.
            code = ReadKeyCode();
            const std::size_t last = items.empty() ? 0 : items.size() - 1;
            if (code == keys::kUp && lit > 0) --lit;
            if (code == keys::kDown && lit < last) ++lit;
            if (code == keys::kHome) lit = 0;
            if (code == keys::kEnd) lit = last;
            // The index is unsigned, so the comparison comes first: from 25 it goes to 7, while
            // from 10 the subtraction would wrap around, and it goes to 0.
            if (code == keys::kPageUp) lit = lit > kRows ? lit - kRows : 0;
            if (code == keys::kPageDown) lit = std::min(last, lit + kRows);
            continue;
        }
        if (key.glyph) continue;
        if (code == 'q' || code == 'Q' || code == keys::kEscape) return;
        if (code == 'l' || code == 'L') {
            load();
            continue;
        }
        // From here on every command needs an item; with an empty list items[lit] would be out of
        // range.
        if (items.empty()) continue;
        ReviewItem& item = items[lit];
        if (code == keys::kEnter) {
            const Result<model::ApplicationFile> parsed = model::ReadApplication(item.bytes);
            if (const model::ApplicationFile* application = parsed ? &*parsed : nullptr) {
                DrawApplication(*application);
                // The form waits for a single key: A, D or H decides on the application shown, and
                // any other goes back to the list.
                const KeyPress shown = ReadKey();
                std::uint8_t c = shown.code;
                if (c == keys::kExtended) {
                    // The second code of the key is read and dropped. Left waiting, it would reach
                    // the main loop as a key of its own and could be taken for a command letter.
                    ReadKeyCode();
                    continue;
                }
                if (const auto verdict = VerdictOfKey(c)) message = DecideWithNote(desk, item, *verdict);
            }
            continue;
        }
        if (const auto verdict = VerdictOfKey(code)) message = DecideWithNote(desk, item, *verdict);
    }
}

}  // namespace appgen::staff
