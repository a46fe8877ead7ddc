// The report of an unexpected end: the running tests named, their output so far shown.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "capture.hpp"
#include "ends/end_report.hpp"
#include "ends/running_tests.hpp"
#include "fixtures.hpp"
#include "harness/test.hpp"

namespace {

using namespace harness::detail;
using namespace harness::testing;

// What write_unexpected_end writes, read back through a pipe.
std::string unexpected_end_text(EndCause cause) {
    int ends[2] = {-1, -1};
    QOR_CHECK_EQ(::pipe2(ends, O_CLOEXEC), 0);
    write_unexpected_end(ends[1], {"the process ", "exited"}, cause);
    ::close(ends[1]);
    std::string text;
    char chunk[4096];
    for (ssize_t got = 0; (got = ::read(ends[0], chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(ends[0]);
    return text;
}

QOR_TEST(unexpected_end_names_the_running_tests_with_their_output, .module = "running::tests",
         .kind = harness::TestKind::Unit) {
    static constexpr auto first = desc_of("end::first", &nothing);
    static constexpr auto second = desc_of("end::second", &nothing);
    CaptureBuffer first_output;
    first_output.append("line one\n");
    first_output.append("no line break");
    const CaptureBuffer second_output;
    const RunningTest first_running(first, first_output);
    const RunningTest second_running(second, second_output);
    { const RunningTest finished(desc_of("end::finished", &nothing), second_output); }
    // This test is running too, and others may be when tests run side by side: the two
    // are looked for among the names. From outside, in the order they started...
    const std::string names = unexpected_end_text(EndCause::Outside);
    const auto line_end = names.find('\n');
    const auto first_at = names.find(" end::first");
    const auto second_at = names.find(" end::second");
    QOR_CHECK_MSG(names.starts_with("error: the process exited during test(s) ") &&
                      line_end + 1 == names.size() && first_at < second_at &&
                      second_at < line_end && names.find("end::finished") == std::string::npos,
                  "got: {}", names);

    // ...on this thread, whose test is now end::second, that one first, and a block of
    // output per test that printed something.
    const std::string here = unexpected_end_text(EndCause::ThisThread);
    QOR_CHECK_MSG(here.starts_with("error: the process exited during test(s) end::second, ") &&
                      here.find(", end::first") < here.find('\n') &&
                      here.find("\n---- end::first stdout ----\nline one\n"
                                "no line break\n") != std::string::npos &&
                      here.find("end::second stdout") == std::string::npos,
                  "got: {}", here);
}

}  // namespace
