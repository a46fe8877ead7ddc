#pragma once
// Creating a uniquely named private directory, the core of Sandbox::create.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "harness/result.hpp"
#include "support/owner_record.hpp"

namespace support {

// How many names are tried before creation gives up.
inline constexpr std::uint32_t MAX_TEMP_ATTEMPTS = 65536;

// The directory for temporary files: TMPDIR when set and not empty, else /tmp; a
// relative one is joined to the working directory so that it stays valid.
std::filesystem::path system_temp_dir();

// ".tmp" followed by six characters drawn at random from A-Z, a-z and 0-9.
std::string random_temp_name();

// A new directory and the record that names its owner (owner_record.hpp).
struct OwnedDir {
    std::filesystem::path path;
    OwnerRecord record;
};

// Creates <temp_dir>/<next_name()> alone (no parents, mode 0700), its owner's record
// beside it first. A name that exists already, as a directory or as a record, is replaced
// by a fresh one, up to MAX_TEMP_ATTEMPTS names; any other error ends the attempt at once.
harness::Expected<OwnedDir> create_unique_dir(const std::filesystem::path& temp_dir,
                                              const std::function<std::string()>& next_name);

// Removes `root` and everything under it, following no symbolic link. When that fails,
// the owner's access to every folder of the tree is restored (u+rwx: a tool may leave
// a folder mode 000) and the removal is tried once more, as Python's tempfile and
// pytest do; the error is the second attempt's.
harness::Expected<void> remove_tree(const std::filesystem::path& root);

}  // namespace support
