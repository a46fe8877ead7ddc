#pragma once
// Perches: directories under <home>/veskery/, each with a `ready` marker and a descriptor
// `info.json` that names its session. The hook announces into the session's own perch, and
// marks the echo commune of a live one.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "descriptor.hpp"
#include "diagnostics.hpp"

namespace vesk {

inline constexpr std::string_view PERCH_ROOT = "veskery";
inline constexpr std::size_t MAX_DESCRIPTOR_BYTES = std::size_t{64} * 1024;
// Left in a live perch's psyche companion when its echo commune may start.
inline constexpr std::string_view ECHO_COMMUNE_MARKER = ".more-done";

struct Perch {
    std::string name;  // the directory's name under PERCH_ROOT
    std::string dir;   // its path
    PerchDescriptor descriptor;
};

// The session's own perch: the first perch, by name, that is ready and whose descriptor
// names `session_id`. Broken descriptors are reported and skipped. None without a session.
std::optional<Perch> find_session_perch(const std::string& home,
                                        const std::optional<std::string>& session_id,
                                        Diagnostics& diagnostics);

// Leaves the echo-commune marker in the psyche companion of a live perch; nothing for a
// perch in another mode or without a companion.
void leave_echo_commune_marker(const std::string& home, const Perch& perch,
                               Diagnostics& diagnostics);

}  // namespace vesk
