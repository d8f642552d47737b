// Applications written out for scripts and spreadsheets: JSON Lines (one
// object per application) and CSV (RFC 4180, one section per kind). Pure: the
// records come in, the text goes out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/decisions.h"
#include "model/kinds.h"

namespace appgen::exporting {

enum class Format { kText, kJson, kCsv, kXlsx };

// One application as it is written out. The host's strings (the name, the
// log's time and source) are bytes as the host gave them; the answers are
// UTF-8 already, every code as its code page 437 glyph.
struct Record {
    std::string file;                   // the file's name
    const model::Kind* kind = nullptr;
    std::string time;                   // "YYYY-MM-DDTHH:MM:SSZ"
    std::int64_t size = 0;              // bytes
    std::optional<std::string> source;  // none when no log names the file
    bool mailed = false;                // a hand-off to the mail system is logged after its delivery
    std::vector<std::string> answers;   // answers[i] answers kind->fields[i]
    // The staff's decision that holds (the last on the file), or none: pending.
    std::optional<model::Decision> decision;
};

// `seconds` since the epoch as "YYYY-MM-DDTHH:MM:SSZ", the way the spool's log
// writes times.
std::string UtcTime(std::int64_t seconds);
// Such a time back as seconds since the epoch; nothing for any other text.
std::optional<std::int64_t> ParseUtcTime(std::string_view text);

// Code page 437 text as an export gives it: each code as its glyph in UTF-8
// (see Cp437TextToUtf8), but code 0, which the PC showed blank, as U+2400 ␀,
// so that it is told from a space (an arrow key typed into an answer is code
// 0 and a letter).
std::string AnswerUtf8(std::string_view cp437);

// The record as one JSON object on one line, ended by LF: file, kind (as the
// log names it), time, size, source (null when unknown), mailed, and answers
// as an object keyed by the form's field names in field order, then where it
// stands: state (pending, accepted, declined, held), decided_by (the login
// name), decided_at (the decision's time) and note, the last three null while
// it is pending. Bytes that are
// not UTF-8 are U+FFFD; control codes (C0, DEL, C1) are \u escapes, so the
// line is as safe on a terminal as in a file.
std::string JsonLine(const Record& record);

// The header row of `kind`'s CSV section: file, kind, time, size, source,
// mailed, then the kind's field names, then state, decided_by, decided_at and
// note (empty while pending). Every cell is quoted, rows end in CR
// LF. A cell that a spreadsheet would take for a formula (its first character
// one of = + - @, tab or CR) starts with ' inside its quotes.
std::string CsvHeader(const model::Kind& kind);
// One row of a record, as the header of its kind orders it. In the host's
// strings, bytes that are not UTF-8 and control codes other than tab, CR and
// LF are U+FFFD.
std::string CsvRow(const Record& record);

// The records as CSV: with `only`, that kind's header and its records' rows;
// otherwise one section for every kind in menu order, each its header row and
// its rows (a kind without records has its header alone), the sections apart
// by one empty line. The kinds are the built-in ones, or a form pack's.
std::string CsvSections(std::span<const Record> records, const model::Kind* only,
                        std::span<const model::Kind> kinds = model::Kinds());

// A workbook's contents, before a writer of the file format makes it: one
// sheet per kind, its first row the header. A cell is text, but the size,
// which is a number.
struct SheetCell {
    std::string text;  // UTF-8
    bool number = false;
};
struct Sheet {
    std::string name;  // the kind's name as the log gives it
    std::vector<std::vector<SheetCell>> rows;
};

// The records as sheets: with `only`, that kind's sheet; otherwise one for
// every kind in menu order (a kind without records has its header alone).
// The columns are the CSV's; every cell is the text itself, with no guard
// character (a spreadsheet takes a text cell as text, never as a formula).
// In the host's strings, bytes that are not UTF-8 and control codes other
// than LF are U+FFFD.
std::vector<Sheet> Sheets(std::span<const Record> records, const model::Kind* only,
                          std::span<const model::Kind> kinds = model::Kinds());

// Sheets as bytes, and back, to hand them to another process: each sheet
// 0x01 NAME 0x00, each row 0x02, each cell 'n' or 't' TEXT 0x00. A sheet's
// name and a cell hold no NUL, 0x01 or 0x02 (Sheets gives none). Nothing
// back from bytes that are not such.
std::string EncodeSheets(std::span<const Sheet> sheets);
std::optional<std::vector<Sheet>> DecodeSheets(std::string_view bytes);

}  // namespace appgen::exporting
