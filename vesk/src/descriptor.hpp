#pragma once
// The perch descriptor info.json, as far as the tool reads it.

#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace vesk {

struct PerchDescriptor {
    std::optional<std::string> session_id;
    std::optional<std::string> mode;
};

// The descriptor, or the JSON reader's verdict on text that is no JSON object (a broken
// descriptor: NotJson, NotObject, TooDeep). Members of the wrong type count as absent.
Expected<PerchDescriptor> parse_descriptor(std::string_view text);

}  // namespace vesk
