// The hook payload reader: never crashes on any standard input, and on a
// well-formed object it reads the same session and flag as a full JSON parser.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "json_members.hpp"
#include "payload.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const vesk::PayloadParse parsed = vesk::parse_payload(text);

    const auto object = fuzz::json_object(text, vesk::MAX_JSON_DEPTH);
    if (!object) {
        return 0;
    }
    fuzz::check(parsed.payload.session_id == fuzz::string_member(*object, "session_id"),
                "session_id differs from the JSON parser's");
    const auto flag = object->find("stop_hook_active");
    const bool expected_flag = flag != object->end() && flag->is_boolean() && flag->get<bool>();
    fuzz::check(parsed.payload.stop_hook_active == expected_flag,
                "stop_hook_active differs from the JSON parser's");
    return 0;
}
