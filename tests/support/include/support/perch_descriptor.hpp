#pragma once
// The perch descriptor info.json as the perch writers lay it down.

#include <string>
#include <string_view>

#include "harness/result.hpp"

namespace support {

struct PerchRole {
    std::string_view mode;
    std::string_view session_id;
    std::string_view state;
};

// Compact JSON, members in the tool's fixed order, strings escaped as RFC 8259 wants
// (\u00xx in lower case for the control characters without a short form). Fails
// on a name that is not valid UTF-8.
harness::Expected<std::string> perch_descriptor(std::string_view name, const PerchRole& role,
                                                unsigned long pid);

}  // namespace support
