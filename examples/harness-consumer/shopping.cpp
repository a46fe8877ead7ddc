/*
 * Membership is a linear search by exact string equality, so case matters.
 */
#include "shopping.hpp"

#include <algorithm>

namespace shopping {

void add(std::vector<std::string>& list, const std::string& item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) {
        list.push_back(item);
    }
}

}  // namespace shopping
