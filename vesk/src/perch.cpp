#include "perch.hpp"

#include "bounded_read.hpp"
#include "directories.hpp"

namespace vesk {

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
    for (const std::string& name : names.value()) {
        const std::string dir = join_path(root, name);
        if (!exists(join_path(dir, "ready"))) {
            continue;
        }
        const Expected<FileText> info =
            read_file_bounded(join_path(dir, "info.json"), MAX_DESCRIPTOR_BYTES);
        if (!info || info.value().truncated) {
            diagnostics.report(
                "perch " + shortened_quote(name) + ": " +
                (info ? std::string("info.json is too large") : info.error().message) +
                "; skipped");
            continue;
        }
        Expected<PerchDescriptor> descriptor = parse_descriptor(info.value().content);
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
