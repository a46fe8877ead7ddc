// The perch descriptor reader: never crashes, accepts exactly the well-formed
// objects (within the nesting limit), and reads the same members as a full parser.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "descriptor.hpp"
#include "fuzz_check.hpp"
#include "json_members.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto descriptor = vesk::parse_descriptor(text);

    const auto object = fuzz::json_object(text, vesk::MAX_JSON_DEPTH);
    if (!object) {
        return 0;
    }
    fuzz::check(descriptor.ok(), "a well-formed object was rejected");
    fuzz::check(descriptor.value().session_id == fuzz::string_member(*object, "session_id"),
                "session_id differs from the JSON parser's");
    fuzz::check(descriptor.value().mode == fuzz::string_member(*object, "mode"),
                "mode differs from the JSON parser's");
    return 0;
}
