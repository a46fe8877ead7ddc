// The names of a table test's rows, and the faults of those that cannot be names.
#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "definitions.hpp"
#include "harness/printing.hpp"
#include "harness/table.hpp"

namespace harness::detail {

std::string row_test_name(std::string_view test, const SourcePosition& position,
                          std::string_view row, std::size_t index) {
    // A row's name becomes part of a test name that filters, --exact, CTest names and
    // shells all take: it keeps to the characters none of them treats specially.
    if (!is_plain_name(row)) {
        record_definition_fault(fmt::format(
            "row {} of the table test `{}` ({}:{}:{}) is named {}: a row's name is one or more "
            "letters, digits, '_', '-' and '.'",
            index, test, position.file, position.start_line, position.start_col,
            harness::quoted(row)));
    }
    return fmt::format("{}::{}", test, row);
}

}  // namespace harness::detail
