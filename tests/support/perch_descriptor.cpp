/*
 * Builds the JSON text of a perch descriptor from a name, a role and a pid, which serves as both
 * pid and parent pid, and returns a failed serialisation as an error value.
 */
#include "support/perch_descriptor.hpp"

#include <nlohmann/json.hpp>

namespace support {

harness::Expected<std::string> perch_descriptor(std::string_view name, const PerchRole& role,
                                                unsigned long pid) {
    // The plain json type would sort the keys.
    nlohmann::ordered_json descriptor;
    descriptor["vesk_id"] = name;
    descriptor["started"] = "2026-05-17 00:00:00 PDT";
    descriptor["pid"] = pid;
    descriptor["parent_pid"] = pid;
    descriptor["mode"] = role.mode;
    descriptor["session_id"] = role.session_id;
    descriptor["state"] = role.state;
    descriptor["project_history"] = nlohmann::ordered_json::array();
    // dump() throws on a string that is not valid UTF-8, such as a name holding the byte 0xff.
    try {
        // dump() writes compactly, in insertion order, with lower-case \u00xx escapes.
        return descriptor.dump();
    } catch (const nlohmann::json::exception& error) {
        return harness::Error::of(harness::ErrorKind::InvalidData,
                                  std::string("serialise the perch descriptor: ") + error.what());
    }
}

}  // namespace support
