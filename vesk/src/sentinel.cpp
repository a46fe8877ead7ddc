#include "sentinel.hpp"

#include "json_members.hpp"

namespace vesk {

std::optional<SemVer> parse_sentinel(std::string_view text) {
    const JsonObjectResult object = read_json_object(text);
    const std::string* version = object.ok() ? member_text(object, "version") : nullptr;
    if (version == nullptr) {
        return std::nullopt;
    }
    return parse_semver(*version);
}

std::string render_sentinel(const SemVer& version) {
    // A parsed version holds only [0-9A-Za-z.+-], so it needs no JSON escaping.
    return "{\"version\":\"" + version.text + "\"}";
}

}  // namespace vesk
