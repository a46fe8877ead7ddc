// What a launcher asks of how a run ends.
#include <string>

#include <fmt/format.h>

#include "ends/launcher_requests.hpp"
#include "harness/test.hpp"

namespace {

using namespace harness::detail;

QOR_TEST(a_skip_status_must_differ_from_a_pass_and_a_failure, .module = "ends::tests",
         .kind = harness::TestKind::Unit) {
    // Both ends of the range, 1 and 255, are here, so a bound off by one shows.
    for (const char* good : {"1", "77", "255"}) {
        QOR_CHECK_EQ(harness::expect(parse_skip_status(good)), std::stoi(good));
    }
    // 0 and 101 are refused as statuses, 256 is one past the range, and "77x" and " 77" show that
    // the whole text must be the number. The last overflows an int.
    for (const char* bad : {"", "0", "101", "256", "-1", "77x", " 77", "99999999999"}) {
        const auto parsed = parse_skip_status(bad);
        QOR_CHECK_MSG(!parsed, "{} accepted", harness::quoted(bad));
        QOR_CHECK_EQ(parsed.error().message,
                     fmt::format("QOR_TEST_SKIP_STATUS is set to `{}`; it should be a status "
                                 "from 1 to 255 other than 101",
                                 bad));
    }
}

}  // namespace
