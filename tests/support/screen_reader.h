// What a program writes, replayed into the terminal model as it arrives: the
// screen the end-to-end tests look at, and the first sequence a terminal
// would refuse.
#pragma once

#include <string>
#include <string_view>

#include "terminal_model.h"

namespace appgen::testing {

// Bytes for a failure message: printable ASCII as it is, the rest as \xNN.
std::string EscapedBytes(std::string_view bytes);

// Where the output's sequence or character that starts at `at` ends, or npos
// when the output so far ends inside it.
std::size_t OutputUnitEnd(std::string_view out, std::size_t at);

// `length` cells from (column, row) on, as UTF-8 (columns and rows from 1).
std::string ModelText(const TerminalModel& model, int column, int row, int length);
// The whole screen as one string, row after row, so that text wrapped from
// the last column to the next row reads on.
std::string ModelAllText(const TerminalModel& model);
// The rows, numbered, and the cursor, for failure messages.
std::string ModelDump(const TerminalModel& model);

class ScreenReader {
public:
    ScreenReader(int columns, int rows) : model_(columns, rows) {}

    // Replays `output` (everything the program wrote so far; each call passes
    // the same string, grown) up to the end of its last complete sequence or
    // character, as a read may end inside one; `everything` replays the rest
    // too, which must then be complete. After the first refusal the model
    // stays as it was.
    void Feed(std::string_view output, bool everything = false);

    const TerminalModel& model() const { return model_; }
    // The first sequence the model refused, where it stood, or empty.
    const std::string& error() const { return error_; }
    std::string Text(int column, int row, int length) const { return ModelText(model_, column, row, length); }
    std::string Dump() const { return ModelDump(model_); }

private:
    TerminalModel model_;
    std::size_t fed_ = 0;
    std::string error_;
};

}  // namespace appgen::testing
