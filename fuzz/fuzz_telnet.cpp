// Fuzzes the telnet layer with what a caller's client may send.
//
// Input: one byte that chooses how the stream is cut into reads (its value
// seeds the lengths of the pieces), then the stream. The same stream goes
// through three layers: whole in one call into a buffer of its own, in the
// chosen pieces, and in place. All three must give the same data, replies and
// window size: a command cut between reads is taken up where it stopped.
// Besides:
//  - the data is never longer than the input;
//  - the replies are whole negotiations (IAC, WILL/WONT/DO/DONT, option), at
//    most one for each three bytes of input after the opening requests, so no
//    input makes the layer answer more than it was sent;
//  - bytes escaped with Escape, with no CR among them, come back unchanged
//    through a fresh layer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/telnet.h"

namespace {

using appgen::telnet::Layer;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_telnet: %s\n", what);
    std::abort();
}

struct Result {
    std::string data, replies;
    std::optional<appgen::TerminalSize> size;
};

bool Same(const Result& a, const Result& b) {
    const bool sizes = a.size.has_value() == b.size.has_value() &&
                       (!a.size || (a.size->columns == b.size->columns && a.size->rows == b.size->rows));
    return a.data == b.data && a.replies == b.replies && sizes;
}

Result Whole(const std::uint8_t* bytes, std::size_t size) {
    Layer layer;
    Result result;
    std::vector<std::uint8_t> out(size + 1);
    const std::size_t n = layer.Filter(bytes, size, out.data());
    if (n > size) Fail("more data than input");
    result.data.assign(reinterpret_cast<const char*>(out.data()), n);
    result.replies = layer.TakeReplies();
    result.size = layer.WindowSize();
    return result;
}

Result InPieces(const std::uint8_t* bytes, std::size_t size, unsigned seed) {
    Layer layer;
    Result result;
    for (std::size_t at = 0; at < size;) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t piece = std::min<std::size_t>(size - at, 1 + (seed >> 16) % 7);
        std::vector<std::uint8_t> out(piece);  // exactly the piece: a write past it is caught
        const std::size_t n = layer.Filter(bytes + at, piece, out.data());
        if (n > piece) Fail("more data than input in a piece");
        result.data.append(reinterpret_cast<const char*>(out.data()), n);
        result.replies += layer.TakeReplies();
        at += piece;
    }
    result.replies += layer.TakeReplies();
    result.size = layer.WindowSize();
    return result;
}

Result InPlace(const std::uint8_t* bytes, std::size_t size) {
    Layer layer;
    Result result;
    std::vector<std::uint8_t> buffer(bytes, bytes + size);
    const std::size_t n = layer.Filter(buffer.data(), buffer.size(), buffer.data());
    result.data.assign(reinterpret_cast<const char*>(buffer.data()), n);
    result.replies = layer.TakeReplies();
    result.size = layer.WindowSize();
    return result;
}

void CheckReplies(const std::string& replies, std::size_t input) {
    if (replies.size() % 3 != 0) Fail("a reply that is no whole negotiation");
    for (std::size_t i = 0; i < replies.size(); i += 3) {
        const auto iac = static_cast<std::uint8_t>(replies[i]);
        const auto verb = static_cast<std::uint8_t>(replies[i + 1]);
        if (iac != appgen::telnet::kIac || verb < appgen::telnet::kWill || verb > appgen::telnet::kDont) {
            Fail("a reply that is no negotiation");
        }
    }
    constexpr std::size_t kOpening = 9;  // IAC WILL ECHO, IAC WILL SGA, IAC DO NAWS
    if (replies.size() > kOpening + input) Fail("more replies than the input asked for");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned seed = data[0];
    const std::uint8_t* stream = data + 1;
    const std::size_t length = size - 1;

    const Result whole = Whole(stream, length);
    CheckReplies(whole.replies, length);
    if (!Same(whole, InPieces(stream, length, seed))) Fail("reads cut elsewhere give another result");
    if (!Same(whole, InPlace(stream, length))) Fail("filtering in place gives another result");

    std::string plain;
    for (std::size_t i = 0; i < length; ++i) {
        if (stream[i] != '\r') plain += static_cast<char>(stream[i]);
    }
    std::string escaped;
    Layer::Escape(plain, escaped);
    const Result back = Whole(reinterpret_cast<const std::uint8_t*>(escaped.data()), escaped.size());
    if (back.data != plain) Fail("escaped bytes do not come back as they were");
    return 0;
}
