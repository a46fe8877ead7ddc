#include "json_members.hpp"

#include <optional>

namespace vesk {
namespace {

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    return static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

// Appends `code` (at most U+10FFFF) in UTF-8. A lone surrogate from a \u escape is
// kept as its three-byte form, so that distinct texts stay distinct.
void append_utf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xc0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xe0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    }
}

// The length of the well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8_sequence_length(std::string_view s) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned lead = byte(0);
    std::size_t length = 0;
    unsigned low = 0x80;
    unsigned high = 0xbf;
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;   // no overlong forms
        high = lead == 0xed ? 0x9f : 0xbf;  // no encoded surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;  // nothing beyond U+10FFFF
    } else {
        return 0;
    }
    if (s.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xbf) {
            return 0;
        }
    }
    return length;
}

// A strict reader of RFC 8259 text that keeps only the top-level members of an object.
// Numbers are checked against the grammar but never converted, so no value of any
// magnitude is refused; nesting is bounded, so the recursion is too.
class TopLevelReader {
  public:
    TopLevelReader(std::string_view text, int max_depth) : text_(text), max_depth_(max_depth) {}

    JsonObjectResult read() {
        JsonObjectResult out;
        if (text_.starts_with("\xef\xbb\xbf")) {
            pos_ = 3;  // a byte-order mark is allowed before the text
        }
        skip_space();
        if (peek() != '{') {
            out.error = at_end() || !starts_value(peek()) ? JsonObjectError::NotJson
                                                          : JsonObjectError::NotObject;
            return out;
        }
        if (!object(1, &out.members)) {
            out.members.clear();
            out.error = error_.value_or(JsonObjectError::NotJson);
            return out;
        }
        skip_space();
        if (!at_end()) {
            out.members.clear();
            out.error = JsonObjectError::NotJson;
        }
        return out;
    }

