/*
 * Builds the prompts and messages of the line mode and turns a typed Line into a menu number, an
 * answer or the sentence to say instead. The parsers return a variant, so a caller asks again when
 * it holds a string. Menu text and menu parsing number the same item list, which keeps the printed
 * numbers and the accepted ones in step. Answers are measured with the codes LineInput counted but
 * did not keep, so an over-long line is refused with its true length rather than cut.
 */
#include "plain/conversation.h"

#include "core/cp437.h"

namespace appgen::plain {
namespace {

std::string Characters(std::size_t n) { return std::to_string(n) + (n == 1 ? " character" : " characters"); }

// Changes A to Z only, whatever the locale; other characters come back as they are.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The menu's items in order: the kinds' names, then "quit".
std::vector<std::string> MenuItems(std::span<const model::Kind> kinds) {
    // Quit goes last, so its number is one more than the number of kinds.
    std::vector<std::string> items;
    for (const model::Kind& kind : kinds) items.push_back(model::Noun(kind));
    items.emplace_back("quit");
    return items;
}

}  // namespace

std::vector<std::string> Wrap(std::string_view text) {
    std::vector<std::string> lines;
    while (text.size() > kLineWidth) {
        // The search includes index 79, so a word that ends exactly at the 79th character stays on
        // its line. With no space to break at, or only one at the very start, which would give an
        // empty line, the cut falls at 79.
        std::size_t cut = text.rfind(' ', kLineWidth);
        if (cut == std::string_view::npos || cut == 0) cut = kLineWidth;
        lines.emplace_back(text.substr(0, cut));
        text.remove_prefix(cut);
        while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    }
    // Runs for empty text too, so the result has at least one line.
    lines.emplace_back(text);
    return lines;
}

std::string Shown(std::string_view cp437, OutputEncoding encoding) {
    std::string out;
    for (const char ch : cp437) {
        // Made unsigned first: where char is signed, codes from 128 up would be negative and pass
        // the `< 0x80` test below as control codes.
        const auto c = static_cast<std::uint8_t>(ch);
        if (c >= 0x20 && c < 0x7F) {
            out += ch;
        } else if (c < 0x80) {
            out += '?';
        } else if (encoding == OutputEncoding::kCp437) {
            out += ch;
        } else {
            char utf8[4];
            out.append(utf8, static_cast<std::size_t>(EncodeUtf8(Cp437ToUnicode(c), utf8)));
        }
    }
    return out;
}

std::string TitleLine() { return "appgen, the application generator of Neon Xeno Sketches (NXS)"; }

std::string TitleLine(std::string_view group) { return "appgen, the application generator of " + std::string(group); }

std::string MenuLine() { return MenuLine(model::Kinds()); }

std::string MenuLine(std::span<const model::Kind> kinds) {
    std::string line;
    const auto items = MenuItems(kinds);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) line += ", ";
        line += std::to_string(i + 1) + " " + items[i];
    }
    return line;
}

std::string MenuPrompt() { return "Your choice (its number or name): "; }

std::variant<int, std::string> ParseMenuChoice(const Line& line) { return ParseMenuChoice(line, model::Kinds()); }

std::variant<int, std::string> ParseMenuChoice(const Line& line, std::span<const model::Kind> kinds) {
    std::string typed;
    for (const LineCode& code : line.codes) {
        // Glyphs and codes from 128 up are skipped, not refused, so the rest of the line can still
        // name an item.
        if (!code.glyph && code.code < 0x80) typed += Lower(static_cast<char>(code.code));
    }
    while (!typed.empty() && typed.front() == ' ') typed.erase(0, 1);
    while (!typed.empty() && typed.back() == ' ') typed.pop_back();
    const auto items = MenuItems(kinds);
    const std::string again = "Type a number from 1 to " + std::to_string(items.size()) + ", or a name.";
    // An empty string is a start of every name, so it must be turned away before the matching
    // below.
    if (typed.empty() || line.more > 0) return again;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Compared as text, so "1" picks item 1 but "01" does not.
        if (typed == std::to_string(i + 1)) return static_cast<int>(i + 1);
    }
    std::vector<std::size_t> matches;
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::string name;
        for (const char c : items[i]) name += Lower(c);
        // Any start of a name will do, in either case, as both sides are lowered; the choice
        // counts only if exactly one item matches.
        if (name.starts_with(typed)) matches.push_back(i);
    }
    if (matches.size() == 1) return static_cast<int>(matches[0] + 1);
    if (matches.size() > 1) {
        std::string which;
        for (std::size_t k = 0; k < matches.size(); ++k) {
            // Three matches read "a, b or c": the comma comes before the second, " or " before the
            // last.
            if (k > 0) which += k + 1 == matches.size() ? " or " : ", ";
            which += std::to_string(matches[k] + 1) + " " + items[matches[k]];
        }
        return "That could be " + which + ": type more of the name, or its number.";
    }
    return again;
}

std::string FormIntroduction(const model::Kind& kind) {
    const std::size_t n = kind.fields.size();
    return std::string(kind.display_name) + " application: " + std::to_string(n) +
           (n == 1 ? " question follows" : " questions follow") + ", then the file's name.";
}

std::string QuestionPrompt(const model::Field& field) {
    return model::FieldPrompt(field) + " (up to " + Characters(field.MostCharacters()) + "): ";
}

std::string NamePrompt(const model::Kind& kind) {
    return "Name of the file, " + std::to_string(kShortestName) + " to " + std::to_string(kLongestName) +
           " characters (" + std::string(kind.extension) + " is added): ";
}

std::variant<ShortText, std::string> TakeAnswer(const Line& line, std::size_t most, Entry entry) {
    std::string text;
    for (const LineCode& code : line.codes) {
        // Skipped glyphs are left out of the length below as well, so they do not count against
        // the limit.
        if (code.glyph && !(entry == Entry::kFileName && NameGlyph(code.code))) continue;
        text += static_cast<char>(code.code);
    }
    // A line of 300 plain characters arrives as 256 codes with `more` at 44, and is reported as
    // 300. Left-over glyphs count only for a file name, the one entry that holds them.
    const std::size_t length = text.size() + line.more + (entry == Entry::kFileName ? line.more_glyphs : 0);
    const std::size_t least = entry == Entry::kFileName ? kShortestName : 1;
    if (length == 0) {
        return std::string(entry == Entry::kFileName ? "A file needs a name." : "This question needs an answer.");
    }
    if (length < least || length > most) {
        const std::string takes =
            least > 1 ? std::to_string(least) + " to " + std::to_string(most) : "up to " + std::to_string(most);
        return "That is " + Characters(length) + "; this one takes " + takes + ". Please try again.";
    }
    ShortText answer;
    // Reached only when the length fits. LineInput starts counting instead of keeping only after
    // 256 codes of a sort, so with `most` no greater than that, `text` is the whole answer.
    answer.Assign(text);
    return answer;
}

}  // namespace appgen::plain
