#include "perch.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "bounded_read.hpp"
#include "directories.hpp"

#include "bounded_read.hpp"
#include "directories.hpp"

namespace vesk {

namespace {

// Whether a descriptor may name `quoted_id` (the session id in double quotes): JSON text
// without a backslash holds each string as its bytes, so only a descriptor that holds
// those bytes, or has an escape, needs to be parsed to tell.
bool may_name(std::string_view descriptor, std::string_view quoted_id) {
    return descriptor.find('\\') != std::string_view::npos ||
           descriptor.find(quoted_id) != std::string_view::npos;
}

// Whether `path` exists; only its absence answers no, any other failure is no answer.
Expected<bool> present(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        return true;
    }
    if (errno == ENOENT || errno == ENOTDIR) {
        return false;
    }
    return Error::from_errno(errno, "stat \"" + path + "\"");
}

// Whether `dir` is a perch: a ready marker and a descriptor.
Expected<bool> is_perch_dir(const std::string& dir) {
    for (const std::string_view name : {READY_MARKER, DESCRIPTOR_FILE}) {
        Expected<bool> there = present(join_path(dir, name));
        if (!there || !there.value()) {
            return there;
        }
    }
    return true;
}

}  // namespace

std::optional<Perch> find_session_perch(const std::string& home,
                                        const std::optional<std::string>& session_id,
                                        Diagnostics& diagnostics) {
    if (!session_id) {
        return std::nullopt;
    }
    const std::string root = join_path(home, PERCH_ROOT);
    const auto names = list_subdirectories(root);
    if (!names) {
        return std::nullopt;
    }
    const std::string quoted_id = "\"" + *session_id + "\"";
    FileText info;  // one buffer for every descriptor
    for (const std::string& name : names.value()) {
        const std::string dir = join_path(root, name);
        // The descriptor first: most perches are another session's, told by a search of
        // its bytes, and cost neither a parse nor a look for their marker.
        const Expected<void> read =
            read_file_into(join_path(dir, DESCRIPTOR_FILE), MAX_DESCRIPTOR_BYTES, info);
        if (read && !info.truncated && !may_name(info.content, quoted_id)) {
            continue;
        }
        if (!exists(join_path(dir, READY_MARKER))) {
            continue;
        }
        if (!read || info.truncated) {
            diagnostics.report(
                "perch " + shortened_quote(name) + ": " +
                (read ? std::string("info.json is too large") : read.error().message) +
                "; skipped");
            continue;
        }
        Expected<PerchDescriptor> descriptor = parse_descriptor(info.content);
        if (!descriptor) {
            diagnostics.report("perch " + shortened_quote(name) + ": info.json is " +
                               descriptor.error().message + "; skipped");
            continue;
        }
        if (descriptor.value().session_id == *session_id) {
            return Perch{name, dir, std::move(descriptor).value()};
        }
    }
    return std::nullopt;
}

Expected<std::vector<std::string>> find_recorded_perch(const std::string& home,
                                                       std::string_view name,
                                                       std::string_view session) {
    const std::string root = join_path(home, PERCH_ROOT);
    const std::string named = join_path(root, name);
    std::vector<std::string> found;
    const Expected<bool> named_is_perch = is_perch_dir(named);
    if (!named_is_perch) {
        return named_is_perch.error();
    }
    if (named_is_perch.value()) {
        found.push_back(named);
    }
    if (session.empty()) {
        return found;
    }
    // Renamed since: a perch of this home whose descriptor names the session.
    const auto names = list_subdirectories(root);
    if (!names) {
        if (names.error().kind == ErrorKind::NotFound) {
            return found;
        }
        return names.error();
    }
    const std::string quoted_id = "\"" + std::string(session) + "\"";
    FileText info;
    for (const std::string& other : names.value()) {
        if (other == name) {
            continue;
        }
        const std::string dir = join_path(root, other);
        const Expected<void> read =
            read_file_into(join_path(dir, DESCRIPTOR_FILE), MAX_DESCRIPTOR_BYTES, info);
        if (!read) {
            if (read.error().kind == ErrorKind::NotFound) {
                continue;
            }
            return read.error();
        }
        if (info.truncated || !may_name(info.content, quoted_id)) {
            continue;
        }
        const Expected<PerchDescriptor> descriptor = parse_descriptor(info.content);
        if (!descriptor || descriptor.value().session_id != session) {
            continue;
        }
        const Expected<bool> is_perch = is_perch_dir(dir);
        if (!is_perch) {
            return is_perch.error();
        }
        if (is_perch.value()) {
            found.push_back(dir);
        }
    }
    return found;
}

void leave_echo_commune_marker(const std::string& home, const Perch& perch,
                               Diagnostics& diagnostics) {
    if (perch.descriptor.mode != "live") {
        return;
    }
    const std::string companion = join_path(join_path(home, PERCH_ROOT), perch.name + "-psyche");
    if (!is_directory(companion)) {
        return;
    }
    if (auto touched = touch_file(join_path(companion, ECHO_COMMUNE_MARKER)); !touched) {
        diagnostics.report("echo commune: " + touched.error().message);
    }
}

}  // namespace vesk
