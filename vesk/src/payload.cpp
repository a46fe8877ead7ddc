/*
 * Finds the end of the hook payload as it streams in, then extracts the two members the hook uses.
 * The scanner only counts nesting and follows strings; validity is left to the parser, which turns
 * unusable input into problem texts beside a default payload instead of failing.
 */
#include "payload.hpp"

#include <variant>

#include "json_members.hpp"

namespace vesk {
namespace {

bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

// State and depth outlive the call, so a chunk may end anywhere, even between a backslash and the
// character it escapes. For {"a":[1]} the depth goes 1, 2, 1, 0, and the last brace gives Whole.
bool PayloadEnd::feed(std::string_view more) {
    for (const char c : more) {
        switch (state_) {
            case State::Before:
                if (c == '{') {
                    state_ = State::Inside;
                    depth_ = 1;
                } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n' &&
                           (static_cast<unsigned char>(c) & 0x80) == 0) {
                    state_ = State::NotObject;  // (a byte-order mark passes)
                }
                break;
            case State::Inside:
                if (c == '"') {
                    state_ = State::InString;
                } else if (c == '{' || c == '[') {
                    // Braces and brackets share one counter and are not matched by kind; a
                    // mismatch is the parser's to reject.
                    ++depth_;
                } else if ((c == '}' || c == ']') && --depth_ == 0) {
                    state_ = State::Whole;
                }
                break;
            case State::InString:
                state_ = c == '\\' ? State::Escaped : c == '"' ? State::Inside : State::InString;
                break;
            // Whatever follows a backslash is skipped, so an escaped quote does not end the
            // string.
            case State::Escaped:
                state_ = State::InString;
                break;
            case State::Whole:
            case State::NotObject:
                break;
        }
    }
    return state_ == State::Whole;
}

PayloadParse parse_payload(std::string_view text) {
    PayloadParse out;
    // Checked before parsing, because the reader would report blank text as invalid JSON.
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
        // A null session_id is not a string either, so it is reported and left unset.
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
