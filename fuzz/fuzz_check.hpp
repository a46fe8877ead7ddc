#pragma once
// What the fuzz targets share: a property check that stops the run with a reason
// (libFuzzer then saves the input), and an independent reading of small JSON
// objects to compare the tool's own readers against.

#include <cstddef>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace fuzz {

inline void check(bool ok, std::string_view what) {
    if (!ok) {
        std::cerr << "property violated: " << what << '\n';
        std::abort();
    }
}

// Nesting of objects and arrays; a top-level object is depth 1.
inline int json_depth(const nlohmann::json& value) {
    if (!value.is_structured()) {
        return 0;
    }
    int deepest = 0;
    for (const auto& item : value) {
        const int d = json_depth(item);
        if (d > deepest) {
            deepest = d;
        }
    }
    return deepest + 1;
}

// The object `text` holds, when it is well-formed JSON, an object, and nested no
// deeper than `max_depth`; otherwise absent (no verdict).
inline std::optional<nlohmann::json> json_object(std::string_view text, int max_depth) {
    // This parser stops at a NUL byte as if the text ended there, but a raw NUL is
    // never valid JSON: no verdict rather than a wrong one.
    if (text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded() || !value.is_object() || json_depth(value) > max_depth) {
        return std::nullopt;
    }
    return value;
}

// The member `key` of `object` when it is a string.
inline std::optional<std::string> string_member(const nlohmann::json& object,
                                                std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

}  // namespace fuzz
