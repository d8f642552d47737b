// Drop files as the boards write them, read from a scratch directory: each
// case writes one file, reads it back through the path a sysop would give,
// and checks what is believed of it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "door/dropfile.h"

namespace appgen::door {
namespace {

// What the handle line of a case holds: as written, or the number of a
// descriptor the test opens.
enum class Handle { kAsWritten, kSocket, kDatagram, kPipe };

struct Want {
    CommType comm = CommType::kLocal;
    bool socket = false;
    std::string alias, real_name;
    int node = 0;
    std::optional<int> minutes;
    std::optional<int> rows;
    bool ansi = true;
    std::optional<long> baud;
};

struct Case {
    Case(const char* name, const char* file, const char* given, std::string bytes, Handle handle,
         std::optional<Want> want, const char* error = "")
        : name(name), file(file), given(given), bytes(std::move(bytes)), handle(handle), want(std::move(want)),
          error(error) {}
    const char* name;
    const char* file;   // the name the board wrote
    const char* given;  // what --door names, relative to the directory ("" for the directory)
    std::string bytes;  // "{handle}" stands for the descriptor's number
    Handle handle;
    std::optional<Want> want;  // unset: an error is expected
    const char* error;         // part of the message, after the file's path
};

std::string Door32(const char* eol, std::string_view comm, std::string_view handle, std::string_view board,
                   std::string_view time, std::string_view node = "3", std::string_view baud = "38400",
                   std::string_view emulation = "1") {
    std::string text;
    for (std::string_view line : {comm, handle, baud, board, std::string_view("17"),
                                  std::string_view("Jane Doe"), std::string_view("Moth"),
                                  std::string_view("50"), time, emulation, node}) {
        text += std::string(line) + eol;
    }
    return text;
}

std::string WithoutLastEnd(std::string text) {
    text.pop_back();
    return text;
}

// A DOOR.SYS of 52 CR LF lines with the lines a door reads set.
std::string DoorSys(std::string_view port, std::string_view seconds, std::string_view minutes,
                    std::string_view graphics, std::size_t lines = 52, std::string_view baud = "0") {
    std::vector<std::string> text(52, "0");
    text[0] = port;
    text[1] = baud;
    text[3] = "2";
    text[9] = "Jane Doe";
    text[17] = seconds;
    text[18] = minutes;
    text[19] = graphics;
    text[20] = "24";
    text[35] = "Moth";
    std::string out;
    for (std::size_t i = 0; i < lines; ++i) out += text[i] + "\r\n";
    return out;
}

Want Caller(CommType comm, bool socket, std::optional<int> minutes, int node = 3) {
    Want want;
    want.comm = comm;
    want.socket = socket;
    want.alias = "Moth";
    want.real_name = "Jane Doe";
    want.node = node;
    want.minutes = minutes;
    want.baud = 38400;
    return want;
}

Want DoorSysCaller(std::optional<int> minutes, bool ansi) {
    Want want = Caller(CommType::kLocal, false, minutes, 2);
    want.rows = 24;
    want.ansi = ansi;
    want.baud.reset();
    return want;
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class DropFileTable : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/appgen-dropfile-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        for (int fd : fds_) ::close(fd);
        std::filesystem::remove_all(dir_);
    }
    // A descriptor of the kind asked for, kept open for the test.
    std::string OpenHandle(Handle kind) {
        int pair[2];
        if (kind == Handle::kSocket || kind == Handle::kDatagram) {
            EXPECT_EQ(::socketpair(AF_UNIX, kind == Handle::kSocket ? SOCK_STREAM : SOCK_DGRAM, 0, pair), 0);
        } else {
            EXPECT_EQ(::pipe(pair), 0);
        }
        fds_.push_back(pair[0]);
        fds_.push_back(pair[1]);
        return std::to_string(pair[0]);
    }

