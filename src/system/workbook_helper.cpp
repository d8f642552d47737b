// appgen-workbook PATH: reads sheets (exporting::EncodeSheets' bytes) on
// standard input and writes them to PATH as an .xlsx workbook through
// libxlsxwriter. Run by appgen for --format xlsx (see system/workbook.h); on
// failure, one line on standard error and exit status 1.
#include <xlsxwriter.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "export/formats.h"

namespace {

int Fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
}

// Columns wide enough for what they hold, within reason.
constexpr double kNarrowest = 8, kWidest = 40;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return Fail("usage: appgen-workbook PATH < sheets");
    const std::string bytes{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    const auto sheets = appgen::exporting::DecodeSheets(bytes);
    if (!sheets) return Fail("the sheets given are not whole");

    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;  // a row at a time, however many applications
    lxw_workbook* workbook = workbook_new_opt(argv[1], &options);
    if (!workbook) return Fail("cannot make the workbook");
    lxw_format* header = workbook_add_format(workbook);
    format_set_bold(header);
    for (const appgen::exporting::Sheet& sheet : *sheets) {
        lxw_worksheet* worksheet = workbook_add_worksheet(workbook, sheet.name.c_str());
        if (!worksheet) return Fail("cannot add the sheet " + sheet.name);
        const std::size_t columns = sheet.rows.empty() ? 0 : sheet.rows.front().size();
        // The widths first: in constant memory a row is written once.
        for (std::size_t c = 0; c < columns; ++c) {
            std::size_t widest = 0;
            for (const auto& row : sheet.rows) {
                if (c < row.size()) widest = std::max(widest, row[c].text.size());
            }
            const double width = std::clamp(static_cast<double>(widest) + 2, kNarrowest, kWidest);
            worksheet_set_column(worksheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), width, nullptr);
        }
        worksheet_freeze_panes(worksheet, 1, 0);
        if (columns > 0) {
            worksheet_autofilter(worksheet, 0, 0, static_cast<lxw_row_t>(sheet.rows.size() - 1),
                                 static_cast<lxw_col_t>(columns - 1));
        }
        for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
            const auto& row = sheet.rows[r];
            for (std::size_t c = 0; c < row.size(); ++c) {
                const auto at_row = static_cast<lxw_row_t>(r);
                const auto at_col = static_cast<lxw_col_t>(c);
                const appgen::exporting::SheetCell& cell = row[c];
                lxw_error error = LXW_NO_ERROR;
                if (cell.number) {
                    error = worksheet_write_number(worksheet, at_row, at_col, std::stod(cell.text), nullptr);
                } else if (!cell.text.empty()) {
                    // Always a string: "=1+1" stays text, "007" keeps its zeros.
                    error = worksheet_write_string(worksheet, at_row, at_col, cell.text.c_str(), r == 0 ? header : nullptr);
                }
                if (error != LXW_NO_ERROR) return Fail(std::string("cannot write a cell: ") + lxw_strerror(error));
            }
        }
    }
    const lxw_error closed = workbook_close(workbook);
    if (closed != LXW_NO_ERROR) return Fail(std::string("cannot write the workbook: ") + lxw_strerror(closed));
    return 0;
}
