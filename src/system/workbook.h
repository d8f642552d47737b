// Spreadsheet workbooks (.xlsx), made by the helper program appgen-workbook,
// which links libxlsxwriter: the program itself stays free of the library and
// of what it loads, and only --format xlsx runs the helper.
#pragma once

#include <string>
#include <string_view>

#include "core/failure.h"

namespace appgen {

// The helper's path: beside the running program (the build tree), else where
// it is installed from the program's directory (../libexec/appgen from bin).
std::string WorkbookHelperPath();

// The workbook of `sheets` (exporting::EncodeSheets' bytes): each sheet's
// header row frozen and filtered, every text cell a string (never a
// formula). The helper writes it to a private temporary file, which is read
// back and removed. Its bytes, or why not.
Result<std::string> MakeWorkbook(std::string_view sheets);

}  // namespace appgen
