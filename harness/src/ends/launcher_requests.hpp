#pragma once
// What the program's launcher asks of how its run ends, through two variables that the
// harness takes out of the environment when the program starts, so that a program a
// test starts does not inherit them (a harness program started by a test would remove
// its parent's marker, or end with the status of a skip):
//
//   TEST_PREMATURE_EXIT_FILE  the marker that proves the run finished (completion_marker.hpp)
//   QOR_TEST_SKIP_STATUS      the status of a run whose selected tests were all ignored
//                             or skipped, for a launcher that reads a skip from the
//                             status (CTest's SKIP_RETURN_CODE); 0 otherwise

#include <optional>
#include <string>

#include "harness/result.hpp"

namespace harness::detail {

struct LauncherRequests {
    std::optional<std::string> marker;  // a path; never empty
    std::optional<int> skip_status;
};

// Reads and removes the two variables, under the environment lock. A skip status that
// cannot be told apart from a pass or a failure is an error that names it.
Expected<LauncherRequests> take_launcher_requests();

// The skip status that `text` names: a status from 1 to 255 other than 101.
Expected<int> parse_skip_status(std::string_view text);

}  // namespace harness::detail
