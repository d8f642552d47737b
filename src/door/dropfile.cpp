// Drop-file reading. Boards disagree about the details (name case, line ends,
// a handle of -1 for a door on standard input and output, seconds where
// minutes belong), so every line used is checked: a number must be a number,
// a line that is not there is an error naming it, and what cannot be checked
// (the handle, the time left) is believed only when it makes sense.
#include "door/dropfile.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "core/shown_text.h"
#include "system/directory.h"
#include "system/files.h"
#include "system/board_socket.h"

namespace appgen::door {
namespace {

// A drop file is a few hundred bytes; anything this large is not one.
constexpr std::size_t kMaxDropFileSize = 64 * 1024;

constexpr int kDoor32Lines = 11;
constexpr int kDoorSysLines = 52;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

bool StartsIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && SameIgnoringCase(text.substr(0, prefix.size()), prefix);
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A whole decimal number (an optional sign, digits), nothing else; `too_long`
// tells a number of more than nine digits, which no line takes.
std::optional<long> ParseNumber(std::string_view text, bool* too_long = nullptr) {
    text = Trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        if (text.size() <= 9) value = value * 10 + (c - '0');
    }
    if (text.size() > 9) {
        if (too_long) *too_long = true;
        return std::nullopt;
    }
    return negative ? -value : value;
}

// A name as the board wrote it, without control bytes (it ends up in a file
// and on the screen) and without surrounding blanks.
std::string CleanName(std::string_view text) {
    std::string name;
    for (char c : Trim(text)) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b != 0x7f) name += c;
    }
    return std::string(Trim(name));
}

// LF or CR LF line ends; a DOS end-of-file mark at the very end is no line.
std::vector<std::string_view> SplitLines(std::string_view bytes) {
    while (!bytes.empty() && bytes.back() == '\x1a') bytes.remove_suffix(1);
    std::vector<std::string_view> lines;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        bytes.remove_prefix(end + 1);
    }
    return lines;
}

std::optional<int> BelievableMinutes(long minutes) {
    if (minutes <= 0 || minutes > kMaxMinutesLeft) return std::nullopt;
    return static_cast<int>(minutes);
}

// Whole minutes, rounded up: a caller with 30 seconds left has one last minute.
std::optional<int> MinutesFromSeconds(long seconds) {
    if (seconds <= 0) return std::nullopt;
    return BelievableMinutes((seconds + 59) / 60);
}

// A rate a line can run at; anything else (0 for a local caller, a word)
// leaves it unknown, which only means the link's queue is not paced by it.
std::optional<long> BelievableBaud(std::string_view text) {
    const auto baud = ParseNumber(text);
    if (!baud || *baud < kMinBaud || *baud > kMaxBaud) return std::nullopt;
    return baud;
}

// Reads numbered lines and words the messages.
class Lines {
public:
    Lines(std::string_view name, std::string_view bytes) : name_(name), lines_(SplitLines(bytes)) {}

    int count() const { return static_cast<int>(lines_.size()); }
    std::string_view At(int number) const { return lines_[static_cast<std::size_t>(number - 1)]; }

    // The first error wins: later ones are usually its consequences.
    void Fail(int number, std::string_view what, const std::string& problem) {
        if (failure_) return;
        std::string at = "drop file " + name_ + ", line " + std::to_string(number);
        if (!what.empty()) at += " (" + std::string(what) + ")";
        failure_ = Failure{ShownText(at), ShownText(problem), Cause::kBadData};
    }
    bool Require(int lines) {
        if (count() >= lines) return true;
        Fail(count() + 1, "", "missing (the file ends after " + std::to_string(count()) + " of its " +
                                  std::to_string(lines) + " lines)");
        return false;
    }
    std::optional<long> Number(int number, std::string_view what) {
        bool too_long = false;
        const auto value = ParseNumber(At(number), &too_long);
        if (!value) {
            Fail(number, what, std::string(too_long ? "out of range" : "not a number") + ": \"" +
                                   CleanName(At(number)) + "\"");
        }
        return value;
    }
    const std::optional<Failure>& failure() const { return failure_; }

private:
    std::string name_;
    std::vector<std::string_view> lines_;
    std::optional<Failure> failure_;
};

Result<DropInfo> Finish(DropInfo info, const Lines& lines) {
    if (lines.failure()) return *lines.failure();
    return info;
}

// DOOR32.SYS: 1 comm type, 2 handle, 3 baud, 4 board, 5 user record, 6 real
// name, 7 alias, 8 security level, 9 minutes left, 10 emulation, 11 node.
Result<DropInfo> ParseDoor32(Lines& lines) {
    DropInfo info;
    info.kind = DropFileKind::kDoor32;
    if (!lines.Require(kDoor32Lines)) return Finish(std::move(info), lines);

    if (const auto comm = lines.Number(1, "comm type")) {
        if (*comm < 0 || *comm > 2) {
            lines.Fail(1, "comm type", std::to_string(*comm) + " is not 0, 1 or 2");
        } else {
            info.comm = static_cast<CommType>(*comm);
        }
    }
    info.handle = lines.Number(2, "comm handle");
    info.baud = BelievableBaud(lines.At(3));
    info.real_name = CleanName(lines.At(6));
    info.alias = CleanName(lines.At(7));
    if (const auto time = lines.Number(9, "minutes left")) {
        // One board writes the seconds left here. Its files say so on line 4
        // (the board's name); from any other board a value past a day is not
        // believed, whatever unit it is in.
        const bool seconds = StartsIgnoringCase(Trim(lines.At(4)), "WWIV");
        info.minutes_left = seconds ? MinutesFromSeconds(*time) : BelievableMinutes(*time);
    }
    if (const auto emulation = lines.Number(10, "emulation")) info.ansi = *emulation != 0;
    if (const auto node = lines.Number(11, "node")) {
        if (*node < 0) lines.Fail(11, "node", "negative");
        info.node = static_cast<int>(*node);
    }
    return Finish(std::move(info), lines);
}

