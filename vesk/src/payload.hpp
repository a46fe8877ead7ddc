#pragma once
// The hook payload the host writes on standard input.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

struct HookPayload {
    std::optional<std::string> session_id;
    bool stop_hook_active = false;
};

struct PayloadParse {
    HookPayload payload;
    // Problems worth a diagnostic; the payload keeps what could be used.
    std::vector<std::string> problems;
};

// Unknown members are ignored. Text that is not a JSON object counts as an empty
// payload; a member of the wrong type counts as absent. Empty or blank text is an
// empty payload without complaint.
PayloadParse parse_payload(std::string_view text);

// Whether `text` is already a whole JSON object: JSON delimits itself, so a host that
// keeps standard input open after the payload need not be waited for.
bool is_whole_payload(std::string_view text);

}  // namespace vesk
