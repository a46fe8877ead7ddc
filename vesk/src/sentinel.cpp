/*
 * Converts between the sentinel's JSON text and a version with an optional pending announcement.
 * Reading has two levels of strictness: a bad version rejects the whole record, while a bad
 * pending part only leaves `pending` empty. Perch names and session ids pass through
 * percent_encode on the way out and percent_decode on the way in, so the two must stay exact
 * inverses. The functions keep no state and touch no files.
 */
#include "sentinel.hpp"

#include "diagnostics.hpp"
#include "json_members.hpp"

namespace vesk {
namespace {

constexpr char HEX[] = "0123456789ABCDEF";

// Perch names are bytes of any kind; JSON text must be UTF-8. Everything but
// [A-Za-z0-9._-] is written as %XX.
std::string percent_encode(std::string_view raw) {
    std::string out;
    for (const char c : raw) {
        // Without the cast, a byte such as 0xE9 could be negative where char is signed, and the
        // shift below would index outside HEX. As unsigned it gives 14 and 9, written "%E9".
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '.' || c == '_' || c == '-') {
            out += c;
        } else {
            out += '%';
            out += HEX[byte >> 4];
            out += HEX[byte & 0xf];
        }
    }
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    // Upper case only, matching HEX: "%2F" decodes, "%2f" is refused.
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::optional<std::string> percent_decode(std::string_view encoded) {
    std::string out;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            out += encoded[i];
            continue;
        }
        // Both digits must lie inside the text. In "a%2" the sign is at 1 and 1 + 2 reaches the
        // size 3, so the cut-off escape fails the whole decode.
        if (i + 2 >= encoded.size()) {
            return std::nullopt;
        }
        const int high = hex_digit(encoded[i + 1]);
        const int low = hex_digit(encoded[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(high * 16 + low);
        // Skips the two digits; the loop's own increment then passes the sign.
        i += 2;
    }
    return out;
}

// The token is made of hex digits; anything else is no token of ours.
bool is_token(std::string_view text) {
    return !text.empty() && text.size() <= MAX_TOKEN &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A version the tool may have recorded: valid, and no longer than it records.
std::optional<SemVer> recorded_version(const std::string& text) {
    // The size is checked first, so overlong text never reaches the parser.
    if (text.size() > MAX_RECORDED_VERSION) {
        return std::nullopt;
    }
    return parse_semver(text);
}

}  // namespace

std::optional<SentinelRecord> parse_sentinel_record(std::string_view text) {
    const Expected<JsonMembers> object = read_json_object(text);
    if (!object) {
        return std::nullopt;
    }
    const JsonMembers& members = object.value();
    const std::string* version = member_text(members, "version");
    if (version == nullptr) {
        return std::nullopt;
    }
    auto parsed = recorded_version(*version);
    if (!parsed) {
        return std::nullopt;
    }
    SentinelRecord record{std::move(*parsed), std::nullopt};
    const std::string* announcing = member_text(members, "announcing");
    const std::string* token = member_text(members, "token");
    const std::string* perch = member_text(members, "perch");
    const std::string* session = member_text(members, "session");
    // The null checks come first because the later operands dereference these pointers. The
    // announced version is only validated here; its text is what gets stored.
    if (announcing != nullptr && token != nullptr && perch != nullptr && is_token(*token) &&
        recorded_version(*announcing)) {
        auto name = percent_decode(*perch);
        // A missing session becomes an empty string, not a failure, so records without one keep
        // their pending part. Only a malformed escape yields nullopt.
        auto session_id =
            session == nullptr ? std::optional<std::string>("") : percent_decode(*session);
        // Checked after decoding, since "a%2Fb" shows its slash only then, and the size limits
        // count decoded bytes rather than three-character escapes.
        if (name && is_perch_name(*name) && session_id &&
            session_id->size() <= MAX_RECORDED_SESSION) {
            record.pending =
                PendingAnnouncement{*announcing, *token, std::move(*name), std::move(*session_id)};
        }
    }
    return record;
}

std::optional<SemVer> parse_sentinel(std::string_view text) {
    auto record = parse_sentinel_record(text);
    if (!record) {
        return std::nullopt;
    }
    return std::move(record->version);
}

std::string render_sentinel(const SemVer& version) {
    // A parsed version holds only [0-9A-Za-z.+-], so it needs no JSON escaping.
    return "{\"version\":\"" + version.text + "\"}";
}

// An empty or overlong session is left out. The session piece starts with the quote that closes
// the perch value, so the final piece closes whichever value came last.
std::string render_sentinel(const SemVer& recorded, const PendingAnnouncement& pending) {
    // The announced version is a parsed one too, and the token hex digits.
    return "{\"version\":\"" + recorded.text + "\",\"announcing\":\"" + pending.version +
           "\",\"token\":\"" + pending.token + "\",\"perch\":\"" + percent_encode(pending.perch) +
           (pending.session.empty() || pending.session.size() > MAX_RECORDED_SESSION
                ? std::string()
                : "\",\"session\":\"" + percent_encode(pending.session)) +
           "\"}";
}

bool is_perch_name(std::string_view name) {
    // The explicit length 2 keeps the NUL in the search set; built from the literal alone, the
    // view would end before it and hold only the slash.
    return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::string first_install_note(std::string_view installed) {
    return "last-seen version is not JSON or names no valid version (of at most " +
           std::to_string(MAX_RECORDED_VERSION) + " bytes); recording " +
           shortened_quote(installed) + " as a first install";
}

}  // namespace vesk
