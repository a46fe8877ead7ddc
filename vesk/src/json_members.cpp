/*
 * Checks a text against the JSON grammar in one forward pass and keeps only the strings and
 * booleans that stand directly in its outermost object. Each parsing step starts at the shared
 * position, moves it past what it accepted and returns false on the first mismatch, which ends the
 * whole read. Nested containers run through the same steps with a null destination, so they are
 * checked as strictly but leave nothing behind. The caller gets either the complete member table
 * or one error kind, never a partial table.
 */
#include "json_members.hpp"

#include <optional>

#include "qor/text/utf8.hpp"

namespace vesk {
namespace {

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Needs a character that passed is_hex. Setting bit 0x20 folds upper case to lower: 'F' becomes
// 'f', and 'f' - 'a' + 10 gives 15.
unsigned hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    return static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

// A strict reader of RFC 8259 text that keeps only the top-level members of an object.
// Numbers are checked against the grammar but never converted, so no value of any
// magnitude is refused; nesting is bounded, so the recursion is too.
class TopLevelReader {
  public:
    TopLevelReader(std::string_view text, int max_depth) : text_(text), max_depth_(max_depth) {}

    // Starts from the initial position and never rewinds to it, so a reader serves one call.
    Expected<JsonMembers> read() {
        JsonMembers members;
        if (text_.starts_with("\xef\xbb\xbf")) {
            pos_ = 3;  // a byte-order mark is allowed before the text
        }
        skip_space();
        // The first character alone tells the two refusals apart: `[1` is reported as not an
        // object, though it is not complete JSON either, while `x` or an empty text is not JSON.
        if (peek() != '{') {
            return verdict(at_end() || !starts_value(peek()) ? ErrorKind::NotJson
                                                             : ErrorKind::NotObject);
        }
        if (!object(1, &members)) {
            return verdict(error_);
        }
        skip_space();
        // Only white space may follow the closing brace, so `{} {}` is refused.
        if (!at_end()) {
            return verdict(ErrorKind::NotJson);
        }
        return members;
    }

  private:
    static Error verdict(ErrorKind kind) {
        switch (kind) {
            case ErrorKind::NotObject:
                return Error::of(kind, "not a JSON object");
            case ErrorKind::TooDeep:
                return Error::of(kind, "nested too deeply");
            default:
                return Error::of(ErrorKind::NotJson, "not valid JSON");
        }
    }

    bool at_end() const { return pos_ >= text_.size(); }
    // The '\0' at the end matches no token, so callers can compare without a bounds check. A real
    // NUL byte in the text looks the same, which is why places where the difference matters also
    // ask at_end().
    char peek() const { return at_end() ? '\0' : text_[pos_]; }
    static bool starts_value(char c) {
        return c == '[' || c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' ||
               c == 'n';
    }

    // Returns false so that a caller can record the reason and leave in one statement. Containers
    // pass a nested false on unchanged, so TooDeep reaches read() without being overwritten.
    bool fail(ErrorKind error = ErrorKind::NotJson) {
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
    bool object(int depth, JsonMembers* members) {
        // The outermost object has depth 1. With a limit of 2, `{"a":[1]}` passes and
        // `{"a":[[1]]}` is refused at depth 3; a limit of 0 refuses even `{}`.
        if (depth > max_depth_) {
            return fail(ErrorKind::TooDeep);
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
            // A missing quote returns without fail(), because the error still holds its initial
            // NotJson. After a comma this also refuses a trailing one, as in `{"a":1,}`.
            if (peek() != '"' || !string(members != nullptr ? &key : nullptr)) {
                return false;
            }
            skip_space();
            if (!expect(':')) {
                return false;
            }
            skip_space();
            // Numbers, nulls and containers never write to the scalar, so their members are stored
            // as JsonOther: the key is known to be present, its value is not. It is made afresh
            // for each member, so in `{"a":true,"a":1}` the earlier true does not survive.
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
            return fail(ErrorKind::TooDeep);
        }
        ++pos_;  // '['
        skip_space();
        if (peek() == ']') {
            ++pos_;
            return true;
        }
        while (true) {
            skip_space();
            // In `[1,]` the value after the comma begins with ']', which falls through to number()
            // and fails there.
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
            // Any character that opens no other kind of value ends up here, the end of the text
            // included, and number() refuses it for want of a digit.
            default:
                return number();
        }
    }

    bool literal(std::string_view word, JsonScalar* out, std::optional<bool> flag) {
        if (text_.substr(pos_, word.size()) != word) {
            return fail();
        }
        pos_ += word.size();
        // A null comes with no flag and so leaves the destination as it was.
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
        // A leading zero ends the integer part. In `01` the number stops after the 0, and the
        // container then refuses the 1 because it expects a comma or its closing bracket.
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
        // The position never passes the end of the text, so this subtraction cannot wrap around.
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
                // Unescaped text is taken one whole UTF-8 character at a time, so malformed bytes
                // are refused even in strings that are not kept.
                const auto decoded = qor::text::decode_one(text_.substr(pos_));
                if (!decoded.well_formed) {
                    return fail();
                }
                if (out != nullptr) {
                    out->append(text_.substr(pos_, decoded.length));
                }
                pos_ += decoded.length;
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
            qor::text::append_utf8(*out, code);
        }
        return true;
    }

    // A view, not a copy: the caller's text has to stay alive while the reader works.
    std::string_view text_;
    int max_depth_;
    std::size_t pos_ = 0;
    ErrorKind error_ = ErrorKind::NotJson;  // why the text was refused
};

}  // namespace

Expected<JsonMembers> read_json_object(std::string_view text, int max_depth) {
    return TopLevelReader(text, max_depth).read();
}

// Null means either that the key is absent or that its value is not a string; an empty string
// gives a non-null pointer. The result points into `members` and must not outlive it.
const std::string* member_text(const JsonMembers& members, std::string_view key) {
    const auto it = members.find(key);
    if (it == members.end()) {
        return nullptr;
    }
    return std::get_if<std::string>(&it->second);
}

}  // namespace vesk
