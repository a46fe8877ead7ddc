#include "json_members.hpp"

#include <exception>
#include <optional>

#include <nlohmann/json.hpp>

namespace vesk {
namespace {

// SAX handler keeping only the top-level scalars; it stops the parse (returns false)
// once the nesting exceeds the limit, so deep input costs no memory or stack.
class TopLevelReader {
  public:
    explicit TopLevelReader(JsonObjectResult& out, int max_depth)
        : out_(out), max_depth_(max_depth) {}

    bool null() { return scalar(JsonOther{}); }
    bool boolean(bool v) { return scalar(v); }
    bool number_integer(nlohmann::json::number_integer_t) { return scalar(JsonOther{}); }
    bool number_unsigned(nlohmann::json::number_unsigned_t) { return scalar(JsonOther{}); }
    bool number_float(nlohmann::json::number_float_t, const std::string&) {
        return scalar(JsonOther{});
    }
    bool string(std::string& v) { return scalar(std::move(v)); }
    bool binary(nlohmann::json::binary_t&) { return scalar(JsonOther{}); }

    bool start_object(std::size_t) { return open(true); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(false); }
    bool end_array() { return close(); }

    bool key(std::string& k) {
        if (depth_ == 1) {
            key_ = std::move(k);
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        if (!failed_) {
            failed_ = JsonObjectError::NotJson;
        }
        return false;
    }

    std::optional<JsonObjectError> failure() const { return failed_; }

  private:
    bool scalar(JsonScalar v) {
        if (depth_ == 0) {
            failed_ = JsonObjectError::NotObject;
            return false;
        }
        if (depth_ == 1) {
            out_.members.insert_or_assign(key_, std::move(v));
        }
        return true;
    }

    bool open(bool is_object) {
        if (depth_ == 0 && !is_object) {
            failed_ = JsonObjectError::NotObject;
            return false;
        }
        if (depth_ == 1) {
            // A nested value counts as "other" for its top-level member.
            out_.members.insert_or_assign(key_, JsonOther{});
        }
        if (++depth_ > max_depth_) {
            failed_ = JsonObjectError::TooDeep;
            return false;
        }
        return true;
    }

    bool close() {
        --depth_;
        return true;
    }

    JsonObjectResult& out_;
    int max_depth_;
    int depth_ = 0;
    std::string key_;
    std::optional<JsonObjectError> failed_;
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
    JsonObjectResult out;
    // JSON has no raw NUL anywhere; the parser would take one as the end of the input
    // and accept whatever follows it.
    if (text.find('\0') != std::string_view::npos) {
        out.error = JsonObjectError::NotJson;
        return out;
    }
    TopLevelReader reader(out, max_depth);
    bool parsed = false;
    try {
        parsed = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json,
                                           /*strict=*/true, /*ignore_comments=*/false);
    } catch (const std::exception&) {
        parsed = false;
    }
    if (!parsed || reader.failure()) {
        out.members.clear();
        out.error = reader.failure().value_or(JsonObjectError::NotJson);
    }
    return out;
}

const std::string* member_text(const JsonObjectResult& object, std::string_view key) {
    const auto it = object.members.find(key);
    if (it == object.members.end()) {
        return nullptr;
    }
    return std::get_if<std::string>(&it->second);
}

}  // namespace vesk
