#pragma once
// XML escaping for the machine-readable reports. Decoding is the shared text library's
// (qor/text/utf8.hpp): one U+FFFD per maximal ill-formed subpart.

#include <string>
#include <string_view>

namespace harness::detail {

// `text` as XML character data (or, with `attribute`, as a double-quoted attribute
// value): markup characters escaped, characters that XML 1.0 forbids and ill-formed
// UTF-8 replaced by U+FFFD.
std::string xml_escape(std::string_view text, bool attribute);

}  // namespace harness::detail
