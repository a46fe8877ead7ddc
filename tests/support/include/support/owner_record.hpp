#pragma once
// Sandboxes that outlive their run. A run that is killed (SIGKILL, a CI system's time
// limit) cannot remove its sandboxes, so each has a record beside it,
// "<sandbox>.qor-owner", made before the sandbox and locked (flock) by the run for as
// long as the sandbox is its own. The system drops the lock when the run ends, however it
// ends: a record that another process can lock names a sandbox whose owner is gone.
// Nothing is added inside the sandbox, whose contents are exactly what its test lays.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "harness/result.hpp"
#include "support/unique_fd.hpp"

namespace support {

inline constexpr std::string_view OWNER_RECORD_SUFFIX = ".qor-owner";

// The record of the sandbox at `sandbox`.
std::filesystem::path owner_record_path(const std::filesystem::path& sandbox);

// A run's hold on the record of one sandbox. Released without remove(), the record stays
// and names the sandbox as a leftover once this process has ended.
class OwnerRecord {
  public:
    // Creates the record of `sandbox` as a new file and locks it. AlreadyExists when a
    // record is there already, or when a cleaner of leftovers removed the new one before
    // it was locked: the name is not to be used. On a file system that cannot lock files,
    // no record is kept (an unlocked one would name a live sandbox as a leftover): the
    // hold is empty.
    static harness::Expected<OwnerRecord> claim(const std::filesystem::path& sandbox);

    // Whether a record is held: false for the empty hold of a file system without locks.
    bool held() const { return lock_.valid(); }

    // Removes the record: its sandbox is gone, or kept on purpose.
    harness::Expected<void> remove();

  private:
    OwnerRecord(std::filesystem::path path, UniqueFd lock)
        : path_(std::move(path)), lock_(std::move(lock)) {}
    std::filesystem::path path_;
    UniqueFd lock_;
};

// What became of one leftover: its sandbox, and the error when it could not be removed.
struct LeftoverRemoval {
    std::filesystem::path sandbox;
    std::optional<harness::Error> error;
};

// Removes, from `temp_dir`, every sandbox whose record no process holds (its owner has
// ended), then its record. Records of other users, and records still held, are left
// alone; so is a path of the record's name that is not a directory of this user.
std::vector<LeftoverRemoval> remove_leftover_sandboxes(const std::filesystem::path& temp_dir);

}  // namespace support
