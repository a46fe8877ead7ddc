#pragma once
// The perch descriptor info.json, as far as the tool reads it.

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

struct PerchDescriptor {
    std::optional<std::string> session_id;
    std::optional<std::string> mode;
};

// The descriptor, or absent when the text is not a JSON object (a broken descriptor).
// Members of the wrong type count as absent.
std::optional<PerchDescriptor> parse_descriptor(std::string_view text);

}  // namespace vesk