// DOOR.SYS, the lines a door uses: 1 port (`COM0:` local), 2 baud, 4 node, 10 real
// name, 18 seconds left, 19 minutes left, 20 graphics (`GR` is ANSI), 21
// screen length, 36 alias.
Result<DropInfo> ParseDoorSys(Lines& lines) {
    DropInfo info;
    info.kind = DropFileKind::kDoorSys;
    if (!lines.Require(kDoorSysLines)) return Finish(std::move(info), lines);

    const std::string_view port = Trim(lines.At(1));
    const auto port_number = port.size() > 4 && StartsIgnoringCase(port, "COM") && port.back() == ':'
                                 ? ParseNumber(port.substr(3, port.size() - 4))
                                 : std::nullopt;
    if (!port_number || *port_number < 0) {
        lines.Fail(1, "port", "not COMn: but \"" + CleanName(port) + "\"");
    } else {
        info.comm = *port_number == 0 ? CommType::kLocal : CommType::kSerial;
    }
    info.baud = BelievableBaud(lines.At(2));
    if (const auto node = lines.Number(4, "node")) {
        if (*node < 0) lines.Fail(4, "node", "negative");
        info.node = static_cast<int>(*node);
    }
    info.real_name = CleanName(lines.At(10));
    const auto seconds = lines.Number(18, "seconds left");
    const auto minutes = lines.Number(19, "minutes left");
    if (minutes) info.minutes_left = BelievableMinutes(*minutes);
    if (!info.minutes_left && seconds) info.minutes_left = MinutesFromSeconds(*seconds);
    info.ansi = SameIgnoringCase(Trim(lines.At(20)), "GR");
    if (const auto rows = lines.Number(21, "screen length"); rows && *rows >= 10 && *rows <= 255) {
        info.screen_rows = static_cast<int>(*rows);
    }
    info.alias = CleanName(lines.At(36));
    return Finish(std::move(info), lines);
}

std::string BaseName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The entry of `dir` named `name` in any case; the exact name first, then the
// first in sorted order, so the choice does not depend on the directory's order.
std::string FindInDirectory(const std::string& dir, std::string_view name) {
    const std::string exact = dir + "/" + std::string(name);
    if (KindOf(exact) == PathKind::kRegular) return exact;
    std::vector<std::string> matches;
    ForEachName(dir, [&](std::string_view entry) {
        if (SameIgnoringCase(entry, name)) matches.emplace_back(entry);
    });
    if (matches.empty()) return {};
    std::sort(matches.begin(), matches.end());
    return dir + "/" + matches.front();
}

}  // namespace

Result<DropInfo> ParseDropFile(std::string_view name, std::string_view bytes) {
    // A board that writes DORINFO1.DEF (or DORINFOn.DEF for node n) for its
    // doors writes no file this program reads; its lines are no DOOR32.SYS's.
    const std::string base = BaseName(name);
    if (base.size() >= 12 && StartsIgnoringCase(base, "DORINFO") && SameIgnoringCase(base.substr(base.size() - 4), ".DEF")) {
        return Failure{ShownText("drop file " + std::string(name)),
                       "a DORINFO" + ShownText(base.substr(7, base.size() - 11)) +
                           ".DEF, which appgen does not read: have the board write DOOR32.SYS or DOOR.SYS",
                       Cause::kUnsupported};
    }
    Lines lines(std::string(name), bytes);
    const bool door_sys = SameIgnoringCase(BaseName(name), "door.sys") ||
                          (lines.count() > 0 && StartsIgnoringCase(Trim(lines.At(1)), "COM"));
    return door_sys ? ParseDoorSys(lines) : ParseDoor32(lines);
}

std::string FindDropFile(const std::string& path) {
    const PathKind kind = KindOf(path);
    if (kind == PathKind::kDirectory) {
        for (std::string_view name : {"door32.sys", "door.sys"}) {
            if (std::string found = FindInDirectory(path, name); !found.empty()) return found;
        }
        return {};
    }
    if (kind != PathKind::kMissing) return path;
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return FindInDirectory(dir, BaseName(path));
}

Result<DropInfo> ReadDropFile(const std::string& path) {
    const std::string found = FindDropFile(path);
    if (found.empty()) {
        const bool dir = KindOf(path) == PathKind::kDirectory;
        return Failure{ShownText("drop file " + path),
                       dir ? "no DOOR32.SYS or DOOR.SYS in this directory" : "not found", Cause::kMissing};
    }
    auto fail = [&](const std::string& problem, Cause cause) {
        return Failure{ShownText("drop file " + found), ShownText(problem), cause};
    };
    const Result<FileContents> file = ReadWholeFile(found, kMaxDropFileSize);
    if (!file) {
        if (file.failure().cause == Cause::kNotRegular) return fail("not a regular file", Cause::kNotRegular);
        return fail("cannot read: " + file.failure().why, file.failure().cause);
    }
    const std::string& bytes = file->bytes;
    if (bytes.size() > kMaxDropFileSize) return fail("too large for a drop file", Cause::kTooLarge);

    Result<DropInfo> result = ParseDropFile(found, bytes);
    if (result && result->comm == CommType::kTelnet && result->handle) result->socket = HandedSocket(*result->handle);
    return result;
}

}  // namespace appgen::door