  private:
    using Members = std::map<std::string, JsonScalar, std::less<>>;

    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return at_end() ? '\0' : text_[pos_]; }
    static bool starts_value(char c) {
        return c == '[' || c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' ||
               c == 'n';
    }

    bool fail(JsonObjectError error = JsonObjectError::NotJson) {
        error_ = error;
        return false;
    }

    void skip_space() {
        while (!at_end()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
                return;
            }
            ++pos_;
        }
    }

    bool expect(char c) {
        if (peek() != c || at_end()) {
            return fail();
        }
        ++pos_;
        return true;
    }

    // An object at `depth`; at depth 1 its members' scalars go into `members`.
    bool object(int depth, Members* members) {
        if (depth > max_depth_) {
            return fail(JsonObjectError::TooDeep);
        }
        ++pos_;  // '{'
        skip_space();
        if (peek() == '}') {
            ++pos_;
            return true;
        }
        std::string key;
        while (true) {
            skip_space();
            key.clear();
            if (peek() != '"' || !string(members != nullptr ? &key : nullptr)) {
                return error_ ? false : fail();
            }
            skip_space();
            if (!expect(':')) {
                return false;
            }
            skip_space();
            JsonScalar scalar = JsonOther{};
            if (!value(depth, members != nullptr ? &scalar : nullptr)) {
                return false;
            }
            if (members != nullptr) {
                members->insert_or_assign(key, std::move(scalar));  // the last duplicate wins
            }
            skip_space();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            return expect('}');
        }
    }

    bool array(int depth) {
        if (depth > max_depth_) {
            return fail(JsonObjectError::TooDeep);
        }
        ++pos_;  // '['
        skip_space();
        if (peek() == ']') {
            ++pos_;
            return true;
        }
        while (true) {
            skip_space();
            if (!value(depth, nullptr)) {
                return false;
            }
            skip_space();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            return expect(']');
        }
    }

    // A value inside a container at `depth`; `out` receives it when it is kept.
    bool value(int depth, JsonScalar* out) {
        switch (peek()) {
            case '{':
                return object(depth + 1, nullptr);
            case '[':
                return array(depth + 1);
            case '"': {
                std::string text;
                if (!string(out != nullptr ? &text : nullptr)) {
                    return false;
                }
                if (out != nullptr) {
                    *out = std::move(text);
                }
                return true;
            }
            case 't':
                return literal("true", out, true);
            case 'f':
                return literal("false", out, false);
            case 'n':
                return literal("null", out, std::nullopt);
            default:
                return number();
        }
    }

    bool literal(std::string_view word, JsonScalar* out, std::optional<bool> flag) {
        if (text_.substr(pos_, word.size()) != word) {
            return fail();
        }
        pos_ += word.size();
        if (out != nullptr && flag) {
            *out = *flag;
        }
        return true;
    }

    bool digits() {
        const std::size_t start = pos_;
        while (!at_end() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            ++pos_;
        }
        return pos_ > start;
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    bool number() {
        if (peek() == '-') {
            ++pos_;
        }
        if (peek() == '0') {
            ++pos_;
        } else if (!digits()) {
            return fail();
        }
        if (peek() == '.') {
            ++pos_;
            if (!digits()) {
                return fail();
            }
        }
        if (peek() == 'e' || peek() == 'E') {
            ++pos_;
            if (peek() == '+' || peek() == '-') {
                ++pos_;
            }
            if (!digits()) {
                return fail();
            }
        }
        return true;
    }

    bool hex4(unsigned& code) {
        if (text_.size() - pos_ < 4) {
            return false;
        }
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_++];
            if (!is_hex(c)) {
                return false;
            }
            code = code * 16 + hex_value(c);
        }
        return true;
    }

    // A string; its decoded text goes into `out` unless that is null.
    bool string(std::string* out) {
        ++pos_;  // '"'
        while (true) {
            if (at_end()) {
                return fail();
            }
            const char c = text_[pos_];
            const auto byte = static_cast<unsigned char>(c);
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (byte < 0x20) {
                return fail();
            }
            if (c != '\\') {
                const std::size_t length = utf8_sequence_length(text_.substr(pos_));
                if (length == 0) {
                    return fail();
                }
                if (out != nullptr) {
                    out->append(text_.substr(pos_, length));
                }
                pos_ += length;
                continue;
            }
            ++pos_;
            if (!escape(out)) {
                return fail();
            }
        }
    }

    bool escape(std::string* out) {
        const char c = peek();
        if (at_end()) {
            return false;
        }
        ++pos_;
        char plain = 0;
        switch (c) {
            case '"':
            case '\\':
            case '/':
                plain = c;
                break;
            case 'b':
                plain = '\b';
                break;
            case 'f':
                plain = '\f';
                break;
            case 'n':
                plain = '\n';
                break;
            case 'r':
                plain = '\r';
                break;
            case 't':
                plain = '\t';
                break;
            case 'u':
                return unicode_escape(out);
            default:
                return false;
        }
        if (out != nullptr) {
            *out += plain;
        }
        return true;
    }

    bool unicode_escape(std::string* out) {
        unsigned code = 0;
        if (!hex4(code)) {
            return false;
        }
        // A high surrogate followed by an escaped low one is one character.
        if (code >= 0xd800 && code <= 0xdbff && text_.substr(pos_, 2) == "\\u") {
            const std::size_t mark = pos_;
            pos_ += 2;
            unsigned low = 0;
            if (!hex4(low)) {
                return false;
            }
            if (low >= 0xdc00 && low <= 0xdfff) {
                code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
            } else {
                pos_ = mark;  // a lone high surrogate; the next escape stands alone
            }
        }
        if (out != nullptr) {
            append_utf8(*out, code);
        }
        return true;
    }

    std::string_view text_;
    int max_depth_;
    std::size_t pos_ = 0;
    std::optional<JsonObjectError> error_;
};

}  // namespace

std::string_view describe(JsonObjectError error) {
    switch (error) {
        case JsonObjectError::NotJson:
            return "not valid JSON";
        case JsonObjectError::NotObject:
            return "not a JSON object";
        case JsonObjectError::TooDeep:
            return "nested too deeply";
    }
    return "unreadable";
}

JsonObjectResult read_json_object(std::string_view text, int max_depth) {
    return TopLevelReader(text, max_depth).read();
}

const std::string* member_text(const JsonObjectResult& object, std::string_view key) {
    const auto it = object.members.find(key);
    if (it == object.members.end()) {
        return nullptr;
    }
    return std::get_if<std::string>(&it->second);
}

}  // namespace vesk
