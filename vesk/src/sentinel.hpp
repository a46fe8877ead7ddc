#pragma once
// The last-seen-version sentinel: {"version":"V"}. While an announcement is being
// queued it also names the change under way: {"version":"OLD","announcing":"NEW",
// "token":"T","perch":"P"}; readers that know only "version" ignore the rest.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "semver.hpp"

namespace vesk {

// The largest sentinel the tool reads, and the longest version it records. A record names
// at most two versions, a perch name and a session id of up to 255 bytes each (each byte
// encoded as %XX at worst) and a token, so every record the tool writes it reads back.
inline constexpr std::size_t MAX_SENTINEL_BYTES = 4096;
inline constexpr std::size_t MAX_RECORDED_VERSION = 1024;
inline constexpr std::size_t MAX_TOKEN = 64;
inline constexpr std::size_t MAX_RECORDED_SESSION = 255;
static_assert(2 * MAX_RECORDED_VERSION + std::size_t{3} * 255 + 3 * MAX_RECORDED_SESSION +
                  MAX_TOKEN + 128 <
              MAX_SENTINEL_BYTES);

// An announcement queued, or about to be, in the spool of `perch` under `token`.
struct PendingAnnouncement {
    std::string version;  // the version announced, a valid one
    std::string token;
    std::string perch;  // the perch's directory name: one path component, never . or ..
    // The session the perch is of, by which a renamed perch is found again; empty in records
    // that do not name it (a longer session id is not recorded).
    std::string session;
    friend bool operator==(const PendingAnnouncement&, const PendingAnnouncement&) = default;
};

struct SentinelRecord {
    SemVer version;
    std::optional<PendingAnnouncement> pending;
};

// The record, when the text is a JSON object whose "version" member is a valid version
// of at most MAX_RECORDED_VERSION bytes. Anything else (not JSON, no member, a value that
// is no version or longer than the tool records) is absent: the caller treats it as a
// first install. The sentinel is outside input, so a pending part that is not one the
// tool writes (an announced version that is none, a token that is not hex, a perch that
// is not one directory name) is ignored.
std::optional<SentinelRecord> parse_sentinel_record(std::string_view text);

// The recorded version alone.
std::optional<SemVer> parse_sentinel(std::string_view text);

// The compact sentinel text for `version`.
std::string render_sentinel(const SemVer& version);

// The sentinel that still names `recorded` and also the announcement under way.
std::string render_sentinel(const SemVer& recorded, const PendingAnnouncement& pending);

// Whether `name` can be a perch's directory name: one path component, neither . nor ..,
// at most 255 bytes, no NUL.
bool is_perch_name(std::string_view name);

// The diagnostic for a sentinel that is replaced as on a first install.
std::string first_install_note(std::string_view installed);

}  // namespace vesk
