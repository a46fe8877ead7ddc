#pragma once
// The captured bytes of a child read as text: lossy UTF-8 decoding and Unicode
// white space.

#include <string>
#include <string_view>

namespace support {

// Valid UTF-8 unchanged; each maximal ill-formed subsequence becomes U+FFFD.
std::string lossy_text(std::string_view bytes);
// `text` without Unicode White_Space at both ends (text is valid UTF-8).
std::string_view trim_white_space(std::string_view text);
// lossy_text(bytes) is empty once White_Space is trimmed at both ends.
bool is_blank(std::string_view bytes);

// `text` (valid UTF-8) as a failure message may quote it: the characters that would
// steer a terminal (C0 controls but line feed and tab, DEL, C1 controls, bidirectional
// controls) as escapes, "\x1b" or "\u202e"; everything else as it is.
std::string escape_terminal_controls(std::string_view text);
// lossy_text(bytes) with its terminal controls escaped: tool output as messages show it.
std::string shown_output(std::string_view bytes);

}  // namespace support
