// The sentinel reader: never crashes; a version it reads survives rendering and
// reading again, as does a pending record, which names only a perch and a version the
// tool could have written; and on a well-formed object it agrees with a full JSON parser.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "json_members.hpp"
#include "semver.hpp"
#include "sentinel.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto version = vesk::parse_sentinel(text);

    // A pending announcement read from outside input is one the tool could have written:
    // its perch one directory name under veskery/, its version a valid one.
    if (const auto record = vesk::parse_sentinel_record(text); record && record->pending) {
        fuzz::check(vesk::is_perch_name(record->pending->perch),
                    "a pending perch that is no single directory name was accepted");
        fuzz::check(vesk::is_valid_semver(record->pending->version),
                    "a pending version that is no version was accepted");
        const auto again =
            vesk::parse_sentinel_record(vesk::render_sentinel(record->version, *record->pending));
        fuzz::check(again && again->pending == record->pending,
                    "a pending record does not read back as itself");
    }

    if (version) {
        const auto again = vesk::parse_sentinel(vesk::render_sentinel(*version));
        fuzz::check(again.has_value() && again->text == version->text,
                    "a rendered sentinel does not read back as its version");
    }

    const auto object = fuzz::json_object(text, vesk::MAX_JSON_DEPTH);
    if (!object) {
        return 0;
    }
    const auto member = fuzz::string_member(*object, "version");
    const bool expected = member && vesk::is_valid_semver(*member);
    fuzz::check(version.has_value() == expected, "accepts a different set than the JSON parser");
    if (version) {
        fuzz::check(version->text == *member, "reads a different version text");
    }
    return 0;
}
