#include "payload.hpp"

#include <variant>

#include "json_members.hpp"

namespace vesk {
namespace {

bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

bool is_whole_payload(std::string_view text) {
    // Only text that ends an object can be one; the full read is left for that case.
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return last != std::string_view::npos && text[last] == '}' && read_json_object(text).ok();
}

PayloadParse parse_payload(std::string_view text) {
    PayloadParse out;
    if (is_blank(text)) {
        return out;
    }
    const Expected<JsonMembers> object = read_json_object(text);
    if (!object) {
        out.problems.push_back("hook payload is " + object.error().message + "; treated as empty");
        return out;
    }
    const JsonMembers& members = object.value();
    if (const auto it = members.find("session_id"); it != members.end()) {
        if (const auto* id = std::get_if<std::string>(&it->second)) {
            out.payload.session_id = *id;
        } else {
            out.problems.emplace_back("hook payload: session_id is not a string; ignored");
        }
    }
    if (const auto it = members.find("stop_hook_active"); it != members.end()) {
        if (const auto* flag = std::get_if<bool>(&it->second)) {
            out.payload.stop_hook_active = *flag;
        } else {
            out.problems.emplace_back("hook payload: stop_hook_active is not a boolean; ignored");
        }
    }
    return out;
}

}  // namespace vesk
