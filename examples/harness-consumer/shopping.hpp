#pragma once
// The code under test: a shopping list that keeps items in the order first added.

#include <string>
#include <vector>

namespace shopping {

// Adds `item` unless the list has it already.
void add(std::vector<std::string>& list, const std::string& item);

}  // namespace shopping
