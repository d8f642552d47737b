/*
 * Turns a program's terminal output into a screen model and the model back into text. Feed takes
 * the whole output so far, passes the part past fed_ to the model, cut where OutputUnitEnd finds a
 * complete sequence or character, and stops for good at the first error. The Model functions
 * render cells as UTF-8, with rows and columns counted from 1.
 */
#include "screen_reader.h"

#include <algorithm>
#include <sstream>

#include "core/cp437.h"

namespace appgen::testing {

// The backslash is escaped too, so an escape in the result can't be mistaken for literal output;
// byte 0x1B becomes \x1B.
std::string EscapedBytes(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            text += c;
        } else {
            text += "\\x";
            text += kHex[b >> 4];
            text += kHex[b & 15];
        }
    }
    return text;
}

// Returns npos when the unit is still incomplete: E2 94 gives npos, E2 94 80 gives 3. Continuation
// bytes are counted, not checked.
std::size_t OutputUnitEnd(std::string_view out, std::size_t at) {
    const auto b = static_cast<unsigned char>(out[at]);
    std::size_t next = at + 1;
    if (b == 0x1b) {
        if (at + 1 >= out.size()) return std::string_view::npos;
        next = at + 2;
        if (out[at + 1] == '[') {
            while (next < out.size() && !(out[next] >= 0x40 && out[next] <= 0x7E)) ++next;
            if (next >= out.size()) return std::string_view::npos;
            ++next;
        }
    } else if (b >= 0xC0) {
        next = at + 1 + (b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1);
        if (next > out.size()) return std::string_view::npos;
    }
    return next;
}

// The length is in cells, not bytes, and is clipped at the right edge.
std::string ModelText(const TerminalModel& model, int column, int row, int length) {
    std::string text;
    for (int c = column; c < column + length && c <= model.Columns(); ++c) {
        char bytes[4];
        const int n = EncodeUtf8(model.At(row, c).glyph, bytes);
        text.append(bytes, static_cast<std::size_t>(n));
    }
    return text;
}

// Rows are joined without a separator, so text running over the right edge stays contiguous.
std::string ModelAllText(const TerminalModel& model) {
    std::string text;
    for (int r = 1; r <= model.Rows(); ++r) text += ModelText(model, 1, r, model.Columns());
    return text;
}

std::string ModelDump(const TerminalModel& model) {
    std::ostringstream dump;
    for (int r = 1; r <= model.Rows(); ++r) {
        std::string row = ModelText(model, 1, r, model.Columns());
        while (!row.empty() && row.back() == ' ') row.pop_back();
        dump << (r < 10 ? " " : "") << r << "|" << row << "\n";
    }
    dump << "cursor at column " << model.CursorColumn() << " row " << model.CursorRow()
         << (model.CursorVisible() ? ", shown" : ", hidden") << "\n";
    return dump.str();
}

void ScreenReader::Feed(std::string_view out, bool everything) {
    if (!error_.empty()) return;
    std::size_t end = fed_;
    if (everything) {
        end = out.size();
    } else {
        for (std::size_t next; end < out.size() && (next = OutputUnitEnd(out, end)) != std::string_view::npos;) {
            end = next;
        }
    }
    if (end <= fed_) return;
    const TerminalModel before = model_;
    std::string error;
    if (!model_.Feed(out.substr(fed_, end - fed_), error)) {
        // Replay the piece again one sequence or character at a time to find
        // where it goes wrong.
        model_ = before;
        std::size_t at = fed_;
        for (std::size_t next; at < end; at = next) {
            // An incomplete last unit yields npos, which min clamps to the end of the piece.
            next = std::min(end, OutputUnitEnd(out, at));
            if (!model_.Feed(out.substr(at, next - at), error)) break;
        }
        // Shows up to 40 bytes either side of the failure: at byte 100 the excerpt starts at 60,
        // at byte 10 it starts at 0. The count is of raw bytes, before escaping.
        error_ = error + " at output byte " + std::to_string(at) + ": " +
                 EscapedBytes(out.substr(at >= 40 ? at - 40 : 0, std::min<std::size_t>(at, 40) + 40)) +
                 " (the bad part starts after " + std::to_string(std::min<std::size_t>(at, 40)) + " bytes)";
    }
    fed_ = end;
}

}  // namespace appgen::testing
