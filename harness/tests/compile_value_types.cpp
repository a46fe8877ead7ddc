// Compiled by CTest (syntax only, every warning an error, GCC and clang): every check that
// compares two values, over a table of the value types a test compares, mixed where a
// test mixes them.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/test.hpp"

namespace {

// Each comparing check with `left` and `right`, in every form.
template <class L, class R>
void compares(const L& left, const R& right) {
    QOR_CHECK_EQ(left, right);
    QOR_CHECK_NE(left, right);
    QOR_CHECK_EQ(left, right, "case {}", 1);
    QOR_CHECK_NE(left, right, "case {}", 1);
    QOR_SOFT_CHECK_EQ(left, right);
    QOR_SOFT_CHECK_NE(left, right);
    QOR_CHECK(left == right);
    QOR_CHECK(left != right);
    QOR_SOFT_CHECK(left == right);
}

// Values that only order compares, in the condition form.
template <class L, class R>
void orders(const L& left, const R& right) {
    QOR_CHECK(left < right);
    QOR_CHECK(left <= right);
    QOR_CHECK(left > right);
    QOR_CHECK(left >= right);
}

enum Plain { PlainA, PlainB };
enum class Scoped : std::uint8_t { A, B };
struct Money {
    long cents;
    bool operator==(const Money&) const = default;
};

}  // namespace

QOR_TEST(value_types) {
    const std::string text = "hello";
    const std::wstring wide = L"hello";
    const std::u8string utf8 = u8"hello";

    // Characters: alike, mixed with each other, and mixed with integers of either sign.
    compares(text[0], 'h');
    compares('h', text[0]);
    compares(wide[0], L'h');
    compares(utf8[0], u8'h');
    compares(u'h', u'h');
    compares(U'h', U'h');
    compares(static_cast<signed char>('h'), static_cast<unsigned char>('h'));
    compares('h', u8'h');
    compares(u'h', U'h');
    compares(L'h', U'h');
    compares(text[0], 104);
    compares(104, text[0]);
    compares(text[0], 104U);
    compares(L'h', 104U);
    compares(u8'h', std::size_t{104});
    compares(U'h', 104L);
    compares(u'h', std::int64_t{104});
    orders(text[0], 'i');
    orders(text[0], 105U);
    orders(U'h', -1);

    // Integers of every width and sign, and bool.
    compares(1, 1U);
    compares(std::size_t{1}, -1);
    compares(std::int8_t{1}, std::uint64_t{1});
    compares(static_cast<short>(1), 1LL);
    compares(true, false);
    orders(-1, 0U);
    orders(std::size_t{3}, 2);

    // Floating point, and integers against it.
    compares(1.0, 1.0F);
    compares(1.5, 1);
    orders(0.5F, 1);

    // Enums, pointers, nullptr.
    compares(PlainA, PlainB);
    compares(Scoped::A, Scoped::B);
    const int value = 1;
    const int* pointer = &value;
    compares(pointer, pointer);
    compares(pointer, nullptr);
    compares(nullptr, pointer);

    // Texts: strings, views, literals, C strings, paths.
    const char* c_text = "hello";
    compares(text, "hello");
    compares("hello", text);
    compares(text, std::string_view("hello"));
    compares(std::string_view("hello"), c_text);
    compares(wide, L"hello");
    compares(utf8, u8"hello");
    compares(std::filesystem::path("/a"), std::filesystem::path("/a"));
    compares(std::filesystem::path("/a"), "/a");

    // Optionals, containers, pairs, durations, a type of the test's own.
    compares(std::optional<int>(1), 1);
    compares(std::optional<std::string>(), std::nullopt);
    compares(std::optional<char>('h'), 'h');
    compares(std::vector<int>{1}, std::vector<int>{1});
    compares(std::vector<char>{'h'}, std::vector<char>{'h'});
    compares(std::map<std::string, int>{{"a", 1}}, std::map<std::string, int>{{"a", 1}});
    compares(std::pair<int, char>(1, 'h'), std::pair<int, char>(1, 'h'));
    compares(std::chrono::milliseconds(1), std::chrono::seconds(1));
    compares(Money{1}, Money{1});
}
