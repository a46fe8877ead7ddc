// vesk_json_probe: the JSON reader's verdict and top-level members for each input, for
// json_differential.py to compare with Python's json module.
//
// Input on stdin, repeated: a decimal byte count, a line feed, that many bytes. Output,
// one line per input: the verdict (ok, NotJson, NotObject, TooDeep) and, for ok, each
// member as KEY=VALUE in hex, the value's kind first: s (text), b (true/false), o (other).

#include <cstdio>
#include <iostream>
#include <string>
#include <variant>

#include "json_members.hpp"

namespace {

std::string hex(std::string_view bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        out += DIGITS[static_cast<unsigned char>(c) >> 4];
        out += DIGITS[static_cast<unsigned char>(c) & 0xf];
    }
    return out;
}

std::string describe(const vesk::Expected<vesk::JsonMembers>& read) {
    if (!read) {
        return std::string(vesk::to_string(read.error().kind));
    }
    std::string out = "ok";
    for (const auto& [key, value] : read.value()) {
        out += " " + hex(key) + "=";
        if (const auto* text = std::get_if<std::string>(&value)) {
            out += "s" + hex(*text);
        } else if (const auto* flag = std::get_if<bool>(&value)) {
            out += *flag ? "b1" : "b0";
        } else {
            out += "o";
        }
    }
    return out;
}

}  // namespace

int main() {
    std::ios::sync_with_stdio(false);
    std::size_t length = 0;
    while (std::cin >> length) {
        std::cin.get();  // the line feed
        std::string input(length, '\0');
        if (!std::cin.read(input.data(), static_cast<std::streamsize>(length))) {
            std::cerr << "vesk_json_probe: input ends inside a record\n";
            return 2;
        }
        std::cout << describe(vesk::read_json_object(input)) << '\n';
    }
    return 0;
}
