#pragma once
// Perches: directories under <home>/veskery/, each with a `ready` marker and a descriptor
// `info.json` that names its session. The hook announces into the session's own perch, and
// marks the echo commune of a live one.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "descriptor.hpp"
#include "diagnostics.hpp"
#include "result.hpp"

namespace vesk {

inline constexpr std::string_view PERCH_ROOT = "veskery";
inline constexpr std::string_view READY_MARKER = "ready";
inline constexpr std::string_view DESCRIPTOR_FILE = "info.json";
inline constexpr std::size_t MAX_DESCRIPTOR_BYTES = std::size_t{64} * 1024;
// Left in a live perch's psyche companion when its echo commune may start.
inline constexpr std::string_view ECHO_COMMUNE_MARKER = ".more-done";

struct Perch {
    std::string name;  // the directory's name under PERCH_ROOT
    std::string dir;   // its path
    PerchDescriptor descriptor;
};

// The session's own perch: the first perch, by name, that is ready and whose descriptor
// names `session_id`. A broken descriptor that may name the session (it holds the id, or
// an escape) is reported and skipped; one that cannot is passed over unread, as is every
// descriptor of another session. None without a session.
std::optional<Perch> find_session_perch(const std::string& home,
                                        const std::optional<std::string>& session_id,
                                        Diagnostics& diagnostics);

// Where the perch an announcement was made in may be: `name` under veskery/ when that is a
// perch of this home (a ready marker and a descriptor), and, when a session is recorded,
// every other perch of this home whose descriptor names it (renamed since; a name and a
// descriptor survive a copied or restored home, an inode number does not). A name that
// leads to no perch of this home is never followed. Only a look that finds nothing
// answers "none": a failure to look (an I/O error) is an error.
Expected<std::vector<std::string>> find_recorded_perch(const std::string& home,
                                                       std::string_view name,
                                                       std::string_view session);

// Leaves the echo-commune marker in the psyche companion of a live perch; nothing for a
// perch in another mode or without a companion.
void leave_echo_commune_marker(const std::string& home, const Perch& perch,
                               Diagnostics& diagnostics);

}  // namespace vesk
