#pragma once
// How a text that came from outside the program (a tool's output, a file name, an error
// text of a library, a value a test compares) is shown on a terminal or in a report: every
// character that could steer the terminal or hide or reorder what is shown becomes an
// escape, and every byte that is not UTF-8 is shown as its value.

#include <string>
#include <string_view>

namespace qor::text {

// Characters that are escaped whatever the layout:
//   C0 controls and DEL          move the cursor, ring, start an escape sequence (ESC)
//   C1 controls (U+0080-U+009F)  the 8-bit forms of ESC's sequences: U+009B is CSI
//   U+061C, U+200E, U+200F       bidirectional marks
//   U+202A-U+202E, U+2066-U+2069 bidirectional embeddings, overrides and isolates: they
//                                reorder the rest of the line
//   U+2028, U+2029               line and paragraph separators: a line break in the viewers
//                                that honour them, which could forge a line of a report
// (line feed and tab are kept where the layout keeps lines).
bool steers_terminal(char32_t code_point);

enum class Layout {
    // One line (a diagnostic): every character above escaped, line feed and tab included,
    // as \x1b, \x0a, \x9b (below U+0100) or \u202e; a byte that is not UTF-8 as \xff.
    OneLine,
    // A message of several lines: the same, but line feed and tab stay as they are.
    Lines,
    // A debug form in double quotes: \" \\ \n \r \t \0 by name, the other characters
    // above as \u{1b}, \u{9b}, \u{202e}; a byte that is not UTF-8 as \xff.
    Quoted,
};

// `bytes` as they may be shown: printable UTF-8 as it is, the rest escaped as `layout`
// says. Every ill-formed byte is shown by value, so two different texts never look alike.
std::string display_form(std::string_view bytes, Layout layout);

}  // namespace qor::text
