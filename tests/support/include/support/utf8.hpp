#pragma once
// UTF-8 well-formedness as the shared decoder (qor/text/utf8.hpp) judges it: the core of
// lossy_text and the probes.

#include <cstddef>
#include <string_view>

namespace support::utf8 {

// Length of the well-formed prefix of `bytes` (bytes.size() when all of it is).
std::size_t valid_prefix(std::string_view bytes);

inline bool is_valid(std::string_view bytes) {
    return valid_prefix(bytes) == bytes.size();
}

}  // namespace support::utf8
