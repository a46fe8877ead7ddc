#pragma once
// Fixtures: a test that runs against an object made for it. The fixture's constructor
// is the set-up, its tear_down() (optional) the tear-down, run after the body however
// the body ended, and its destructor the clean-up that cannot fail:
//
//   struct Workspace {
//       Workspace() : root(make_temporary_directory()) {}
//       void tear_down() { QOR_CHECK_MSG(left_behind(root).empty(), "files left behind"); }
//       ~Workspace() { std::filesystem::remove_all(root); }
//       std::filesystem::path root;
//   };
//   QOR_FIXTURE_TEST(writes_into_its_workspace, Workspace) { ... fixture.root ... }

#include <type_traits>
#include "harness/registration.hpp"
#include "harness/source_location.hpp"

namespace harness::detail {

// A call to make later, to something the caller keeps alive meanwhile.
class Step {
  public:
    template <class F>
    explicit Step(F& f) noexcept
        : target_(&f), call_([](void* target) { (*static_cast<F*>(target))(); }) {}
    void operator()() const { call_(target_); }

  private:
    void* target_;
    void (*call_)(void*);
};

// Runs `body`, then `tear_down` however `body` ended. A failed check in `body` is
// reported before anything `tear_down` reports, and the test fails with both; a skip or
// an exception out of `body` goes on up to the test once `tear_down` has run, after
// `tear_down`'s own failure is recorded (at `test`, when it is no check's).
void run_then_tear_down(Step body, Step tear_down, SourceLocation test);

// The member names of other frameworks' set-up and tear-down, which this one would
// silently never call.
template <class Fixture>
constexpr bool has_foreign_hooks = requires {
    &Fixture::SetUp;
}
|| requires {
    &Fixture::setUp;
}
|| requires {
    &Fixture::set_up;
}
|| requires {
    &Fixture::TearDown;
}
|| requires {
    &Fixture::tearDown;
}
|| requires {
    &Fixture::teardown;
};

// Makes a `Fixture` (its set-up: a failure there ends the test before its body, and
// nothing is torn down but what the constructor had made), runs `body` on it, then its
// tear_down() when it has one; the destructor runs last.
template <class Fixture, class Body>
void run_with_fixture(const Body& body, SourceLocation test = SourceLocation::current()) {
    static_assert(std::is_default_constructible_v<Fixture>,
                  "a fixture is made by its default constructor, which is its set-up");
    static_assert(!has_foreign_hooks<Fixture>,
                  "a fixture sets up in its constructor and tears down in `void tear_down()` "
                  "(and its destructor): a member named SetUp, setUp, set_up, TearDown, "
                  "tearDown or teardown would never be called");
    Fixture fixture;
    if constexpr (requires { fixture.tear_down(); }) {
        auto run_body = [&] { body(fixture); };
        auto tear_down = [&] { fixture.tear_down(); };
        run_then_tear_down(Step(run_body), Step(tear_down), test);
    } else {
        body(fixture);
    }
}

}  // namespace harness::detail

// Defines a test whose body runs against a fresh `Fixture`, named `fixture` in it, with
// its descriptor `<name>_test` (as QOR_TEST does; the options are QOR_TEST's):
//   QOR_FIXTURE_TEST(writes_into_its_workspace, Workspace, .kind = harness::TestKind::Unit) {
//       QOR_CHECK(std::filesystem::is_directory(fixture.root));
//   }
// A fixture type with a comma in it needs an alias.
#define QOR_FIXTURE_TEST(name, Fixture, ...)                        \
    static void name();                                             \
    static void name##_body(Fixture& fixture);                      \
    QOR_DETAIL_TEST_OPTIONS(name, __VA_ARGS__);                     \
    QOR_DETAIL_DEFINE_TEST("QOR_FIXTURE_TEST(", name, &name);       \
    static void name() {                                            \
        ::harness::detail::run_with_fixture<Fixture>(&name##_body); \
    }                                                               \
    static void name##_body([[maybe_unused]] Fixture& fixture)
