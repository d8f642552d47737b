// The program as a user sees it, for the tests and benchmarks that run it as
// a black box (end to end, under load, the benchmarks): the four kinds of
// application in the menu's order, and the exact bytes of the file each
// writes. Written from what a user sees and from the file's description, not
// from the program's table of kinds or its writer, so that a change there
// shows here as a difference. Header only, with nothing of the program: the
// load tests link none of it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace appgen::testing {

struct BlackBoxKind {
    const char* name;       // as the tests name it
    int item;               // its item on the menu
    int fields;             // how many answers its file holds
    const char* title;      // line 1 of its file
    const char* extension;
    const char* art;        // the art file of its form's picture
    int first_column, first_row;  // where its first answer goes
};

inline constexpr BlackBoxKind kBlackBoxKinds[4] = {
    {"Artist", 1, 24, "           ARTIST APP", ".ART", "artist", 11, 3},
    {"Coder", 2, 27, "     CODER APP", ".COD", "coder", 11, 3},
    {"Carrier", 3, 24, " CARRIER APP", ".CAR", "carrier", 11, 3},
    {"BbsSite", 4, 28, "BBS SITE APP", ".DIS", "bbssite", 10, 4},
};

// The answer lines' lead (└──■ in code page 437) and the rule under the title.
inline constexpr std::string_view kAnswerLead = "\xC0\xC4\xC4\xFE";
inline const std::string kRule(80, '-');

// The bytes of an application file: its title, the rule and one line per
// answer, each ended by CR LF.
inline std::string ApplicationBytes(std::string_view title, const std::vector<std::string>& answers) {
    std::string bytes = std::string(title) + "\r\n" + kRule + "\r\n";
    for (const std::string& answer : answers) bytes += std::string(kAnswerLead) + answer + "\r\n";
    return bytes;
}

}  // namespace appgen::testing
