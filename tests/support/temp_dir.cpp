/*
 * Chooses a base temporary directory, makes a uniquely named private directory in it together with
 * a record of who owns it, and deletes such trees again. In create_unique_dir the record is
 * claimed before the directory is made, and the two are returned as a pair, so the caller holds
 * the claim for as long as it holds the directory. Removal first tries plainly and changes
 * permissions only when that attempt fails.
 */
#include "support/temp_dir.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <random>

#include <fmt/format.h>

#include "harness/check.hpp"
#include "support/env.hpp"

namespace support {

std::filesystem::path system_temp_dir() {
    std::filesystem::path dir = "/tmp";
    if (auto tmpdir = env::read("TMPDIR"); tmpdir && !tmpdir->empty()) {
        dir = *tmpdir;
    }
    if (dir.is_relative()) {
        std::error_code ignored;
        dir = std::filesystem::current_path(ignored) / dir;
    }
    return dir;
}

std::string random_temp_name() {
    static constexpr std::string_view ALPHABET =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // One generator per thread, seeded on its first use, so concurrent callers share no state and
    // need no lock.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, ALPHABET.size() - 1);
    std::string name = ".tmp";
    for (int i = 0; i < 6; ++i) {
        name += ALPHABET[pick(generator)];
    }
    return name;
}

harness::Expected<OwnedDir> create_unique_dir(const std::filesystem::path& temp_dir,
                                              const std::function<std::string()>& next_name) {
    for (std::uint32_t attempt = 0; attempt < MAX_TEMP_ATTEMPTS; ++attempt) {
        auto candidate = temp_dir / next_name();
        // The record first: from the moment the directory exists, it is known whose it is.
        auto record = OwnerRecord::claim(candidate);
        if (!record) {
            // The name is already claimed, so the next attempt draws another; any other error ends
            // the search at once.
            if (record.error().kind == harness::ErrorKind::AlreadyExists) {
                continue;
            }
            return record.error();
        }
        if (::mkdir(candidate.c_str(), 0700) == 0) {
            return OwnedDir{std::move(candidate), std::move(record).value()};
        }
        // Saved before the record is removed, because that call may overwrite errno.
        const int error = errno;
        static_cast<void>(record.value().remove());
        if (error != EEXIST) {
            return harness::Error::from_errno(
                error, fmt::format("create directory {}", harness::quoted(candidate.native())));
        }
    }
    return harness::Error::of(
        harness::ErrorKind::AlreadyExists,
        fmt::format("too many temporary files exist in {}", harness::quoted(temp_dir.native())));
}

namespace {

// Gives the owner read, write and search access back on `dir` and every folder under
// it, as far as that can be done; symbolic links are neither followed nor changed.
void restore_owner_access(const std::filesystem::path& dir) {
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return;
    }
    // Done before the folder is listed, since listing needs read and search access. The other mode
    // bits stay: 0555 becomes 0755.
    if ((info.st_mode & S_IRWXU) != S_IRWXU) {
        static_cast<void>(::chmod(dir.c_str(), (info.st_mode & 07777) | S_IRWXU));
    }
    std::error_code error;
    for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
         it.increment(error)) {
        restore_owner_access(it->path());
    }
}

}  // namespace

harness::Expected<void> remove_tree(const std::filesystem::path& root) {
    std::error_code error;
    std::filesystem::remove_all(root, error);
    if (!error) {
        return {};
    }
    // A folder without write access keeps its entries from being deleted. Only an error of the
    // second attempt is reported.
    restore_owner_access(root);
    error.clear();
    std::filesystem::remove_all(root, error);
    if (error) {
        return harness::Error::from_errno(error.value(),
                                          fmt::format("remove {}", harness::quoted(root.native())));
    }
    return {};
}

}  // namespace support
