// The version-change message and its committed reference copy.

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "changelog.hpp"
#include "fixtures/changelogs.hpp"
#include "fixtures/version_change_message.hpp"
#include "harness/test.hpp"
#include "message.hpp"

#ifndef VESK_BLOCK_REFERENCE_PATH
#error "VESK_BLOCK_REFERENCE_PATH must name the committed reference text"
#endif

namespace {

// The message for a change between two versions of the scenarios' changelog, built the
// way the hook builds it.
std::string message_for(std::string_view changelog, std::string_view old_text,
                        std::string_view new_text) {
    const auto old_version = vesk::parse_semver(old_text);
    const auto new_version = vesk::parse_semver(new_text);
    if (!old_version || !new_version) {
        harness::fail("test versions must be valid");
    }
    const auto entries = vesk::parse_changelog(changelog);
    return vesk::render_version_change({
        .old_version = old_version->text,
        .new_version = new_version->text,
        .step_count = vesk::step_count(entries, *old_version, *new_version),
        .old_date = vesk::release_date(entries, *old_version),
        .new_date = vesk::release_date(entries, *new_version),
    });
}

// The canonical message: the one-step change the reference copy holds.
std::string canonical_message() {
    return message_for(fixtures::CHANGELOG, "1.10.9", "1.10.10");
}

void check_contains(const std::string& text, std::string_view piece) {
    QOR_CHECK_MSG(text.find(piece) != std::string::npos, "missing {}\nfull message:\n{}",
                  harness::quoted(piece), text);
}

QOR_TEST(carries_every_required_piece, .module = "message::tests",
         .kind = harness::TestKind::Unit) {
    const std::string text = canonical_message();
    // What the scenarios require of the tool's message, and the dates they do not check.
    for (const std::string_view piece : fixtures::REQUIRED_MESSAGE_PIECES) {
        check_contains(text, piece);
    }
    for (const std::string_view piece :
         {"<old_date>2026-05-15</old_date>", "<new_date>2026-05-16</new_date>"}) {
        check_contains(text, piece);
    }
    QOR_CHECK_MSG(text.starts_with("<qor-version-changelog>"), "envelope first:\n{}", text);
    QOR_CHECK_MSG(text.ends_with("</qor-version-changelog>\n"), "envelope last:\n{}", text);
    // The template has no braces of its own, so any brace is a placeholder left over.
    QOR_CHECK_MSG(text.find_first_of("{}") == std::string::npos, "unfilled placeholder:\n{}", text);
}

QOR_TEST(fills_values_of_other_changes, .module = "message::tests",
         .kind = harness::TestKind::Unit) {
    const std::string five = message_for(fixtures::CHANGELOG, "1.10.5", "1.10.10");
    check_contains(five, "<old>1.10.5</old>");
    check_contains(five, "<step_count>5</step_count>");
    check_contains(five, "<old_date>2026-05-11</old_date>");

    const std::string floored = message_for(fixtures::SHORT_CHANGELOG, "1.10.9", "1.10.10");
    check_contains(floored, "<step_count>1</step_count>");
    check_contains(floored, "<new_date>unknown</new_date>");

    const std::string no_changelog = message_for("", "1.10.9", "1.10.10");
    check_contains(no_changelog, "<old_date>unknown</old_date>");
    check_contains(no_changelog, "<step_count>1</step_count>");
}

QOR_TEST(rendered_text_matches_committed_reference, .module = "message::tests",
         .kind = harness::TestKind::Unit) {
    std::ifstream file(VESK_BLOCK_REFERENCE_PATH, std::ios::binary);
    QOR_CHECK_MSG(file.good(), "cannot open the reference {}", VESK_BLOCK_REFERENCE_PATH);
    std::ostringstream content;
    content << file.rdbuf();
    QOR_CHECK_EQ(content.str(), canonical_message(),
                 "the message and {} have drifted apart; regenerate the file with the ignored "
                 "test print_canonical_block_reason_for_reference (see vesk/README.md)",
                 VESK_BLOCK_REFERENCE_PATH);
}

// Prints the canonical message, to regenerate the committed reference (vesk/README.md).
QOR_TEST(print_canonical_block_reason_for_reference, .module = "version_changelog::tests",
         .kind = harness::TestKind::Unit, .ignore = true) {
    std::cerr << canonical_message() << std::flush;
}

}  // namespace
