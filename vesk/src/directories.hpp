#pragma once
// Paths, directories and their entries: joined, made, listed; a marker created, a file
// removed.

#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace vesk {

std::string join_path(std::string_view dir, std::string_view name);

// Creates `path` and its missing parents, one after the other (no recursion, whatever
// the depth); an existing directory is fine.
Expected<void> make_directories(const std::string& path, unsigned mode);

// Creates an empty file unless a regular file is there; never follows a symbolic link at
// `path` and never waits (a FIFO there fails).
Expected<void> touch_file(const std::string& path);

// Removes a file; one that is not there is no failure.
Expected<void> remove_file(const std::string& path);

bool is_directory(const std::string& path);
bool exists(const std::string& path);

// Names of the entries of a directory, sorted by byte order, without "." and "..".
Expected<std::vector<std::string>> list_directory(const std::string& path);
// The same, of the entries that are directories or symbolic links to one.
Expected<std::vector<std::string>> list_subdirectories(const std::string& path);

}  // namespace vesk
