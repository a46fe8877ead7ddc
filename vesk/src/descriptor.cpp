/*
 * Reduces a JSON object to two optional texts, copying each out of the parsed members so that the
 * result does not depend on them after the return.
 */
#include "descriptor.hpp"

#include "json_members.hpp"

namespace vesk {

Expected<PerchDescriptor> parse_descriptor(std::string_view text) {
    const Expected<JsonMembers> object = read_json_object(text);
    if (!object) {
        return object.error();
    }
    PerchDescriptor out;
    if (const std::string* id = member_text(object.value(), "session_id")) {
        out.session_id = *id;
    }
    if (const std::string* mode = member_text(object.value(), "mode")) {
        out.mode = *mode;
    }
    return out;
}

}  // namespace vesk
