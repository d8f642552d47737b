// The application model: the table of kinds, the names of the fields as their
// pictures show them, and the application file written and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>

#include "model/application_file.h"
#include "model/kinds.h"
#include "core/unpack.h"

namespace appgen::model {

void PrintTo(const Kind* kind, std::ostream* os) { *os << kind->name; }

namespace {

std::string TestName(const ::testing::TestParamInfo<const Kind*>& info) {
    std::string name(info.param->name);
    for (char& c : name) {
        if (c == '-') c = '_';
    }
    return name;
}

// --------------------------------------------------------------- the table

TEST(Kinds, TheLogNamesAndTheNounsStayAsStoredLogsAndTheStaffKnowThem) {
    std::vector<std::string> names, nouns;
    for (const Kind& kind : Kinds()) {
        names.emplace_back(kind.name);
        nouns.push_back(Noun(kind));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"artist", "coder", "carrier", "bbs-site"}));
    EXPECT_EQ(nouns, (std::vector<std::string>{"artist", "coder", "carrier", "BBS site"}));
}

// A file's title line tells its kind, its extension keeps it apart from the
// others' files, and its log name finds it again.
TEST(Kinds, EachIsFoundByItsTitleAndNameAndNoneSharesThemOrAnExtension) {
    std::set<std::string_view> names, titles, extensions;
    for (const Kind& kind : Kinds()) {
        EXPECT_TRUE(names.insert(kind.name).second) << kind.name;
        EXPECT_TRUE(titles.insert(kind.title).second) << kind.name;
        EXPECT_TRUE(extensions.insert(kind.extension).second) << kind.name;
        EXPECT_EQ(KindOfTitle(kind.title), &kind);
        EXPECT_EQ(KindNamed(kind.name), &kind);
        EXPECT_GE(AnswerSetSlots(kind.answer_set), kind.fields.size()) << kind.name;
        EXPECT_LT(kind.answer_set, AnswerSetCount());
    }
    EXPECT_EQ(KindOfTitle(" ARTIST APP"), nullptr);
    EXPECT_EQ(KindNamed("BBS site"), nullptr);
}

TEST(Kinds, APromptIsTheNameWithACapital) {
    const Kind& bbs = *KindNamed("bbs-site");
    EXPECT_EQ(FieldPrompt(Kinds()[0].fields[0]), "Handle");
    EXPECT_EQ(FieldPrompt(bbs.fields[13]), "BBS #");
    EXPECT_EQ(FieldPrompt(Kinds()[0].fields[9]), "Message to staff, line 1 of 4");
}

// ------------------------------------------------- field names and pictures

// A form's picture as characters, with the fields of its table.
class Picture {
public:
    explicit Picture(const Kind& kind) : kind_(kind) { UnpackScreen(*kind.picture, cells_); }

    // What the picture says beside and above field `index`: the text to its
    // left in its cell of the box (from the box's border or the end of an
    // earlier field on the row), the title of the box around it, the row just
    // above when that row holds no field of its own in the cell (a question
    // over two rows), and, for a field with no words to its left (a blank line
    // of a box, "1:"), the lines between the box's title and the field.
    std::string Context(std::size_t index) const {
        const Field& f = kind_.fields[index];
        const int row = f.row, column = f.column;
        int left = 0, right = kScreenColumns + 1;
        for (int c = column - 1; c >= 1; --c) {
            if (At(c, row) == kVertical) {
                left = c;
                break;
            }
        }
        for (int c = column + 1; c <= kScreenColumns; ++c) {
            if (At(c, row) == kVertical) {
                right = c;
                break;
            }
        }
        int start = left;
        for (const Field& other : kind_.fields) {
            const int end = other.column + other.limit - 2;
            if (other.row == row && other.column > left && other.column < column && end < column) start = std::max(start, end);
        }
        const std::string beside = Text(row, start + 1, column - 1);
        std::string context = beside;

        int title_row = 0;
        for (int c = column - 1; c >= 1 && title_row == 0; --c) {
            if (At(c, row) != kVertical) continue;
            int r = row - 1;
            while (r >= 1 && At(c, r) == kVertical) --r;
            if (r >= 1 && At(c, r) == kTopLeft) {
                title_row = r;
                int end = c + 1;
                while (end < kScreenColumns && At(end, r) != kTopRight) ++end;
                context.append(" ").append(Text(r, c, end));
            }
        }

        bool field_above = false;
        for (const Field& other : kind_.fields) {
            field_above |= other.row == row - 1 && other.column > left && other.column < right;
        }
        if (row > 1 && !field_above) context.append(" ").append(Text(row - 1, left + 1, right - 1));

        if (std::none_of(beside.begin(), beside.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); })) {
            for (int r = title_row + 1; r < row; ++r) context.append(" ").append(Text(r, left + 1, right - 1));
        }
        return context;
    }

private:
    static constexpr std::uint8_t kVertical = 0xB3, kTopRight = 0xBF, kTopLeft = 0xDA;

    std::uint8_t At(int column, int row) const {
        return cells_[static_cast<std::size_t>((row - 1) * kScreenColumns + column - 1)].character;
    }
    // Columns `from` to `to` of `row`, box characters as blanks.
    std::string Text(int row, int from, int to) const {
        std::string text;
        for (int c = std::max(from, 1); c <= std::min(to, kScreenColumns); ++c) {
            const std::uint8_t ch = At(c, row);
            text += ch >= 0xB3 && ch <= 0xDA ? ' ' : static_cast<char>(ch);
        }
        return text;
    }

    const Kind& kind_;
    ScreenBuffer cells_{};
};

