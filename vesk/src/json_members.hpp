#pragma once
// Reads the top-level members of a small JSON object without building a document and
// without unbounded nesting. The payload, the sentinel and the perch descriptor are all
// flat objects of which the tool needs a few scalar members; every other member only has
// to be valid JSON (RFC 8259), whatever its magnitude or escapes.

#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "result.hpp"

namespace vesk {

// A top-level member's value: a text, a boolean, or something else (number, null,
// array, object), of which only the kind matters here.
struct JsonOther {
    friend bool operator==(const JsonOther&, const JsonOther&) = default;
};
using JsonScalar = std::variant<std::string, bool, JsonOther>;

// The top-level members of an object; of duplicates, the last one.
using JsonMembers = std::map<std::string, JsonScalar, std::less<>>;

// Nesting is counted in objects and arrays: the top-level object is depth 1.
inline constexpr int MAX_JSON_DEPTH = 16;

// The members, or NotJson, NotObject or TooDeep with the message "not valid JSON", "not a
// JSON object" or "nested too deeply". A leading byte-order mark is skipped. A lone
// surrogate escape is kept as its three-byte form. Running out of memory throws; it is no
// verdict on the text.
Expected<JsonMembers> read_json_object(std::string_view text, int max_depth = MAX_JSON_DEPTH);

// The member `key` as a text, when present and a string.
const std::string* member_text(const JsonMembers& members, std::string_view key);

}  // namespace vesk
