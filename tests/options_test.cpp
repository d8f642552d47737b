// The command line: the table of options read the way the program reads it,
// the messages that point at the options at fault, and --help and the
// manual held to the table (every option, its value, its range, and in the
// synopses only beside the actions that use it).
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "shell/options.h"

namespace appgen {
namespace {

// Puts the program's name in argv[0], as a shell would, so that a case lists only what follows it.
// Both vectors are gone once a call is over, but the arguments the tests give are string literals
// and outlive any result.
Result<Options> Parse(const std::vector<const char*>& args) {
    std::vector<const char*> argv = {"appgen"};
    argv.insert(argv.end(), args.begin(), args.end());
    return ParseOptions(static_cast<int>(argv.size()), argv.data());
}

// Each argument is followed by a blank, the last one too, so a message can go straight on after it
// ("--show a was taken").
std::string Shown(const std::vector<const char*>& args) {
    std::string shown;
    for (const char* a : args) shown += std::string(a) + " ";
    return shown;
}

// Refused command lines, each with the whole message it gets.
TEST(Options, RefusalsNameTheOptionsAtFault) {
    // Each message is compared as a whole, so a change of wording in the parser has to be made
    // here as well. The numbers stand one step outside a range: 0 and 601 for 1 to 600, 109 for
    // 110 to 921600.
    const struct {
        std::vector<const char*> args;
        const char* message;
    } cases[] = {
        {{"--show", "a", "--list", "b"}, "--show and --list cannot go together"},
        {{"--list", "a", "--list", "b"}, "--list cannot be given twice"},
        {{"--show", "a", "--help"}, "--show and --help cannot go together"},
        {{"--spool", "d", "--sendmail", "/bin/true"}, "--sendmail needs --mail ADDRESS"},
        {{"--sendmail", "/bin/true"}, "--sendmail needs --mail ADDRESS"},
        {{"--spool", "d", "--mail-timeout=5"}, "--mail-timeout needs --mail ADDRESS"},
        {{"--mail", "staff@example.org"}, "--mail needs --spool DIR"},
        {{"--spool-per-hour", "0"}, "--spool-per-hour needs --spool DIR"},
        {{"--mail-pending", "d"}, "--mail-pending needs --mail ADDRESS"},
        {{"--show", "F.ART", "--spool", "d"}, "--spool does not go with --show"},
        {{"--list", "d", "--charset", "cp437"}, "--charset does not go with --list"},
        {{"--list", "d", "--plain"}, "--plain does not go with --list"},
        {{"--mail-pending", "d", "--mail", "a@example.org", "--spool", "s"}, "--spool does not go with --mail-pending"},
        {{"--show", "F.ART", "--mail", "a@example.org"}, "--mail does not go with --show"},
        {{"--kind", "coder"}, "--kind goes with --list"},
        {{"--format", "json"}, "--format goes with --show or --list"},
        {{"--door-connect", "5000"}, "--door-connect needs --door DROPFILE"},
        {{"--mail-timeout", "0"}, "--mail-timeout takes seconds from 1 to 600, not '0'"},
        {{"--mail-timeout", "601"}, "--mail-timeout takes seconds from 1 to 600, not '601'"},
        {{"--idle-timeout", "86401"}, "--idle-timeout takes seconds from 1 to 86400, not '86401'"},
        {{"--spool-min-inodes", "1099511627777"},
         "--spool-min-inodes takes a number from 0 to 1099511627776, not '1099511627777'"},
        {{"--baud", "109"}, "--baud takes bits a second from 110 to 921600, not '109'"},
        {{"--format", "xml"}, "--format takes text, json, csv or xlsx, not 'xml'"},
        {{"--telnet", "yes"}, "--telnet takes on or off, not 'yes'"},
        {{"--door", "x", "--door-connect", "::1:80"}, "--door-connect takes PORT or HOST:PORT, not '::1:80'"},
        {{"--door", "x", "--door-connect", "[::1]:0"}, "--door-connect takes PORT or HOST:PORT, not '[::1]:0'"},
        {{"--door", "x", "--door-connect", "[::1]"}, "--door-connect takes PORT or HOST:PORT, not '[::1]'"},
        {{"--spool", ""}, "option '--spool' needs a value"},
        {{"--spool"}, "option '--spool' needs a value"},
        {{"--version=2"}, "option '--version=2' takes no value"},
    };
    for (const auto& c : cases) {
        const auto parsed = Parse(c.args);
        // An accepted line ends the whole test here, because the next check reads a failure that
        // only a refused line has. A wrong message lets the other cases go on.
        ASSERT_FALSE(parsed) << Shown(c.args) << "was taken";
        EXPECT_EQ(parsed.failure().Message(), c.message) << Shown(c.args);
    }
}

// Command lines the README, the manual, the recipes and the tests give.
TEST(Options, TheDocumentedCommandLinesAreTaken) {
    // Only acceptance is checked, not the values read. Several lines hold the ends of a range,
    // which must be taken: 1 and 600 for --mail-timeout, 110 and 921600 for --baud. --help may
    // stand with --door, though not with another action such as --show.
    const std::vector<const char*> lines[] = {
        {"--spool", "/var/spool/appgen", "--mail", "staff@example.org", "--idle-timeout", "300"},
        {"--spool=/srv/apply", "--spool-min-free", "0", "--spool-min-inodes", "0", "--spool-per-hour", "0"},
        {"--spool", "s", "--mail", "a@example.org", "--mail-from", "b@example.org", "--sendmail", "/bin/cat",
         "--mail-timeout", "600"},
        {"--mail-pending", "/var/spool/appgen", "--mail", "staff@example.org", "--sendmail", "/bin/cat",
         "--mail-timeout", "1", "--mail-from", "b@example.org"},
        {"--door", "d", "--door-connect", "127.0.0.1:5000", "--telnet", "on", "--plain", "--baud", "921600"},
        {"--show", "F.ART", "--charset", "cp437"},
        {"--show", "F.ART", "--format", "json"},
        {"--show", "F.ART", "--plain"},
        {"--show", "F.ART", "--full-screen"},
        {"--list", "d", "--kind", "coder"},
        {"--list", "d", "--format=csv", "--kind", "bbs-site"},
        {"--full-screen", "--charset", "utf8", "--idle-timeout", "1", "--baud", "110"},
        {"--help", "--door", "d"},
        {"-h"},
        {"--version"},
    };
    for (const auto& args : lines) {
        const auto parsed = Parse(args);
        // A refused line does not stop the loop, so one run shows all of them with their messages.
        EXPECT_TRUE(parsed) << Shown(args) << ": " << (parsed ? "" : parsed.failure().Message());
    }
}

// An IPv6 board in brackets: the port is after the last colon.
TEST(Options, DoorConnectTakesIpv6InBrackets) {
    // In "[fe80::1:2]:65535" the brackets keep the address's own last group, 2, from being read as
    // a port, and the host comes back without them. A port alone, as in the last case, gets the
    // host 127.0.0.1.
    const struct {
        const char* given;
        const char* host;
        int port;
    } cases[] = {
        {"[::1]:5000", "::1", 5000},
        {"[fe80::1:2]:65535", "fe80::1:2", 65535},
        {"10.0.0.2:23", "10.0.0.2", 23},
        {"1", "127.0.0.1", 1},
    };
    for (const auto& c : cases) {
        const auto parsed = Parse({"--door", "d", "--door-connect", c.given});
        ASSERT_TRUE(parsed) << c.given << ": " << parsed.failure().Message();
        const auto& address = parsed->door_connect;
        // The address is optional, and reading through an empty one would be undefined, so the
        // test stops here if it is not set.
        ASSERT_TRUE(address.has_value()) << c.given;
        EXPECT_EQ(address->host, c.host) << c.given;
        EXPECT_EQ(address->port, c.port) << c.given;
    }
}

// ---- --help and the manual against the table ----

const OptionRow* Named(std::string_view name) {
    // An empty alias is left out of the comparison, or an empty name would match the first row
    // that has none. The result points into the table, so the table must outlive the call; an
    // unknown name gives nullptr.
    for (const OptionRow& row : OptionTable()) {
        if (row.name == name || (!row.alias.empty() && row.alias == name)) return &row;
    }
    return nullptr;
}

// What a line of roff shows, roughly: the font macros' arguments joined (with
// spaces for .B and .I, without for the alternating ones), escapes taken out.
std::string RoffText(const std::string& line) {
    std::string text = line;
    bool alternating = false;
    if (!text.empty() && text[0] == '.') {
        const auto space = text.find(' ');
        // The name starts after the dot, hence one less than the blank's position: in ".BR x" the
        // blank is at 3 and the macro is the 2 characters "BR".
        const std::string macro = text.substr(1, space == std::string::npos ? std::string::npos : space - 1);
        alternating = macro.size() == 2 && std::string("BIR").find(macro[0]) != std::string::npos;
        text = space == std::string::npos ? "" : text.substr(space + 1);
        std::vector<std::string> words;
        for (std::size_t i = 0; i < text.size();) {
            if (text[i] == ' ') {
                ++i;
            } else if (text[i] == '"') {
                // A quoted argument keeps its blanks: .BR \-\-spool " DIR" gives the words
                // "\-\-spool" and " DIR", which join to "\-\-spool DIR". With no closing quote,
                // the rest of the line is the word and the loop ends.
                const auto end = text.find('"', i + 1);
                words.push_back(text.substr(i + 1, end - i - 1));
                i = end == std::string::npos ? text.size() : end + 1;
            } else {
                const auto end = text.find(' ', i);
                words.push_back(text.substr(i, end - i));
                i = end == std::string::npos ? text.size() : end;
            }
        }
        text.clear();
        for (std::size_t i = 0; i < words.size(); ++i) text += (i > 0 && !alternating ? " " : "") + words[i];
    }
    // Lines without a macro come straight here. The escapes must go because the results are
    // compared with the table's plain text: "\-\-spool DIR" has to become "--spool DIR".
    text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
    text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
    text = std::regex_replace(text, std::regex(R"(\\&|\\c)"), "");
    return text;
}

// The build must define APPGEN_SOURCE_DIR as a string. A manual that cannot be opened gives an
// empty text, which the OPTIONS test then reports as a section with no lines.
std::string Manual() {
    std::ifstream in(std::string(APPGEN_SOURCE_DIR) + "/doc/appgen.1");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines of section `name` of the manual.
std::vector<std::string> Section(const std::string& name) {
    std::vector<std::string> lines;
    bool in = false;
    for (const std::string& line : LinesOf(Manual())) {
        // Only .SH ends a section, so subsections stay in it. The heading is compared whole and
        // must stand unquoted in the manual, even with a blank in its name as in EXIT STATUS.
        if (line.starts_with(".SH ")) {
            in = line == ".SH " + name;
            continue;
        }
        if (in) lines.push_back(line);
    }
    return lines;
}

// The tag of an option as the manual and --help show it: "--spool DIR", "-h, --help".
std::string Tag(const OptionRow& row) {
    std::string tag;
    if (!row.alias.empty()) tag.append(row.alias).append(", ");
    tag.append(row.name);
    if (!row.value.empty()) tag.append(" ").append(row.value);
    return tag;
}

// Every option named in a synopsis (one line of text per form of the command)
// must be one the form's action uses.
void CheckSynopsis(const std::vector<std::string>& forms, const char* where) {
    // Guards against a synopsis that was not found or was split wrongly: with no forms, the loop
    // below would pass without checking anything. An ASSERT leaves only this function, not the
    // test that called it.
    ASSERT_GE(forms.size(), 5u) << where;
    // An option must start the form or follow a blank, '[' or '|', so the "-pending" inside
    // "--mail-pending" is not taken for one. The second group is the name without that leading
    // character.
    const std::regex option(R"((^|[ \[|])(--?[a-z][a-z-]*))");
    for (const std::string& form : forms) {
        std::vector<const OptionRow*> named;
        for (auto it = std::sregex_iterator(form.begin(), form.end(), option); it != std::sregex_iterator(); ++it) {
            const OptionRow* row = Named((*it)[2].str());
            ASSERT_NE(row, nullptr) << where << ": no such option " << (*it)[2] << " in: " << form;
            named.push_back(row);
        }
        // A form that names no selecting option is a plain run. The action is settled before any
        // option is checked, since the selecting one may stand after the others.
        Options::Action action = Options::Action::kRun;
        for (const OptionRow* row : named) {
            if (row->selects) action = *row->selects;
        }
        for (const OptionRow* row : named) {
            EXPECT_TRUE(row->actions & ActionBit(action)) << where << ": " << row->name << " is refused in: " << form;
        }
    }
}

TEST(Options, HelpGivesEveryOptionItsValueAndRange) {
    const std::string help = HelpText();
    for (const OptionRow& row : OptionTable()) {
        // The tag must be followed by a line end or by two blanks. A single blank would mean that
        // the help shows a value the table does not give.
        const bool own_line = help.find("\n  " + Tag(row) + "\n") != std::string::npos;
        EXPECT_TRUE(own_line || help.find("\n  " + Tag(row) + "  ") != std::string::npos) << row.name;
        if (row.range) {
            EXPECT_NE(row.help.find("{range}"), std::string_view::npos) << row.name << "'s help has no {range}";
            // The range, on the option's own lines (the words may wrap there).
            const auto at = help.find("\n  " + Tag(row));
            // The search starts one past the line break that opens this option, or it would find
            // the option itself. For the last option nothing is found, and the rest of the help is
            // taken.
            const auto next = help.find("\n  -", at + 1);
            std::string own = help.substr(at, next - at);
            own = std::regex_replace(own, std::regex(R"(\s+)"), " ");
            EXPECT_NE(own.find(RangeWords(*row.range)), std::string::npos) << own;
        }
    }
    for (const std::string& line : LinesOf(help)) EXPECT_LE(line.size(), 79u) << line;
    // The synopsis: its forms start with "appgen".
    std::vector<std::string> forms;
    // The synopsis ends at the first empty line.
    for (const std::string& line : LinesOf(help.substr(0, help.find("\n\n")))) {
        const auto at = line.find("appgen ");
        if (at != std::string::npos) {
            forms.push_back(line.substr(at));
        } else if (!forms.empty()) {
            // A line without "appgen " continues the form before it. Nothing is put between the
            // two, so the line's own indent must keep its first option apart for CheckSynopsis to
            // see it.
            forms.back() += line;
        }
    }
    CheckSynopsis(forms, "--help");
}

// The manual's OPTIONS: one tag per option, in the table's order, each with
// the table's value; every range in the words that follow the tag.
TEST(Options, ManualGivesEveryOptionItsValueAndRange) {
    const std::vector<std::string> lines = Section("OPTIONS");
    ASSERT_FALSE(lines.empty()) << "no OPTIONS in doc/appgen.1";
    // A tag given with .TQ shares the words of the tag before it.
    std::vector<std::string> tags;
    // For each tag, the index of its words in bodies: a .TP, a .TQ and another .TP give 0, 0, 1.
    std::vector<std::size_t> body_of;
    std::vector<std::string> bodies;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if ((lines[i] == ".TP" || lines[i] == ".TQ") && i + 1 < lines.size()) {
            // A .TQ with no tag before it opens a body too, so that bodies.size() - 1 below cannot
            // wrap round.
            if (lines[i] == ".TP" || bodies.empty()) bodies.emplace_back();
            tags.push_back(RoffText(lines[++i]));
            body_of.push_back(bodies.size() - 1);
        } else if (!bodies.empty()) {
            // The blank lets a range that is broken over two lines of the manual still match.
            bodies.back() += RoffText(lines[i]) + " ";
        }
    }
    std::vector<std::string> want;
    for (const OptionRow& row : OptionTable()) want.push_back(Tag(row));
    EXPECT_EQ(tags, want);
    // Both bounds are needed because a mismatch above does not end the test. Tag i belongs to row
    // i only while the two lists agree.
    for (std::size_t i = 0; i < tags.size() && i < OptionTable().size(); ++i) {
        const OptionRow& row = OptionTable()[i];
        if (row.range) {
            const std::string& body = bodies[body_of[i]];
            EXPECT_NE(body.find(RangeWords(*row.range)), std::string::npos)
                << row.name << ": the manual does not give " << RangeWords(*row.range) << ": " << body;
        }
    }

    // The synopsis: one form per .br.
    std::vector<std::string> forms(1);
    // The list starts with one empty form, as no .br stands before the first.
    for (const std::string& line : Section("SYNOPSIS")) {
        if (line == ".br") {
            forms.emplace_back();
        } else {
            forms.back() += RoffText(line) + " ";
        }
    }
    CheckSynopsis(forms, "doc/appgen.1");

    // Every exit status --mail-pending gives is in EXIT STATUS.
    std::string status;
    for (const std::string& line : Section("EXIT STATUS")) status += RoffText(line) + "\n";
    // A status is looked for as a line of its own. A bare .TP turns into an empty line, so ".TP",
    // "0", "words", ".TP" reads "\n0\nwords\n\n", and the item runs up to the double line break,
    // or to the section's end for the last one.
    for (const char* code : {"\n0\n", "\n1\n", "\n2\n"}) {
        const auto at = status.find(code);
        ASSERT_NE(at, std::string::npos) << "no exit status " << code;
        const std::string item = status.substr(at, status.find("\n\n", at) - at);
        EXPECT_NE(item.find("--mail-pending"), std::string::npos) << item;
    }
}

}  // namespace
}  // namespace appgen