// The words of a text, in lower case: letters, digits and '#'.
std::set<std::string> Words(std::string_view text) {
    std::set<std::string> words;
    std::string word;
    for (char c : text) {
        const bool part = std::isalnum(static_cast<unsigned char>(c)) || c == '#';
        if (part) word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!part && !word.empty()) words.insert(std::exchange(word, {}));
    }
    if (!word.empty()) words.insert(word);
    return words;
}

class EveryKind : public ::testing::TestWithParam<const Kind*> {};

TEST_P(EveryKind, EachFieldIsNamedByTheTextBesideOrAboveItOnItsPicture) {
    const Kind& kind = *GetParam();
    const Picture picture(kind);
    std::set<std::string_view> names;
    std::map<std::string, std::vector<int>> lines;  // a box's lines: their numbers in field order
    std::map<std::string, int> counts;
    for (std::size_t i = 0; i < kind.fields.size(); ++i) {
        const std::string name(kind.fields[i].name);
        EXPECT_TRUE(names.insert(kind.fields[i].name).second) << "field " << i + 1 << ": " << name << " twice";
        std::string stem = name;
        int number = 0, count = 0;
        const std::size_t at = name.rfind(", line ");
        if (at != std::string::npos && std::sscanf(name.c_str() + at, ", line %d of %d", &number, &count) == 2) {
            stem = name.substr(0, at);
            lines[stem].push_back(number);
            counts[stem] = count;
        }
        const std::string context = picture.Context(i);
        const auto words = Words(context);
        ASSERT_FALSE(Words(stem).empty()) << name;
        for (const std::string& word : Words(stem)) {
            EXPECT_TRUE(words.count(word)) << kind.name << " field " << i + 1 << " \"" << name << "\": no \"" << word
                                           << "\" in \"" << context << "\"";
        }
    }
    for (const auto& [stem, numbers] : lines) {
        std::vector<int> expected(static_cast<std::size_t>(counts[stem]));
        for (std::size_t k = 0; k < expected.size(); ++k) expected[k] = static_cast<int>(k) + 1;
        EXPECT_EQ(numbers, expected) << kind.name << ": the lines of \"" << stem << "\"";
    }
}

// --------------------------------------------------------- the file itself

// Answers of every length from 1 to the field's most, of every code a field
// takes (all but Backspace and CR: a line feed, code 0 and └──■'s own bytes
// among them), in a set larger than the form.
std::vector<ShortText> Answers(const Kind& kind, bool full) {
    std::vector<ShortText> answers(AnswerSetSlots(kind.answer_set), ShortText("other kind"));
    int code = 0;
    for (std::size_t i = 0; i < kind.fields.size(); ++i) {
        std::string text;
        const std::size_t length = full ? kind.fields[i].MostCharacters() : 1 + i % kind.fields[i].MostCharacters();
        while (text.size() < length) {
            if (code != 8 && code != 13) text += static_cast<char>(code);
            code = (code + 1) % 256;
        }
        answers[i] = ShortText(text);
    }
    return answers;
}

TEST_P(EveryKind, TheWrittenFileReadsBackAsItsKindWithEveryAnswerByField) {
    const Kind& kind = *GetParam();
    for (bool full : {true, false}) {
        const auto answers = Answers(kind, full);
        const std::string bytes = WriteApplication(kind, answers);

        std::string expected = std::string(kind.title) + "\r\n" + std::string(80, '-') + "\r\n";
        for (std::size_t i = 0; i < kind.fields.size(); ++i) {
            expected += "\xC0\xC4\xC4\xFE" + std::string(answers[i].View()) + "\r\n";
        }
        EXPECT_EQ(bytes, expected);

        const Result<ApplicationFile> read = ReadApplication(bytes);
        ASSERT_TRUE(read) << read.failure().Message();
        const ApplicationFile& file = *read;
        EXPECT_EQ(file.kind, &kind);
        ASSERT_EQ(file.answers.size(), kind.fields.size());
        for (std::size_t i = 0; i < kind.fields.size(); ++i) {
            EXPECT_EQ(file.answers[i], answers[i]) << kind.fields[i].name;
        }
    }
}

// One more character than a field takes, in each field in turn: the reader
// names that field's line.
TEST_P(EveryKind, AnAnswerLongerThanItsFieldIsRefusedOnItsLine) {
    const Kind& kind = *GetParam();
    for (std::size_t i = 0; i < kind.fields.size(); ++i) {
        auto answers = Answers(kind, true);
        answers[i] = ShortText(std::string(kind.fields[i].MostCharacters() + 1, 'x'));
        const Result<ApplicationFile> read = ReadApplication(WriteApplication(kind, answers));
        ASSERT_FALSE(read) << kind.fields[i].name;
        EXPECT_EQ(read.failure().what, "line " + std::to_string(i + 3));
        EXPECT_EQ(read.failure().cause, Cause::kBadData);
    }
}

std::vector<const Kind*> TableRows() {
    std::vector<const Kind*> rows;
    for (const Kind& kind : Kinds()) rows.push_back(&kind);
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Table, EveryKind, ::testing::ValuesIn(TableRows()), TestName);

}  // namespace
}  // namespace appgen::model