    std::string dir_;
    std::vector<int> fds_;
};

TEST_P(DropFileTable, Reads) {
    const Case& c = GetParam();
    std::string bytes = c.bytes;
    std::string handle;
    if (c.handle != Handle::kAsWritten) {
        handle = OpenHandle(c.handle);
        bytes.replace(bytes.find("{handle}"), 8, handle);
    }
    std::ofstream(dir_ + "/" + c.file, std::ios::binary) << bytes;
    const std::string given = *c.given ? dir_ + "/" + c.given : dir_;

    const Result<DropInfo> result = ReadDropFile(given);
    if (!c.want) {
        ASSERT_FALSE(result) << "read although it is broken";
        const std::string error = result.failure().Message();
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_NE(error.find(dir_), std::string::npos) << "no file named: " << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        return;
    }
    ASSERT_TRUE(result) << result.failure().Message();
    const DropInfo& info = *result;
    const Want& want = *c.want;
    EXPECT_EQ(info.comm, want.comm);
    if (want.socket) {
        ASSERT_TRUE(info.socket);
        EXPECT_EQ(std::to_string(info.socket->Descriptor()), handle);
    } else {
        EXPECT_FALSE(info.socket) << "handle " << info.socket->Descriptor() << " believed";
    }
    EXPECT_EQ(info.alias, want.alias);
    EXPECT_EQ(info.real_name, want.real_name);
    EXPECT_EQ(info.node, want.node);
    EXPECT_EQ(info.minutes_left, want.minutes);
    EXPECT_EQ(info.screen_rows, want.rows);
    EXPECT_EQ(info.ansi, want.ansi);
    EXPECT_EQ(info.baud, want.baud);
}

Want WithBaud(Want want, std::optional<long> baud) {
    want.baud = baud;
    return want;
}

Want WithAnsi(Want want, bool ansi) {
    want.ansi = ansi;
    return want;
}

INSTANTIATE_TEST_SUITE_P(
    Boards, DropFileTable,
    ::testing::Values(
        // Standard input and output: LF, local, no handle.
        Case{"StdioDoorLf", "DOOR32.SYS", "DOOR32.SYS", Door32("\n", "0", "-1", "Synchronet BBS", "60"),
             Handle::kAsWritten, Caller(CommType::kLocal, false, 60)},
        Case{"SocketDoor", "DOOR32.SYS", "DOOR32.SYS", Door32("\n", "2", "{handle}", "Synchronet", "45"),
             Handle::kSocket, Caller(CommType::kTelnet, true, 45)},
        // Telnet with handle -1: the door is on standard input and output after all.
        Case{"TelnetOnStdioCrLf", "door32.sys", "door32.sys", Door32("\r\n", "2", "-1", "ENiGMA 0.0.14", "30"),
             Handle::kAsWritten, Caller(CommType::kTelnet, false, 30)},
        Case{"HandleIsAPipe", "door32.sys", "door32.sys", Door32("\n", "2", "{handle}", "Some BBS", "30"),
             Handle::kPipe, Caller(CommType::kTelnet, false, 30)},
        // A socket, but no connection: datagrams are no caller's stream.
        Case{"HandleIsADatagramSocket", "door32.sys", "door32.sys", Door32("\n", "2", "{handle}", "Some BBS", "30"),
             Handle::kDatagram, Caller(CommType::kTelnet, false, 30)},
        Case{"HandleNotOpen", "door32.sys", "door32.sys", Door32("\n", "2", "987", "Some BBS", "30"),
             Handle::kAsWritten, Caller(CommType::kTelnet, false, 30)},
        Case{"SocketOnLocalLine", "door32.sys", "door32.sys", Door32("\n", "0", "{handle}", "Some BBS", "30"),
             Handle::kSocket, Caller(CommType::kLocal, false, 30)},
        // Seconds on line 9: 3600 s is an hour; 90 s is a last two minutes.
        Case{"WwivSeconds", "door32.sys", "door32.sys", Door32("\n", "2", "-1", "WWIV 5.7", "3600"),
             Handle::kAsWritten, Caller(CommType::kTelnet, false, 60)},
        Case{"WwivFewSeconds", "door32.sys", "door32.sys", Door32("\n", "0", "-1", "wwiv", "90"),
             Handle::kAsWritten, Caller(CommType::kLocal, false, 2)},
        // From any other board, time past a day or none at all is unknown.
        Case{"TimeOverADay", "door32.sys", "door32.sys", Door32("\n", "0", "-1", "Mystic", "5400"),
             Handle::kAsWritten, Caller(CommType::kLocal, false, std::nullopt)},
        Case{"TimeZero", "door32.sys", "door32.sys", Door32("\n", "0", "-1", "Mystic", "0"),
             Handle::kAsWritten, Caller(CommType::kLocal, false, std::nullopt)},
        Case{"TimeNegative", "door32.sys", "door32.sys", Door32("\n", "0", "-1", "Mystic", "-5"),
             Handle::kAsWritten, Caller(CommType::kLocal, false, std::nullopt)},
        Case{"ADay", "door32.sys", "door32.sys", Door32("\n", "0", "-1", "Mystic", "1440"),
             Handle::kAsWritten, Caller(CommType::kLocal, false, 1440)},
        // The name in any case: given upper, written lower; given a directory.
        Case{"LowerCaseFound", "door32.sys", "DOOR32.SYS", Door32("\r\n", "0", "-1", "Mystic", "20"),
             Handle::kAsWritten, Caller(CommType::kLocal, false, 20)},
        Case{"DirectoryGiven", "Door32.Sys", "", Door32("\n", "0", "-1", "Mystic", "20"),
             Handle::kAsWritten, Caller(CommType::kLocal, false, 20)},
        Case{"NoLastLineEnd", "door32.sys", "door32.sys", WithoutLastEnd(Door32("\n", "0", "-1", "Mystic", "20")),
             Handle::kAsWritten, Caller(CommType::kLocal, false, 20)},
        Case{"DoorSys", "DOOR.SYS", "door.sys", DoorSys("COM0:", "1800", "30", "GR"), Handle::kAsWritten,
             DoorSysCaller(30, true)},
        Case{"DoorSysSecondsOnly", "door.sys", "", DoorSys("COM0:", "90", "0", "NG"), Handle::kAsWritten,
             DoorSysCaller(2, false)},
        // The line's rate, where it is one a line runs at; otherwise unknown, never an error.
        Case{"DoorSysBaud", "DOOR.SYS", "door.sys", DoorSys("COM0:", "1800", "30", "GR", 52, "2400"),
             Handle::kAsWritten, WithBaud(DoorSysCaller(30, true), 2400)},
        Case{"BaudZeroIsLocal", "door32.sys", "door32.sys", Door32("\n", "0", "-1", "Mystic", "20", "3", "0"),
             Handle::kAsWritten, WithBaud(Caller(CommType::kLocal, false, 20), std::nullopt)},
        Case{"BaudNotANumber", "door32.sys", "door32.sys", Door32("\n", "1", "-1", "Mystic", "20", "3", "fast"),
             Handle::kAsWritten, WithBaud(Caller(CommType::kSerial, false, 20), std::nullopt)},
        Case{"BaudPastAnyLine", "door32.sys", "door32.sys",
             Door32("\n", "1", "-1", "Mystic", "20", "3", "100000000"), Handle::kAsWritten,
             WithBaud(Caller(CommType::kSerial, false, 20), std::nullopt)},
        // Line 10, the emulation: 0 is ASCII; ANSI (1), Avatar (2) and RIP (3) all take ANSI colours.
        Case{"EmulationAscii", "door32.sys", "door32.sys", Door32("\n", "0", "-1", "Mystic", "20", "3", "38400", "0"),
             Handle::kAsWritten, WithAnsi(Caller(CommType::kLocal, false, 20), false)},
        Case{"EmulationAvatar", "door32.sys", "door32.sys", Door32("\n", "0", "-1", "Mystic", "20", "3", "38400", "2"),
             Handle::kAsWritten, Caller(CommType::kLocal, false, 20)},
        Case{"EmulationRip", "door32.sys", "door32.sys", Door32("\n", "0", "-1", "Mystic", "20", "3", "38400", "3"),
             Handle::kAsWritten, Caller(CommType::kLocal, false, 20)},
        // Broken files: each names its line.
        Case{"Door32Truncated", "door32.sys", "door32.sys", Door32("\n", "0", "-1", "Mystic", "20").substr(0, 35),
             Handle::kAsWritten, std::nullopt, "line 8: missing"},
        Case{"DoorSysTruncated", "DOOR.SYS", "DOOR.SYS", DoorSys("COM0:", "1800", "30", "GR", 30),
             Handle::kAsWritten, std::nullopt, "line 31: missing"},
        Case{"Empty", "door32.sys", "door32.sys", "", Handle::kAsWritten, std::nullopt, "line 1: missing"},
        Case{"EmptyCommType", "door32.sys", "door32.sys", Door32("\n", "", "-1", "Mystic", "20"),
             Handle::kAsWritten, std::nullopt, "line 1 (comm type): not a number"},
        Case{"CommTypeUnknown", "door32.sys", "door32.sys", Door32("\n", "7", "-1", "Mystic", "20"),
             Handle::kAsWritten, std::nullopt, "line 1 (comm type)"},
        Case{"TimeNotANumber", "door32.sys", "door32.sys", Door32("\n", "0", "-1", "Mystic", "soon"),
             Handle::kAsWritten, std::nullopt, "line 9 (minutes left): not a number"},
        Case{"TimeOutOfRange", "door32.sys", "door32.sys", Door32("\n", "0", "-1", "Mystic", "1234567890"),
             Handle::kAsWritten, std::nullopt, "line 9 (minutes left): out of range: \"1234567890\""},
        Case{"NodeMissing", "door32.sys", "door32.sys", Door32("\n", "0", "-1", "Mystic", "20", ""),
             Handle::kAsWritten, std::nullopt, "line 11 (node)"},
        Case{"DoorSysPort", "door.sys", "door.sys", DoorSys("LOCAL", "1800", "30", "GR"), Handle::kAsWritten,
             std::nullopt, "line 1 (port)"},
        Case{"NotThere", "door32.sys", "chain.txt", "", Handle::kAsWritten, std::nullopt, "not found"},
        // Another board's drop file is named for what it is, not read as a broken DOOR32.SYS.
        Case{"Dorinfo", "DORINFO1.DEF", "DORINFO1.DEF", "MYSTIC BBS\r\nJOHN\r\nDOE\r\nCOM0\r\n0 BAUD,N,8,1\r\n",
             Handle::kAsWritten, std::nullopt, "DORINFO1.DEF: a DORINFO1.DEF, which appgen does not read"},
        Case{"DorinfoOfANode", "dorinfo3.def", "dorinfo3.def", "MYSTIC BBS\r\n", Handle::kAsWritten, std::nullopt,
             "a DORINFO3.DEF, which appgen does not read: have the board write DOOR32.SYS or DOOR.SYS"}),
    [](const auto& info) { return std::string(info.param.name); });

// The pure parser strips what the board should not have put in a name.
TEST(DropFileParse, NamesLoseControlBytesAndBlanks) {
    std::string text = Door32("\n", "0", "-1", "Mystic", "20");
    text.replace(text.find("Moth"), 4, "  Mo\x1b[2Jth\t ");
    const Result<DropInfo> result = ParseDropFile("door32.sys", text);
    ASSERT_TRUE(result) << result.failure().Message();
    EXPECT_EQ(result->alias, "Mo[2Jth");
}

// In a door on standard input and output the error line is on the caller's
// screen: C1 controls from the file or its name, raw or in UTF-8, are escaped.
TEST(DropFileParse, ErrorLinesEscapeControlCodes) {
    const Result<DropInfo> bad_line =
        ParseDropFile("door32.sys", Door32("\n", "0", "-1", "Mystic", "20", "\x9b" "2J\xc2\x9d" "0;x"));
    EXPECT_EQ(bad_line.failure().Message(), "drop file door32.sys, line 11 (node): not a number: \"?2J?0;x\"");
    const Result<DropInfo> bad_name = ReadDropFile("/nonexistent/\xc2\x9b" "2J\x9d" "0;x\a");
    EXPECT_EQ(bad_name.failure().Message(), "drop file /nonexistent/?2J?0;x?: not found");
}

}  // namespace
}  // namespace appgen::door
