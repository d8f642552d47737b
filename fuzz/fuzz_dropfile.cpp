// Fuzzes the drop-file parser with what a board (or anyone who can write the
// file) may put in it.
//
// Input: one byte that chooses the file's name (DOOR32.SYS, door.sys or a name
// of neither), then the file's bytes. Checked:
//  - there is information or an error that names the file and says why;
//  - an error is one line that a terminal can be given as it is: escaping it
//    again changes nothing;
//  - what is believed makes sense: a time left of 1 to 1440 minutes, a node of
//    0 or more, a screen of 10 to 255 rows, names without control codes, and
//    no socket (the pure parser checks no handle).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/shown_text.h"
#include "door/dropfile.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_dropfile: %s\n", what);
    std::abort();
}

bool Clean(const std::string& name) {
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return false;
    }
    return name.empty() || (name.front() != ' ' && name.back() != ' ');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static constexpr std::string_view kNames[] = {"DOOR32.SYS", "door.sys", "/bbs/node3/CHAIN.TXT"};
    const std::string_view name = kNames[data[0] % 3];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    const appgen::Result<appgen::door::DropInfo> result = appgen::door::ParseDropFile(name, bytes);
    if (!result) {
        const std::string error = result.failure().Message();
        if (result.failure().what.empty() || result.failure().why.empty()) Fail("an error that names no file or says no why");
        if (error.find('\n') != std::string::npos) Fail("an error of more than one line");
        if (appgen::ShownText(error) != error) Fail("an error with what a terminal may act on");
        return 0;
    }
    const appgen::door::DropInfo& info = *result;
    if (info.minutes_left && (*info.minutes_left < 1 || *info.minutes_left > appgen::door::kMaxMinutesLeft)) {
        Fail("a time left that is not believable");
    }
    if (info.node < 0) Fail("a negative node");
    if (info.screen_rows && (*info.screen_rows < 10 || *info.screen_rows > 255)) Fail("a screen length out of range");
    if (!Clean(info.alias) || !Clean(info.real_name)) Fail("a name with control codes or blanks around it");
    if (info.socket) Fail("a socket believed without a check");
    return 0;
}
